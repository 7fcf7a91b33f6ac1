// The exam window's one store of the exam being sat: the portal's record of the application,
// the core's time window, the answers and their write states, the server clock, the opening
// timer and the hand-in. Answers are never lost: each goes to the outbox on disk before it is
// sent, essays are kept as drafts, and unsent text wins over a reload.

import { reactive } from "vue";
import { api, call, reportError } from "../../client/call";
import { isApiError, type ApiError } from "../../client/failure";
import { errorText, examAccessCodes, examAccessText } from "../../errors/errorText";
import { clock, iso, list, nonBlank, num, obj, parseTime, plural, text } from "./clock";
import {
  examPhase, isStartable, pendingExtension, readExtensions, runningExtension,
  type ExamPhase, type ExamWindow,
} from "./phase";
import { clearWill, LINE, lineText, logLine, tabId } from "./telemetry";
import { idleResend, resendQueue, resendStep, type ResendEvent } from "./resend";
import type { RecorderSnapshot } from "./recorder";

const BASE = "/api/exam/arena-v2";
export const TYPING_PAUSE_MS = 800;
export const OPENING_GRACE_MS = 250;
export const OPENING_RETRY_MS = [5_000, 10_000];
const MAX_DELAY_MS = 2_000_000_000;
const CLOCK_TOLERANCE_MS = 5_000;

export type WriteState = "pending" | "clean" | "failed" | "expired" | "refused";

export interface Gate {
  code: string;
  message: string;
}

export type Outcome =
  | { outcome: "accepted"; results?: unknown; recordingCheck?: unknown; oldServerRefusedLate?: boolean }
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

