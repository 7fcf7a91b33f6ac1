// The paper as the portal and the core give it: the server clock, loading the record, the
// opening timer, the online count, the essay topics and the challenges.

import { api, call, reportError } from "../../../client/call";
import { isNetworkFailure } from "../../../client/failure";
import { errorText } from "../../../errors/errorText";
import { clock, list, nonBlank, num, obj, parseTime, plural, text } from "../clock";
import type { ExamWindow } from "../phase";
import { lineText, logLine, tabId } from "../telemetry";
import {
  examPost, heard, numberOf, questionById, readRecord, restoreKept, seg,
  stopResending, writeAnswer,
} from "./answers";
import {
  application, BASE, chosenTopics, exam, examRecord, gateOf, isChosen, NO_EXAM, opening, OPENING_GRACE_MS,
  OPENING_RETRY_MS, qid, refusalText, SignatureChanged, timers, timing, topicCount, topicMode, type ExamStore,
  type Generation,
} from "./state";

const MAX_DELAY_MS = 2_000_000_000;
const CLOCK_TOLERANCE_MS = 5_000;

// ---- the server clock ----

export function serverNowAt(mono: number, wall: number): number {
  const a = exam.clockAnchor;
  return a ? a.serverMs + (mono - a.perfMs) : wall + exam.offsetMs;
}

export function serverNow(): number {
  return serverNowAt(clock.mono(), clock.wall());
}

export function adoptServerTiming(t: unknown): boolean {
  const server = parseTime(obj(t)?.serverNow);
  if (server === null) return false;
  exam.offsetMs = server - clock.wall();
  exam.clockAnchor = { serverMs: server, perfMs: clock.mono() };
  exam.synced = true;
  return true;
}

export async function remeasureClock(): Promise<void> {
  try {
    const answer = obj(await call("clock_offset_ms"));
    if (answer?.synced !== true) return;
    const offset = num(answer.offsetMs) ?? 0;
    const m = clock.mono();
    const candidate = clock.wall() + offset;
    const a = exam.clockAnchor;
    if (a) {
      const diff = candidate - (a.serverMs + (m - a.perfMs));
      if (Math.abs(diff) > CLOCK_TOLERANCE_MS) {
        void reportError("exam.clock", `kept the exam clock: a re-measure off the cached offset was ${Math.round(diff / 1000)} s from it`);
        return;
      }
    }
    exam.offsetMs = offset;
    exam.clockAnchor = { serverMs: candidate, perfMs: m };
    exam.synced = true;
    if (opening.timer !== null) armOpeningTimer();
  } catch (failure) {
    void reportError("exam.clock", failure);
  }
}

// ---- loading ----

function cancelAnswerTimers(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
}

export async function loadExam(applicationId: string, country: ExamStore["country"], organization: string | null = null): Promise<void> {
  cancelAnswerTimers();
  stopResending();
  if (opening.timer) clearTimeout(opening.timer);
  Object.assign(opening, { timer: null, attempts: 0, unconfirmed: false, spreadMs: Math.floor(Math.random() * 3000) });
  Object.assign(exam, {
    applicationId, country, organization, problem: null, gate: null, handInProblem: null, handInUnanswered: false, outcome: null, aftermath: null,
    onlineCount: null, generations: {}, selectedGeneration: {}, response: null, window: null, questions: [], challenges: [],
    started: false, displaced: false, answers: {}, marked: {}, writes: {}, unkept: {}, lost: {}, rows: {}, at: 1, selectedTopics: [],
    topicOverview: false, lastRefusal: null, challengeAt: 0,
  });
  let record: Record<string, any>;
  try {
    record = await readRecord(applicationId);
  } catch (failure) {
    if (exam.applicationId === applicationId) {
      exam.applicationId = null;
      exam.gate = gateOf(failure);
    }
    throw failure;
  }
  if (exam.applicationId !== applicationId) return;
  opening.unconfirmed = false;
  exam.response = record;
  exam.questions = list(record.questions).map(obj).filter((q): q is Record<string, any> => q !== null);
  exam.challenges = list(record.challenges).map(obj).filter((c): c is Record<string, any> => c !== null);
  for (const q of exam.questions) {
    const id = qid(q);
    const answer = text(q.answer) ?? "";
    exam.answers[id] = answer;
    exam.marked[id] = q.markedForReview === true;
    exam.rows[id] = typeof q.hasAnswerRow === "boolean" ? q.hasAnswerRow : answer !== "";
  }
  exam.started = !!nonBlank(application()?.examStart);
  chooseChallenge();
  adoptServerTiming(record.timing);
  await refreshWindow();
  await restoreKept();
  initTopics();
  exam.displaced = record.signatureChanged === true;
}

