// The exam's survey: sending the answers with the checks that keep a one-time survey from being
// lost, the repair after sign-in of answers left behind, and the record of what each exam's
// recording did, kept in web storage for the exams list.

import { api, call, reportError } from "../../client/call";
import { RECORDING_OUTCOMES_KEY, readObject, writeJson } from "../../session/storage";
import { seams } from "../../app/seams";
import { list, nonBlank, num, obj, text } from "./clock";

export interface SurveyAnswer {
  field: string;
  answer: string;
}

export class SurveyRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = "SurveyRefused";
  }
}

const FIELD_ID = /^[0-9a-fA-F]{24}$/;
const seg = (id: string) => encodeURIComponent(id);

export async function surveyIdOf(applicationId: string): Promise<string | null> {
  const answer = obj(await api("tenant", "GET", `/api/exam/arena-v2/poll/${seg(applicationId)}/fetch`));
  return nonBlank(obj(answer?.survey)?._id);
}

export async function readSurvey(surveyId: string, examId: string): Promise<Record<string, any> | null> {
  return obj(
    await api("tenant", "GET", `/api/statics/survey/fetch-survey/${seg(surveyId)}`, { query: { examId, preview: "false" } }),
  );
}

export async function sendSurvey(surveyId: string, examId: string, answers: SurveyAnswer[]): Promise<void> {
  if (answers.length === 0) throw new SurveyRefused("There is nothing to send, and sending nothing would lose the survey.");
  if (answers.some((a) => !FIELD_ID.test(a.field))) throw new SurveyRefused("One of these questions is not one we can answer.");
  if (answers.some((a) => a.answer.trim() === "")) throw new SurveyRefused("Every question needs an answer before this can be sent.");
  await api("tenant", "POST", `/api/statics/survey-answer/add-many-survey-answer/${seg(surveyId)}`, {
    query: { examId },
    body: answers,
  });
}

/** Sends, after a sign-in, the answers of a survey the portal never confirmed. */
export async function repairSurvey(): Promise<void> {
  let marker: Record<string, any> | null;
  try {
    marker = obj(await call("survey_marker_get"));
  } catch (failure) {
    void reportError("survey.repair", failure);
    return;
  }
  if (!marker) return;
  const clear = () => call("survey_marker_clear").catch((f) => reportError("survey.repair", f));
  const surveyId = nonBlank(marker.surveyId);
  const examId = nonBlank(marker.examId);
  const answers = list(marker.answers)
    .map(obj)
    .filter((a): a is Record<string, any> => a !== null)
    .map((a) => ({ field: text(a.field) ?? "", answer: text(a.answer) ?? "" }));
  if (!surveyId || !examId || answers.length === 0) {
    await clear();
    return;
  }
  let survey: Record<string, any> | null;
  try {
    survey = await readSurvey(surveyId, examId);
  } catch {
    return;
  }
  if (!survey || survey.response) {
    await clear();
    return;
  }
  try {
    await sendSurvey(surveyId, examId, answers);
    void reportError("survey.repair", `re-sent the survey for application ${text(marker.applicationId) ?? ""}`);
    await clear();
  } catch (failure) {
    if (failure instanceof SurveyRefused) {
      void reportError("survey.repair", failure.message);
      await clear();
    }
  }
}

seams.repairPendingSurvey = repairSurvey;

// ---- recording outcomes ----

export interface RecordingOutcome {
  at: number;
  recorded: number;
  skipped: number;
  truncated: number;
  unclosed: number;
}

function readOutcome(v: unknown): RecordingOutcome | null {
  const o = obj(v);
  if (!o) return null;
  return {
    at: num(o.at) ?? 0,
    recorded: num(o.recorded) ?? 0,
    skipped: num(o.skipped) ?? 0,
    truncated: num(o.truncated) ?? 0,
    unclosed: num(o.unclosed) ?? 0,
  };
}

export const outcomes = {
  get(applicationId: string): RecordingOutcome | null {
    return readOutcome(readObject(RECORDING_OUTCOMES_KEY)[applicationId]);
  },
  set(applicationId: string, outcome: RecordingOutcome): void {
    writeJson(RECORDING_OUTCOMES_KEY, { ...readObject(RECORDING_OUTCOMES_KEY), [applicationId]: outcome });
  },
  removeMany(applicationIds: string[]): void {
    const all = readObject(RECORDING_OUTCOMES_KEY);
    for (const id of applicationIds) delete all[id];
    writeJson(RECORDING_OUTCOMES_KEY, all);
  },
};

/** The exams list's sentence of what a recording did; `quote` tells whether to add the quote. */
export function outcomeSentence(record: RecordingOutcome | null): { text: string; quote: boolean } {
  if (!record) {
    return { text: "This computer has no record of what your recording did. If you sat this exam somewhere else, that computer has it.", quote: false };
  }
  const n = (k: number, one: string, many: string) => (k === 1 ? one : many);
  if (record.unclosed > 0) {
    return {
      text: n(record.unclosed, "One source could not be closed. Your answers were handed in either way.",
        `${record.unclosed} sources could not be closed. Your answers were handed in either way.`),
      quote: true,
    };
  }
  if (record.truncated > 0) {
    return {
      text: n(record.truncated, "One source was incomplete — part of it did not reach us.",
        `${record.truncated} sources were incomplete — part of each did not reach us.`),
      quote: true,
    };
  }
  if (record.recorded === 0) {
    return {
      text: record.skipped > 0 ? "No recording was made: every source was skipped before the exam started." : "No recording was made for this exam.",
      quote: true,
    };
  }
  const head = record.recorded === 1 ? "1 source recorded" : `${record.recorded} sources recorded`;
  return { text: head + (record.skipped > 0 ? `, ${record.skipped} skipped.` : "."), quote: false };
}