function freshStore() {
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
    rows: {} as Record<string, boolean>,
    started: false,
    displaced: false,
    helpPaused: false,
    submitting: false,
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

const timers = new Map<string, ReturnType<typeof setTimeout>>();

// One answer write per question is on the wire at a time: an older write that the portal
// answers last could otherwise mark a newer text as saved. A value given while one is on its
// way waits (only the newest waiting value is kept) and goes out when the portal has answered.
interface Waiting {
  value: string;
  settle: (state: WriteState) => void;
}
const onWire = new Map<string, Promise<void>>();
const waiting = new Map<string, Waiting>();
const outboxChains = new Map<string, Promise<void>>();
// The order answers were given in (question id -> a rising number), so unsent ones go again in it.
let givenAt: Record<string, number> = {};
let givenCount = 0;
const resend = { state: idleResend(), timer: null as ReturnType<typeof setTimeout> | null };
const opening = { timer: null as ReturnType<typeof setTimeout> | null, inFlight: false, attempts: 0, unconfirmed: false, spreadMs: 0 };

/** A fresh store for a new page (tests) — the signature goes too. */
export function resetExamStore(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  for (const w of waiting.values()) w.settle("failed");
  waiting.clear();
  onWire.clear();
  stopResending();
  if (opening.timer) clearTimeout(opening.timer);
  Object.assign(opening, { timer: null, inFlight: false, attempts: 0, unconfirmed: false, spreadMs: 0 });
  Object.assign(exam, freshStore());
}

// ---- failures ----

export class SignatureChanged extends Error {
  constructor() {
    super("This exam was opened somewhere else.");
    this.name = "SignatureChanged";
  }
}

const NO_EXAM = "This screen was opened without an exam.";

/** The lower-cased refusal text of a failure, "" for anything but a service failure. */
export function refusalText(failure: unknown): string {
  if (!isApiError(failure)) return "";
  return (nonBlank(failure.serverMessage) ?? failure.message ?? "").toLowerCase();
}

export function gateOf(failure: unknown): Gate | null {
  if (!isApiError(failure) || typeof failure.code !== "string" || !examAccessCodes.has(failure.code)) return null;
  return { code: failure.code, message: examAccessText(failure.code, failure.details) };
}

function sentence(failure: unknown): string {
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
const qid = (q: Record<string, any>) => String(q._id ?? "");
export const isChosen = (q: Record<string, any>) => exam.rows[qid(q)] === true || (exam.answers[qid(q)] ?? "") !== "";
export const chosenTopics = () => (topicMode() ? exam.questions.filter(isChosen) : []);
const counted = () => (topicMode() ? chosenTopics() : exam.questions);
export const answeredCount = () => counted().filter((q) => (exam.answers[qid(q)] ?? "") !== "").length;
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

// ---- portal calls ----

const seg = (id: string) => encodeURIComponent(id);

async function ensureSignature(): Promise<string> {
  if (exam.signature === "") {
    try {
      exam.signature = text(await call("arena_signature")) ?? "";
    } catch (failure) {
      void reportError("exam.signature", failure);
    }
  }
  return exam.signature;
}

/** A POST of the exam service; an answer that says the exam moved elsewhere fails. */
async function examPost(path: string, body: Record<string, unknown> = {}): Promise<Record<string, any> | null> {
  const signature = await ensureSignature();
  const answer = obj(await api("tenant", "POST", BASE + path, { body: { ...body, signature } }));
  if (answer?.signatureChanged === true) throw new SignatureChanged();
  heard();
  return answer;
}

async function readRecord(id: string | null): Promise<Record<string, any>> {
  if (!id) {
    const failure: ApiError = { kind: "client", message: NO_EXAM, retryable: false };
    throw failure;
  }
  const signature = await ensureSignature();
  const answer = obj(await api("tenant", "GET", `${BASE}/application/${seg(id)}`, { query: { signature } }));
  heard();
  if (!answer) {
    const failure: ApiError = { kind: "not-json", message: "The exam record was not in the expected shape.", retryable: true };
    throw failure;
  }
  return answer;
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
    applicationId, country, organization, problem: null, gate: null, handInProblem: null, outcome: null, aftermath: null,
    onlineCount: null, generations: {}, selectedGeneration: {}, response: null, window: null, questions: [], challenges: [],
    started: false, displaced: false, answers: {}, marked: {}, writes: {}, rows: {}, at: 1, selectedTopics: [],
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
  await restoreDrafts();
  await restoreOutbox();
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
    await restoreDrafts();
    await restoreOutbox();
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

export async function refreshOnlineCount(): Promise<boolean> {
  const id = exam.applicationId;
  if (!id) return false;
  try {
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
  } catch {
    return false;
  }
}

export async function checkTimeLeft(): Promise<"unreachable" | "left" | "up"> {
  if (!(await refreshOnlineCount())) return "unreachable";
  const ends = num(exam.window?.examEndsAt);
  if (ends === null) return "up";
  return serverNow() < ends ? "left" : "up";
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

// ---- starting, extra time, taking back ----

export async function startExam(): Promise<void> {
  if (exam.started || !exam.applicationId) return;
  exam.problem = null;
  const now = serverNow();
  if (!isStartable(exam.window, now)) {
    const closes = num(exam.window?.closesAt);
    exam.problem = isClosed() || (closes !== null && now >= closes) ? "This exam has closed." : "This exam has not opened yet.";
    throw new Error(exam.problem);
  }
  exam.started = true;
  const id = exam.applicationId;
  try {
    await examPost(`/exam/${seg(id)}/start`);
  } catch (failure) {
    const gate = gateOf(failure);
    if (gate) {
      exam.started = false;
      exam.gate = gate;
      exam.problem = gate.message;
      void reportError("exam.start", failure);
      throw failure;
    }
    try {
      await reloadExam();
    } catch (reloadFailure) {
      void reportError("exam.start", reloadFailure);
    }
    void reportError("exam.start", failure);
    if (nonBlank(application()?.examStart)) return;
    exam.started = false;
    exam.problem = "We could not start the exam.";
    throw failure;
  }
  const app = application();
  if (exam.response && app) {
    const examStart = nonBlank(app.examStart) ?? iso(serverNow() - 30_000);
    const { timing: _dropped, ...rest } = exam.response;
    exam.response = { ...rest, application: { ...app, examStart } };
    await refreshWindow();
  }
  try {
    await reloadExam();
  } catch (failure) {
    void reportError("exam.start.reload", failure);
  }
}

export async function startExtraTime(): Promise<string | null> {
  const id = exam.applicationId;
  if (!id) return NO_EXAM;
  try {
    await examPost(`/exam/${seg(id)}/extension/start`);
    void logLine(LINE.EXTENSION_STARTED, id);
    await reloadExam().catch((f) => reportError("exam.extension", f));
    return null;
  } catch (failure) {
    if (failure instanceof SignatureChanged) {
      exam.displaced = true;
      return failure.message;
    }
    void reportError("exam.extension", failure);
    const gate = gateOf(failure);
    if (gate) {
      exam.gate = gate;
      return gate.message;
    }
    return sentence(failure);
  }
}

export async function takeBack(): Promise<string | null> {
  const id = exam.applicationId;
  if (!id) return NO_EXAM;
  try {
    const answer = obj(await api("tenant", "POST", `${BASE}/exam/${seg(id)}/transfer`, { body: { signature: await ensureSignature() } }));
    if (answer?.signatureChanged === true) throw new SignatureChanged();
  } catch (failure) {
    void reportError("exam.claim", failure);
    return sentence(failure);
  }
  exam.displaced = false;
  void logLine(lineText.transferred(exam.signature), id);
  void retryFailedAnswers();
  return null;
}

// ---- answers ----

async function outboxPut(id: string, questionId: string, value: string): Promise<void> {
  try {
    await call("exam_outbox_put", {
      applicationId: id, questionId, value, organization: exam.organization, signature: exam.signature || null,
    });
  } catch (failure) {
    void reportError("exam.outbox", failure);
  }
}

function outboxClear(id: string, questionId: string): void {
  call("exam_outbox_clear", { applicationId: id, questionId }).catch((f) => reportError("exam.outbox", f));
}


/** The outbox writes of one question go to disk in the order they were given. */
function outboxInOrder(id: string, questionId: string, value: string): Promise<void> {
  const key = writeKey(id, questionId);
  const next = (outboxChains.get(key) ?? Promise.resolve()).then(() => outboxPut(id, questionId, value));
  outboxChains.set(key, next);
  void next.then(() => {
    if (outboxChains.get(key) === next) outboxChains.delete(key);
  });
  return next;
}

/**
 * Writes an answer. Answers the write state of this value: "pending" when a newer value took
 * its place before the portal confirmed it (that newer write decides what the student sees).
 */
export async function writeAnswer(questionId: string, value: string): Promise<WriteState> {
  const id = exam.applicationId;
  if (!id) return "failed";
  exam.answers[questionId] = value;
  exam.writes[questionId] = "pending";
  const key = writeKey(id, questionId);
  if (onWire.has(key)) {
    // A value that was waiting and is now replaced never reaches the portal.
    waiting.get(key)?.settle("pending");
    let settle!: (state: WriteState) => void;
    const done = new Promise<WriteState>((go) => (settle = go));
    waiting.set(key, { value, settle });
    void outboxInOrder(id, questionId, value);
    return done;
  }
  return sendAnswer(id, questionId, value);
}

const writeKey = (id: string, questionId: string) => `${id}\u0000${questionId}`;

async function sendAnswer(id: string, questionId: string, value: string): Promise<WriteState> {
  const key = writeKey(id, questionId);
  let release!: () => void;
  onWire.set(key, new Promise<void>((go) => (release = go)));
  let state: WriteState;
  try {
    state = await putAndPost(id, questionId, value);
  } finally {
    onWire.delete(key);
    release();
  }
  const next = waiting.get(key);
  waiting.delete(key);
  const current = exam.applicationId === id && !next && exam.answers[questionId] === value;
  if (exam.applicationId === id) {
    if (state === "clean") {
      // The portal holds a row now and dropped its mark, whichever text came last.
      exam.rows[questionId] = true;
      exam.marked[questionId] = false;
    }
    // Saved only when the confirmed text is the one on screen; a later text keeps "pending".
    if (current) {
      if (state === "clean") outboxClear(id, questionId);
      exam.writes[questionId] = state;
      if (state === "failed") resendEvent({ kind: "failed" });
    }
  }
  if (next) {
    if (exam.applicationId === id) {
      void sendAnswer(id, questionId, next.value).then(next.settle);
    } else {
      next.settle("failed");
    }
  }
  return current || exam.applicationId !== id ? state : "pending";
}

async function putAndPost(id: string, questionId: string, value: string): Promise<WriteState> {
  await ensureSignature();
  await outboxInOrder(id, questionId, value);
  try {
    await examPost(`/exam/${seg(id)}/answer/set`, { questionId, answer: value });
    return "clean";
  } catch (failure) {
    if (failure instanceof SignatureChanged) {
      exam.displaced = true;
      return "failed";
    }
    const refusal = refusalText(failure);
    if (refusal.includes("exam time has ended")) return "expired";
    if (refusal.includes("you can only answer")) {
      exam.lastRefusal = isApiError(failure) ? (nonBlank(failure.serverMessage) ?? failure.message) : null;
      return "refused";
    }
    void reportError("exam.answer", failure);
    return "failed";
  }
}

/** Waits until no answer write of this page is on the wire or waiting to go. */
async function settleWrites(): Promise<void> {
  while (onWire.size > 0) await Promise.all([...onWire.values()]);
}

/** A write that is not confirmed: on its way, waiting, typed and not yet sent, or failed. */
export const unsavedCount = () =>
  Object.values(exam.writes).filter((w) => w === "pending" || w === "failed").length;

export async function setMark(questionId: string, marked: boolean): Promise<void> {
  const id = exam.applicationId;
  if (!id) return;
  const before = exam.marked[questionId] === true;
  exam.marked[questionId] = marked;
  try {
    await examPost(`/exam/${seg(id)}/answer/mark-for-review`, { questionId, markedForReview: marked });
  } catch (failure) {
    exam.marked[questionId] = before;
    if (failure instanceof SignatureChanged) exam.displaced = true;
    else void reportError("exam.mark", failure);
  }
}

export async function retryAnswer(questionId: string): Promise<WriteState> {
  const wasMarked = exam.marked[questionId] === true;
  const state = await writeAnswer(questionId, exam.answers[questionId] ?? "");
  if (wasMarked && state === "clean") await setMark(questionId, true);
  return state;
}

export async function retryFailedAnswers(): Promise<void> {
  const failed = Object.entries(exam.writes).filter(([, s]) => s === "failed").map(([q]) => q);
  await Promise.all(failed.map((q) => retryAnswer(q)));
}

export function typeAnswer(questionId: string, value: string): void {
  givenAt[questionId] = ++givenCount;
  exam.answers[questionId] = value;
  exam.writes[questionId] = "pending";
  const t = timers.get(questionId);
  if (t) clearTimeout(t);
  timers.set(questionId, setTimeout(() => void flushAnswer(questionId), TYPING_PAUSE_MS));
}

const questionById = (questionId: string) => exam.questions.find((q) => qid(q) === questionId) ?? null;
const positionOf = (questionId: string) => exam.questions.findIndex((q) => qid(q) === questionId) + 1;
export const numberOf = (questionId: string) => questionNumber(questionById(questionId), positionOf(questionId));

export async function flushAnswer(questionId: string): Promise<WriteState | null> {
  const t = timers.get(questionId);
  if (t) clearTimeout(t);
  timers.delete(questionId);
  const id = exam.applicationId;
  if (!id) return null;
  const q = questionById(questionId);
  const value = exam.answers[questionId] ?? "";
  const essay = q !== null && essayLike(q);
  if (essay) call("exam_draft_set", { applicationId: id, questionId, text: value }).catch((f) => reportError("exam.draft", f));
  const state = await writeAnswer(questionId, value);
  if (state === "clean" && !essay) void logLine(lineText.answered(numberOf(questionId), value), id);
  return state;
}

/** Sends every typed answer now and waits until every write on the wire has its answer. */
export async function flushAllAnswers(): Promise<void> {
  await Promise.all([...timers.keys()].map((q) => flushAnswer(q)));
  await settleWrites();
}

export async function chooseAnswer(questionId: string, key: string): Promise<void> {
  const value = exam.answers[questionId] === key ? "" : key;
  givenAt[questionId] = ++givenCount;
  void logLine(lineText.answered(numberOf(questionId), value), exam.applicationId);
  await writeAnswer(questionId, value);
}

export async function restoreDrafts(): Promise<void> {
  const id = exam.applicationId;
  if (!id) return;
  for (const q of exam.questions.filter(essayLike)) {
    try {
      const draft = await call<string | null>("exam_draft_get", { applicationId: id, questionId: qid(q) });
      if (exam.applicationId !== id) return;
      if (typeof draft === "string" && draft.length > (exam.answers[qid(q)] ?? "").length) typeAnswer(qid(q), draft);
    } catch (failure) {
      void reportError("exam.draft", failure);
    }
  }
}

/** Answers that were on their way when the page or the program went are sent again. */
export async function restoreOutbox(): Promise<void> {
  const id = exam.applicationId;
  if (!id || !mayWrite()) return;
  let pending: unknown;
  try {
    pending = await call("exam_outbox_pending", { applicationId: id });
  } catch (failure) {
    void reportError("exam.outbox", failure);
    return;
  }
  if (exam.applicationId !== id) return;
  // Given in the order they were put, so they go out again in it.
  const kept = list(pending).slice().sort((a, b) => (num(obj(a)?.at) ?? 0) - (num(obj(b)?.at) ?? 0));
  for (const raw of kept) {
    const p = obj(raw);
    const questionId = text(p?.questionId);
    const value = text(p?.value);
    if (questionId === null || value === null || !questionById(questionId)) continue;
    if (timers.has(questionId)) continue;
    if ((exam.answers[questionId] ?? "") === value) outboxClear(id, questionId);
    else typeAnswer(questionId, value);
  }
}

// ---- answers sent again ----
//
// A write that did not reach the portal leaves its answer in the outbox and the store as
// "failed". While the exam runs those answers go again on their own (resend.ts decides when),
// one at a time and oldest first, each only while it is still "failed", so an answer sent by
// other means meanwhile (Try again, a newer value) is not sent twice. The portal's answer to a
// repeated write is the same as to the first, and a write it answers counts as delivered.

const resendAllowed = () => !!exam.applicationId && !exam.displaced && mayWrite() && !handedIn() && exam.outcome === null;

function resendEvent(e: ResendEvent): void {
  const next = resendStep(resend.state, e, { unsent: failedCount(), allowed: resendAllowed() });
  resend.state = next.state;
  if ((next.disarm || next.armMs !== null) && resend.timer) {
    clearTimeout(resend.timer);
    resend.timer = null;
  }
  if (next.armMs !== null) {
    resend.timer = setTimeout(() => {
      resend.timer = null;
      resendEvent({ kind: "due" });
    }, next.armMs);
  }
  if (next.start) void resendRound();
}

/** The portal answered this window: answers waiting on this computer need not wait for the timer. */
function heard(): void {
  if (failedCount() > 0) resendEvent({ kind: "reachable" });
}

function stopResending(): void {
  if (resend.timer) clearTimeout(resend.timer);
  resend.timer = null;
  resend.state = idleResend();
  givenAt = {};
}

async function resendRound(): Promise<void> {
  let reached = true;
  try {
    reached = await sendFailedInOrder(resendAllowed);
  } finally {
    resendEvent({ kind: "roundEnded", reached });
  }
}

/**
 * Sends the failed answers again one at a time, oldest first, while `allowed` holds; false when
 * one did not get through (the rest would not either, so they wait for the next round).
 */
async function sendFailedInOrder(allowed: () => boolean): Promise<boolean> {
  const id = exam.applicationId;
  for (const questionId of resendQueue(exam.writes, givenAt)) {
    if (exam.applicationId !== id || !allowed()) return true;
    if (exam.writes[questionId] !== "failed") continue;
    if ((await retryAnswer(questionId)) === "failed") return false;
  }
  return true;
}

/** For tests: the state of the resending. */
export const resendingState = () => ({ ...resend.state, armed: resend.timer !== null });

if (typeof window !== "undefined") window.addEventListener("online", () => heard());

export async function saveEssay(questionId: string): Promise<string | null> {
  if (!questionById(questionId)) return "This topic is not on the paper.";
  const state = await flushAnswer(questionId);
  if (state === "clean") {
    void logLine(lineText.savedEssay(numberOf(questionId)), exam.applicationId);
    return null;
  }
  if (state === "expired") return "Your exam time has ended.";
  return "This essay is not saved. Try again.";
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

// ---- handing in ----

export const UNSAVED_HAND_IN =
  "We could not hand your exam in while some answers are not saved. They are kept on this computer; try ending the exam again.";

export async function handIn(): Promise<Outcome | null> {
  const id = exam.applicationId;
  if (!id || exam.submitting) return exam.outcome;
  const startedHere = exam.started || !!nonBlank(application()?.examStart);
  if (exam.window && exam.window.canSubmit === false && !handedIn()) {
    exam.handInProblem = "This exam has not opened yet, so there is nothing to hand in.";
    return null;
  }
  exam.submitting = true;
  exam.handInProblem = null;
  try {
    // Nothing is handed in while an answer is still only on this computer: typed text goes out,
    // failed writes are tried again (the portal decides about answers after the time), and the
    // hand-in waits for the student to try again when one still does not get through.
    await flushAllAnswers();
    if (!exam.displaced) {
      await sendFailedInOrder(() => !exam.displaced);
      await settleWrites();
      if (unsavedCount() > 0 && !exam.displaced) {
        exam.handInProblem = UNSAVED_HAND_IN;
        void reportError("exam.submit", `the hand-in waited: ${unsavedCount()} answer(s) did not reach the portal`);
        return null;
      }
    }
    let outcome: Outcome;
    try {
      const answer = await examPost(`/exam/${seg(id)}/submit`);
      outcome =
        answer?.extensionSubmitted === true
          ? { outcome: "extensionSubmitted" }
          : { outcome: "accepted", results: answer?.examResults, recordingCheck: answer?.recordingCheck ?? null };
    } catch (failure) {
      const refusal = refusalText(failure);
      if (refusal.includes("already submitted")) {
        outcome = startedHere ? { outcome: "alreadySubmitted" } : { outcome: "notYetOpen" };
      } else if (refusal.includes("operation not permitted")) {
        // An older portal refuses a late hand-in after every answer was saved; it only counts
        // as handed in when nothing is left unsaved here.
        await settleWrites();
        if (unsavedCount() > 0) {
          exam.handInProblem = UNSAVED_HAND_IN;
          void reportError("exam.submit", `an older server refused the hand-in for lateness with ${unsavedCount()} answer(s) not saved`);
          return null;
        }
        void reportError("arena.submit", "an older server refused the hand-in for lateness; every answer is saved");
        outcome = { outcome: "accepted", oldServerRefusedLate: true };
      } else {
        throw failure;
      }
    }
    exam.outcome = outcome;
    if (outcome.outcome === "accepted" || outcome.outcome === "extensionSubmitted") {
      call("exam_draft_clear", { applicationId: id }).catch((f) => reportError("exam.draft", f));
      call("exam_outbox_clear_all", { applicationId: id }).catch((f) => reportError("exam.outbox", f));
      clearWill(id);
    }
    return outcome;
  } catch (failure) {
    if (failure instanceof SignatureChanged) {
      exam.displaced = true;
      exam.handInProblem = "This exam was opened somewhere else. Take it back here, then hand in again.";
    } else {
      exam.handInProblem = "We could not hand your exam in. Every answer you saved is already with us.";
      void reportError("exam.submit", failure);
    }
    return null;
  } finally {
    exam.submitting = false;
  }
}