export async function reloadExam(): Promise<void> {
  const id = exam.applicationId;
  if (!id) return;
  let record: Record<string, any>;
  try {
    record = await readRecord(id);
  } catch (failure) {
    const gate = gateOf(failure);
    if (gate && exam.applicationId === id) exam.gate = gate;
    throw failure;
  }
  if (exam.applicationId !== id) return;
  exam.gate = null;
  opening.unconfirmed = false;
  const firstQuestions = exam.questions.length === 0;
  exam.response = record;
  exam.challenges = list(record.challenges).map(obj).filter((c): c is Record<string, any> => c !== null);
  const questions = list(record.questions).map(obj).filter((q): q is Record<string, any> => q !== null);
  if (questions.length > 0) {
    exam.questions = questions;
    for (const q of questions) {
      const id = qid(q);
      const state = exam.writes[id];
      if (state !== "pending" && state !== "failed") {
        exam.answers[id] = text(q.answer) ?? "";
        exam.marked[id] = q.markedForReview === true;
      }
      const row = typeof q.hasAnswerRow === "boolean" ? q.hasAnswerRow : (text(q.answer) ?? "") !== "";
      exam.rows[id] = exam.rows[id] === true || row;
    }
    exam.at = Math.min(Math.max(1, exam.at), questions.length);
  }
  exam.started = !!nonBlank(application()?.examStart);
  chooseChallenge();
  adoptServerTiming(record.timing);
  await refreshWindow();
  const fresh = firstQuestions && exam.questions.length > 0;
  if (fresh) {
    await restoreKept();
  }
  if (fresh || (topicMode() && exam.selectedTopics.length === 0 && !exam.topicOverview)) initTopics();
  exam.displaced = record.signatureChanged === true;
}

export async function refreshWindow(): Promise<void> {
  const e = examRecord();
  const session = e?.session;
  if (!session) {
    exam.window = null;
  } else {
    const t = timing();
    const req = {
      session,
      exam: { duration: e?.duration ?? null, examTime: e?.examTime ?? null },
      examStart: nonBlank(application()?.examStart),
      countryTz: nonBlank(t?.timezone) ?? nonBlank(exam.country?.tz) ?? null,
      countryIso2: nonBlank(exam.country?.iso2) ?? null,
      applyTestCountry: true,
      serverTiming: t ?? null,
    };
    try {
      const w = obj(await call("exam_window", { req }));
      if (w) exam.window = w as ExamWindow;
    } catch (failure) {
      void reportError("exam.window", failure);
    }
  }
  armOpeningTimer();
}

// ---- the opening timer ----

export const openingDue = (w: ExamWindow) => (num(w.opensAt) ?? 0) + OPENING_GRACE_MS + opening.spreadMs;

export function armOpeningTimer(): void {
  if (opening.timer) clearTimeout(opening.timer);
  opening.timer = null;
  const w = exam.window;
  const id = exam.applicationId;
  if (!w || !id || exam.gate) return;
  const awaiting = w.awaitingOpen === true;
  if (!awaiting && !opening.unconfirmed) {
    opening.attempts = 0;
    return;
  }
  const now = serverNow();
  const closes = num(w.closesAt);
  if (closes !== null && now >= closes) return;
  let delay = awaiting ? Math.max(0, openingDue(w) - now) : 0;
  if (opening.attempts > 0) delay = Math.max(delay, OPENING_RETRY_MS[Math.min(opening.attempts - 1, 1)]);
  if (!awaiting && closes !== null) delay = Math.min(delay, closes - now + OPENING_GRACE_MS);
  opening.timer = setTimeout(() => void confirmOpening(id), Math.min(delay, MAX_DELAY_MS));
}

