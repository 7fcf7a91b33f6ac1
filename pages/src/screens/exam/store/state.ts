// The exam store's state and what is read from it: the shapes, the one reactive store, the
// failures the portal answers with, the values derived from the record and the phase.

import { reactive } from "vue";
import { isApiError } from "../../../client/failure";
import { errorText, examAccessCodes, examAccessText } from "../../../errors/errorText";
import { nonBlank, num, obj } from "../clock";
import {
  examPhase, pendingExtension, readExtensions, runningExtension,
  type ExamPhase, type ExamWindow,
} from "../phase";
import type { RecorderSnapshot } from "../recorder";

export const BASE = "/api/exam/arena-v2";
export const TYPING_PAUSE_MS = 800;
export const OPENING_GRACE_MS = 250;
export const OPENING_RETRY_MS = [5_000, 10_000];

export type WriteState = "pending" | "clean" | "failed" | "expired" | "refused";

export interface Gate {
  code: string;
  message: string;
}

export type Outcome =
  | { outcome: "accepted"; results?: unknown; recordingCheck?: unknown; oldServerRefusedLate?: boolean; answerLost?: boolean }
  | { outcome: "extensionSubmitted" }
  | { outcome: "alreadySubmitted" }
  | { outcome: "notYetOpen" };

export interface AftermathSummary {
  answered: number;
  total: number;
  startedAt: string | null;
  recordedSlots: number;
  skippedSlots: number;
  truncatedSlots: number;
  timeOver: boolean;
}

export interface Generation {
  _id: string;
  category?: string;
  file?: unknown;
  outputHtml?: string;
  prompt?: string;
  [key: string]: unknown;
}

export function freshStore() {
  return {
    applicationId: null as string | null,
    organization: null as string | null,
    window: null as ExamWindow | null,
    signature: "",
    response: null as Record<string, any> | null,
    questions: [] as Record<string, any>[],
    challenges: [] as Record<string, any>[],
    at: 1,
    answers: {} as Record<string, string>,
    marked: {} as Record<string, boolean>,
    writes: {} as Record<string, WriteState>,
    /** question id -> the last try to keep its answer in the outbox on disk failed */
    unkept: {} as Record<string, boolean>,
    /** question id -> the answer kept on disk for it could not be read back after a restart;
     *  the room asks for it again until the student answers it */
    lost: {} as Record<string, boolean>,
    rows: {} as Record<string, boolean>,
    started: false,
    displaced: false,
    helpPaused: false,
    submitting: false,
    /** a hand-in from this window went out and its answer was lost on the way back, so the
     *  portal may hold it */
    handInUnanswered: false,
    outcome: null as Outcome | null,
    problem: null as string | null,
    gate: null as Gate | null,
    handInProblem: null as string | null,
    offsetMs: 0,
    clockAnchor: null as { serverMs: number; perfMs: number } | null,
    synced: false,
    onlineCount: null as number | null,
    selectedTopics: [] as string[],
    topicOverview: false,
    lastRefusal: null as string | null,
    challengeAt: 0,
    generations: {} as Record<string, Generation[]>,
    selectedGeneration: {} as Record<string, string>,
    generating: null as string | null,
    aftermath: null as AftermathSummary | null,
    country: null as { tz?: unknown; iso2?: unknown } | null,
  };
}

export type ExamStore = ReturnType<typeof freshStore>;

export const exam = reactive(freshStore()) as ExamStore;

/** The typing pause of each question: its answer goes out when the pause ends. */
export const timers = new Map<string, ReturnType<typeof setTimeout>>();
/** The opening timer's state (paper.ts): the timer, a confirmation on its way, its tries. */
export const opening = { timer: null as ReturnType<typeof setTimeout> | null, inFlight: false, attempts: 0, unconfirmed: false, spreadMs: 0 };

// ---- failures ----

export class SignatureChanged extends Error {
  constructor() {
    super("This exam was opened somewhere else.");
    this.name = "SignatureChanged";
  }
}

export const NO_EXAM = "This screen was opened without an exam.";

/** The lower-cased refusal text of a failure, "" for anything but a service failure. */
export function refusalText(failure: unknown): string {
  if (!isApiError(failure)) return "";
  return (nonBlank(failure.serverMessage) ?? failure.message ?? "").toLowerCase();
}

export function gateOf(failure: unknown): Gate | null {
  if (!isApiError(failure) || typeof failure.code !== "string" || !examAccessCodes.has(failure.code)) return null;
  return { code: failure.code, message: examAccessText(failure.code, failure.details) };
}

export function sentence(failure: unknown): string {
  if (failure instanceof SignatureChanged) return failure.message;
  return errorText(failure);
}

// ---- derived values ----