export async function confirmOpening(id: string): Promise<void> {
  if (!id || id !== exam.applicationId || opening.inFlight) return;
  const w = exam.window;
  if (w && w.awaitingOpen !== true && !opening.unconfirmed) return;
  if (w && w.awaitingOpen === true && serverNow() < openingDue(w)) {
    armOpeningTimer();
    return;
  }
  if (opening.timer) clearTimeout(opening.timer);
  opening.timer = null;
  opening.inFlight = true;
  opening.attempts += 1;
  try {
    await reloadExam();
  } catch (failure) {
    void reportError("exam.opening", failure);
    if (exam.applicationId === id && !exam.gate) {
      opening.unconfirmed = true;
      await refreshWindow();
    }
  } finally {
    opening.inFlight = false;
    if (exam.applicationId === id) armOpeningTimer();
  }
}

/** For tests: the opening timer's counters. */
export const openingState = () => ({ ...opening, armed: opening.timer !== null });

// ---- online count and time check ----

/** The online count: true when its answer brought a timing; throws what the call threw. */
async function countOnline(): Promise<boolean> {
  const id = exam.applicationId;
  if (!id) return false;
  const answer = obj(await api("tenant", "GET", `${BASE}/exam/${seg(id)}/count-online`, { query: { tab: tabId() } }));
  heard();
  exam.onlineCount = num(answer?.onlineCount);
  if (obj(answer?.timing) && exam.response) {
    exam.response = { ...exam.response, timing: answer!.timing };
    opening.unconfirmed = false;
    adoptServerTiming(answer!.timing);
    await refreshWindow();
    return true;
  }
  return false;
}

export async function refreshOnlineCount(): Promise<boolean> {
  try {
    return await countOnline();
  } catch {
    return false;
  }
}

/** Whether the portal can be talked to now: false only when the count's call did not get
 *  through at all (a refusal is an answer). */
export async function portalAnswers(): Promise<boolean> {
  try {
    await countOnline();
    return true;
  } catch (failure) {
    return !isNetworkFailure(failure);
  }
}

export async function checkTimeLeft(): Promise<"unreachable" | "left" | "up"> {
  if (!(await refreshOnlineCount())) return "unreachable";
  const ends = num(exam.window?.examEndsAt);
  if (ends === null) return "up";
  return serverNow() < ends ? "left" : "up";
}

// ---- essay topics ----

export function visiblePositions(): number[] {
  const all = exam.questions.map((_, i) => i + 1);
  if (!topicMode()) return all;
  return all.filter((p) => isChosen(exam.questions[p - 1]));
}

export function initTopics(): void {
  if (!topicMode()) {
    exam.selectedTopics = [];
    exam.topicOverview = false;
    return;
  }
  exam.selectedTopics = chosenTopics().map(qid);
  exam.topicOverview = exam.selectedTopics.length === 0;
  const first = visiblePositions()[0];
  if (first !== undefined) exam.at = first;
}

export function goToQuestion(n: number): void {
  const visible = visiblePositions();
  if (visible.includes(n)) {
    exam.at = n;
    return;
  }
  const next = n > exam.at ? visible.find((p) => p > exam.at) : [...visible].reverse().find((p) => p < exam.at);
  if (next !== undefined) exam.at = next;
}

export function toggleTopic(questionId: string): string | null {
  const q = questionById(questionId);
  if (!q || isChosen(q)) return null;
  const sel = exam.selectedTopics;
  if (sel.includes(questionId)) {
    exam.selectedTopics = sel.filter((x) => x !== questionId);
    return null;
  }
  const count = topicCount();
  if (sel.length < count) {
    exam.selectedTopics = [...sel, questionId];
    return null;
  }
  const unchosen = sel.filter((x) => {
    const s = questionById(x);
    return s !== null && !isChosen(s);
  });
  if (count === 1 && unchosen.length === 1) {
    exam.selectedTopics = sel.map((x) => (x === unchosen[0] ? questionId : x));
    return null;
  }
  return `You can only select ${count} ${plural(count, "topic")}.`;
}