export const application = () => obj(exam.response?.application);
export const examRecord = () => obj(application()?.exam);
export const timing = () => obj(exam.response?.timing);
export const extensions = () => readExtensions(exam.response?.extensions);
export const isEssayExam = () => examRecord()?.examType === "essay";
export function topicCount(): number {
  const m = examRecord()?.maxTopic;
  const n = typeof m === "number" && Number.isFinite(m) ? Math.floor(m) : typeof m === "string" ? parseInt(m, 10) : NaN;
  return Number.isFinite(n) && n >= 1 ? n : 1;
}
export const topicMode = () => isEssayExam() && exam.questions.length > 1;
export const qid = (q: Record<string, any>) => String(q._id ?? "");
export const isChosen = (q: Record<string, any>) => exam.rows[qid(q)] === true || (exam.answers[qid(q)] ?? "") !== "";
export const chosenTopics = () => (topicMode() ? exam.questions.filter(isChosen) : []);
const counted = () => (topicMode() ? chosenTopics() : exam.questions);
/** An answer is on the paper, and it is not one whose kept answer was lost since it was given. */
export const isAnswered = (q: Record<string, any>) => (exam.answers[qid(q)] ?? "") !== "" && exam.lost[qid(q)] !== true;
export const answeredCount = () => counted().filter(isAnswered).length;
/**
 * The answer shown (the key shown as chosen, the text in a number or text field): none while the
 * question's kept answer is lost, as the portal may hold an older answer than the one last given
 * here. Shown, it would pass for the student's own; and pressing the key it holds must give that
 * key, not take it back.
 */
export const shownAnswer = (questionId: string) => (exam.lost[questionId] === true ? "" : (exam.answers[questionId] ?? ""));
export const markedCount = () => counted().filter((q) => exam.marked[qid(q)] === true).length;
export const currentQuestion = () => exam.questions[exam.at - 1] ?? null;
export const questionNumber = (q: Record<string, any> | null, position: number) => num(q?.questionNo) ?? position;
export const challengeMode = () => exam.challenges.length > 0;
export const currentChallenge = () => exam.challenges[exam.challengeAt] ?? null;
export const allSubmitted = () => exam.challenges.length > 0 && exam.challenges.every((c) => c.submission);
export const mayWrite = () => exam.window?.canWrite !== false;
export const mayHandIn = () => exam.window?.canSubmit !== false;
export const isClosed = () => exam.window?.closed === true;
export const failedCount = () => Object.values(exam.writes).filter((w) => w === "failed").length;
/** Answers the portal does not hold yet that this computer could not keep on disk either. */
export const unkeptCount = () =>
  Object.keys(exam.unkept).filter((q) => exam.unkept[q] && (exam.writes[q] === "pending" || exam.writes[q] === "failed")).length;
export const handedIn = () => application()?.examSubmitted === true;

export type AnswerKind = "essay" | "number" | "text" | "choice";
export function answerKind(q: Record<string, any>): AnswerKind {
  if (isEssayExam()) return "essay";
  switch (q.answerType) {
    case "number": return "number";
    case "text": return "text";
    case "longText": return "essay";
  }
  return "choice";
}
export const essayLike = (q: Record<string, any>) => answerKind(q) === "essay";

export type PaperKind = "redirect" | "registration" | "challenges" | "questions" | "unavailable";
export function paperKind(): PaperKind {
  const r = exam.response;
  if (obj(r?.redirect)) return "redirect";
  if (nonBlank(r?.registrationRequired)) return "registration";
  if (exam.challenges.length > 0) return "challenges";
  if (exam.questions.length > 0) return "questions";
  return "unavailable";
}

// ---- phase ----

export const storeRunningExtension = (now: number) => runningExtension(timing()?.activeExtension, extensions(), now);
export const storePendingExtension = (now: number) =>
  pendingExtension(extensions(), { submitted: handedIn(), window: exam.window }, now);

export function storePhase(recordStarted: boolean, now: number): ExamPhase {
  const app = application();
  const running = storeRunningExtension(now);
  return examPhase({
    window: exam.window,
    paid: app?.paid,
    participated: app?.participated,
    submitted: handedIn(),
    examStart: nonBlank(app?.examStart),
    registrationRequired: paperKind() === "registration" ? nonBlank(exam.response?.registrationRequired) : null,
    reenterable: running !== null,
    pendingOpensAt: storePendingExtension(now)?.opensAt ?? null,
    extensionRunning: running?.running === true,
    recordStarted,
    displaced: exam.displaced,
    now,
  });
}

export function recorderRunsFor(snapshot: RecorderSnapshot | null, applicationId: string | null): boolean {
  return !!snapshot && !!applicationId && snapshot.applicationId === applicationId && snapshot.running;
}