export async function chooseTopics(): Promise<string | null> {
  const id = exam.applicationId;
  if (exam.selectedTopics.length === 0) return "Please select at least one topic.";
  const fresh = exam.selectedTopics.filter((x) => {
    const q = questionById(x);
    return q !== null && !isChosen(q);
  });
  for (const questionId of fresh) {
    exam.lastRefusal = null;
    const state = await writeAnswer(questionId, "");
    if (state === "clean") continue;
    exam.selectedTopics = exam.selectedTopics.filter((x) => {
      const q = questionById(x);
      return q !== null && isChosen(q);
    });
    if (state === "refused") {
      const refusal = exam.lastRefusal;
      await reloadExam().catch((f) => reportError("exam.topics", f));
      initTopics();
      return refusal ?? "You can only answer your chosen topics.";
    }
    if (state === "expired") return "Your exam time has ended.";
    return "We could not save your topic choice. Try again.";
  }
  if (fresh.length > 0) {
    const numbers = fresh.map((x) => numberOf(x)).join(", ");
    void logLine(lineText.choseEssayTopic(numbers), id);
  }
  exam.topicOverview = false;
  const first = visiblePositions()[0];
  if (first !== undefined) exam.at = first;
  return null;
}

// ---- challenges ----

export function chooseChallenge(): void {
  const n = exam.challenges.length;
  if (n === 0) {
    exam.challengeAt = 0;
    return;
  }
  const open = exam.challenges.findIndex((c) => !c.submission);
  exam.challengeAt = open >= 0 ? open : n - 1;
}

const challengeById = (challengeId: string) => exam.challenges.find((c) => String(c._id) === challengeId) ?? null;

export async function loadGenerations(challengeId: string): Promise<void> {
  const c = challengeById(challengeId);
  if (!c || !exam.applicationId) return;
  const path = c.category === "vibecoding" ? "/api/imagination/vibe-coding/fetch/my-images" : "/api/imagination/image/fetch/my-images";
  try {
    const answer = obj(await api("tenant", "POST", path, { body: { applicationId: exam.applicationId, challengeId } }));
    exam.generations[challengeId] = list(answer?.images).map(obj).filter((g): g is Generation => g !== null && nonBlank(g._id) !== null);
  } catch (failure) {
    void reportError("exam.generations", failure);
  }
}

export async function generateForChallenge(challengeId: string, prompt: string): Promise<string | null> {
  const c = challengeById(challengeId);
  if (!c) return "This challenge is not on the paper.";
  if (prompt.trim() === "") return "Write a prompt first.";
  const quota = obj(c.quota);
  if (quota && (num(quota.remaining) ?? 0) <= 0) return "Maximum image generation limit reached for this challenge";
  exam.generating = challengeId;
  const path = c.category === "vibecoding" ? "/api/file/bedrock/generate/html" : "/api/file/bedrock/generate/image";
  try {
    const answer = obj(await api("tenant", "POST", path, {
      body: { prompt: prompt.trim(), applicationId: exam.applicationId, challengeId },
      patient: true,
    }));
    const image = obj(answer?.image);
    const imageId = nonBlank(image?._id);
    if (image && imageId) {
      const others = (exam.generations[challengeId] ?? []).filter((g) => g._id !== imageId);
      exam.generations[challengeId] = [image as Generation, ...others];
      exam.selectedGeneration[challengeId] = imageId;
      if (answer?.reused !== true && quota && num(quota.remaining) !== null) quota.remaining -= 1;
    }
    return null;
  } catch (failure) {
    void reportError("exam.generate", failure);
    return errorText(failure);
  } finally {
    exam.generating = null;
  }
}

export async function submitChallenge(challengeId: string): Promise<string | null> {
  const id = exam.applicationId;
  if (!id) return NO_EXAM;
  const position = exam.challenges.findIndex((c) => String(c._id) === challengeId) + 1;
  if (position === 0) return "This challenge is not on the paper.";
  const imageId = exam.selectedGeneration[challengeId];
  if (!imageId) return "Generate something and select it before you can submit this challenge.";
  try {
    await examPost(`/exam/${seg(id)}/challenge/submit`, { challengeId, imageId });
  } catch (failure) {
    if (failure instanceof SignatureChanged) {
      exam.displaced = true;
      return failure.message;
    }
    if (refusalText(failure).includes("exam time has ended")) return "Your exam time has ended.";
    void reportError("exam.challenge", failure);
    return errorText(failure);
  }
  void logLine(lineText.challengeSubmitted(position, imageId), id);
  await reloadExam().catch((f) => reportError("exam.challenge", f));
  return null;
}
