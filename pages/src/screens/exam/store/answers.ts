// The answers: the portal calls they go by, each write and its state, the outbox on disk, the
// drafts, and the failed writes sent again.

import { api, call, reportError } from "../../../client/call";
import { failureText, isApiError, isNetworkFailure, type ApiError } from "../../../client/failure";
import { list, nonBlank, num, obj, text } from "../clock";
import { idleResend, resendQueue, resendStep, type ResendEvent } from "../resend";
import { lineText, logLine } from "../telemetry";
import {
  BASE, shownAnswer, essayLike, exam, failedCount, handedIn, mayWrite, NO_EXAM, qid, questionNumber, refusalText,
  SignatureChanged, timers, TYPING_PAUSE_MS, type WriteState,
} from "./state";

// One answer write per question is on the wire at a time: an older write that the portal
// answers last could otherwise mark a newer text as saved. A value given while one is on its
// way waits (only the newest waiting value is kept) and goes out when the portal has answered.
interface Waiting {
  value: string;
  settle: (state: WriteState) => void;
}
const onWire = new Map<string, Promise<void>>();
const waiting = new Map<string, Waiting>();
// The page's two files of each question, the unsent answer and the essay draft: the newest value
// given to the disk while on its way, and the value the disk took last. The core writes one file's
// changes in the order they were asked for, so a value goes as soon as it is given, never behind
// the older ones still on their way (those would hold it in this page, where an end of the program
// loses it); a value the file already holds, or is about to, is not written again.
interface OnItsWay {
  value: string;
  done: Promise<void>;
}
interface DiskFiles {
  ways: Map<string, OnItsWay>;
  held: Map<string, string>;
}
const answerFiles: DiskFiles = { ways: new Map(), held: new Map() };
const draftFiles: DiskFiles = { ways: new Map(), held: new Map() };
// The failure last reported for each question's answer and its draft on disk. Every key is
// written, so a disk that refuses them all is said once (and again once the newest write went
// through and a later one was refused), not at every key, which would push the rest of the log out.
const refusedSaid = new Map<string, string>();

// The order answers were given in (question id -> a rising number), so unsent ones go again in it.
let givenAt: Record<string, number> = {};
let givenCount = 0;
const resend = { state: idleResend(), timer: null as ReturnType<typeof setTimeout> | null };

// ---- portal calls ----

export const seg = (id: string) => encodeURIComponent(id);

export async function ensureSignature(): Promise<string> {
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
export async function examPost(path: string, body: Record<string, unknown> = {}): Promise<Record<string, any> | null> {
  const signature = await ensureSignature();
  const answer = obj(await api("tenant", "POST", BASE + path, { body: { ...body, signature } }));
  if (answer?.signatureChanged === true) throw new SignatureChanged();
  heard();
  return answer;
}

export async function readRecord(id: string | null): Promise<Record<string, any>> {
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

// ---- answers ----

/**
 * Gives `value` to the disk through `write`, as the newest for `key` among `files`, unless the
 * file holds it or it is on its way. `kept` hears whether the disk took it, unless a newer value
 * was given meanwhile: that one answers for the file.
 */
function toDisk(
  files: DiskFiles, scope: string, key: string, value: string, write: () => Promise<unknown>,
  kept: (yes: boolean) => void = () => undefined,
): Promise<void> {
  const last = files.ways.get(key);
  if (last ? last.value === value : files.held.get(key) === value) return last?.done ?? Promise.resolve();
  const said = `${scope}\u0000${key}`;
  const entry: OnItsWay = { value, done: Promise.resolve() };
  files.held.delete(key);
  entry.done = write().then(() => null, (failure: unknown) => ({ failure })).then((refused) => {
    if (refused) {
      // Counts in it (the bytes of a draft past its size) do not make it another refusal.
      const text = failureText(refused.failure).replace(/\d+/g, "#");
      if (refusedSaid.get(said) !== text) void reportError(scope, refused.failure);
      refusedSaid.set(said, text);
    }
    if (files.ways.get(key) !== entry) return;
    files.ways.delete(key);
    if (!refused) {
      refusedSaid.delete(said);
      files.held.set(key, value);
    }
    kept(!refused);
  });
  files.ways.set(key, entry);
  return entry.done;
}

/** Puts the answer into the outbox on disk; its kept state in the page is the newest put's. */
function keepAnswer(id: string, questionId: string, value: string): Promise<void> {
  const put = () => call("exam_outbox_put", {
    applicationId: id, questionId, value, organization: exam.organization, signature: exam.signature || null,
  });
  return toDisk(answerFiles, "exam.outbox", writeKey(id, questionId), value, put, (kept) => {
    // Until the portal holds it, an answer the disk refused lives only in this page.
    if (exam.applicationId !== id) return;
    if (kept) delete exam.unkept[questionId];
    else exam.unkept[questionId] = true;
  });
}

/** Keeps an essay's text as its draft on disk; the write is not waited for. */
function keepDraft(id: string, questionId: string, value: string): void {
  void toDisk(draftFiles, "exam.draft", writeKey(id, questionId), value,
    () => call("exam_draft_set", { applicationId: id, questionId, text: value }));
}

function outboxClear(id: string, questionId: string): void {
  // The file goes: nothing is known of it now (a put still on its way lands before the clear).
  const key = writeKey(id, questionId);
  answerFiles.ways.delete(key);
  answerFiles.held.delete(key);
  call("exam_outbox_clear", { applicationId: id, questionId }).catch((f) => reportError("exam.outbox", f));
}

/**
 * The portal holds `value`: its unsent answer goes, once the essay's draft on disk holds that
 * text too. A draft left behind (its lane slower than the answers'), longer, would otherwise come
 * back after an end as the student's text, with no unsent answer left to outdate it.
 */
function clearSent(id: string, questionId: string, value: string, essay: boolean): void {
  if (!essay) return outboxClear(id, questionId);
  clearOnceDrafted(id, questionId, value, () => exam.writes[questionId] === "clean");
}

/** Clears the unsent answer the portal holds as `value` once the essay's draft on disk holds it. */
function clearOnceDrafted(id: string, questionId: string, value: string, still: () => boolean): void {
  const key = writeKey(id, questionId);
  void (draftFiles.ways.get(key)?.done ?? Promise.resolve()).then(() => {
    // A text given meanwhile is the outbox's now; a draft the disk refused leaves the answer,
    // which the next restore finds the same as the portal's.
    if (exam.applicationId !== id || exam.answers[questionId] !== value || !still()) return;
    if (draftFiles.held.get(key) === value) outboxClear(id, questionId);
  });
}

/** The application's files are gone (a hand-in): nothing is known of them any more. */
export function forgetKept(id: string): void {
  for (const files of [answerFiles, draftFiles]) {
    for (const map of [files.ways, files.held]) {
      for (const key of [...map.keys()]) if (key.startsWith(`${id}\u0000`)) map.delete(key);
    }
  }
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
    void keepAnswer(id, questionId, value);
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
      if (state === "clean") {
        const q = questionById(questionId);
        clearSent(id, questionId, value, q !== null && essayLike(q));
      }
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
  await keepAnswer(id, questionId, value);
  cutOff.delete(writeKey(id, questionId));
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
    if (isNetworkFailure(failure)) cutOff.add(writeKey(id, questionId));
    return "failed";
  }
}

// The writes whose last try did not get through to the portal at all (the link, not the
// portal's answer): a hand-in they hold up can go by itself once the portal answers again.
const cutOff = new Set<string>();

/** Whether every answer not yet with the portal failed only because the link was down. */
export function unsavedForTheLinkOnly(): boolean {
  const id = exam.applicationId;
  if (!id) return false;
  const unsaved = Object.entries(exam.writes).filter(([, w]) => w === "pending" || w === "failed");
  return unsaved.length > 0 && unsaved.every(([q, w]) => w === "failed" && cutOff.has(writeKey(id, q)));
}

/** Waits until no answer write of this page is on the wire or waiting to go. */
export async function settleWrites(): Promise<void> {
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

/**
 * Typed text: kept on disk at once (an end of the program at any moment finds it there), sent
 * to the portal once the typing pauses.
 */
export function typeAnswer(questionId: string, value: string): void {
  holdTyped(questionId, value);
  const id = exam.applicationId;
  if (!id) return;
  void keepAnswer(id, questionId, value);
  const q = questionById(questionId);
  if (q !== null && essayLike(q)) keepDraft(id, questionId, value);
}

/** Text taken as typed without writing it to disk: it came from there. */
function holdTyped(questionId: string, value: string): void {
  givenAt[questionId] = ++givenCount;
  delete exam.lost[questionId];
  exam.answers[questionId] = value;
  exam.writes[questionId] = "pending";
  const t = timers.get(questionId);
  if (t) clearTimeout(t);
  timers.set(questionId, setTimeout(() => void flushAnswer(questionId), TYPING_PAUSE_MS));
}

export const questionById = (questionId: string) => exam.questions.find((q) => qid(q) === questionId) ?? null;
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
  // The draft goes after its unsent answer, as at a key: a draft written after an answer an end
  // cut off then holds that answer's text or a later one.
  if (essay) {
    void keepAnswer(id, questionId, value);
    keepDraft(id, questionId, value);
  }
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
  const value = shownAnswer(questionId) === key ? "" : key;
  givenAt[questionId] = ++givenCount;
  delete exam.lost[questionId];
  void logLine(lineText.answered(numberOf(questionId), value), exam.applicationId);
  await writeAnswer(questionId, value);
}

/**
 * What this computer kept of a paper's answers comes back and is sent again. An essay's unsent
 * answer and its draft are both written at every key, each through a lane of its own, so one may
 * be left behind the other (an end while one lane waits for a slow disk, a draft past the size a
 * draft may hold). Each carries the time its write was asked for, and of the two the one the page
 * gave later comes back, whichever is the shorter: a student shortens and deletes too. A draft
 * kept before drafts carried their time comes back only when it is longer than the unsent answer.
 * Where no unsent answer is left, a draft comes back when it is longer than the portal's answer;
 * not, though, in place of an answer an end cut off: that question is named as lost (as one whose
 * kept answer cannot be read back) unless its draft was written after the answer lost, and so
 * holds it or a later text. An older text is never sent as the student's last.
 */
export async function restoreKept(): Promise<void> {
  const id = exam.applicationId;
  if (!id) return;
  const listing = mayWrite() ? await readOutbox(id) : null;
  if (exam.applicationId !== id) return;
  const kept = new Map<string, Kept>();
  const cutAt = new Map<string, number | null>();
  // An answer this computer kept but cannot read back is gone: the student is told which, unless
  // its essay draft brings the text back.
  for (const raw of list(listing?.unreadable)) {
    const questionId = text(raw);
    if (questionId !== null && questionById(questionId) && !timers.has(questionId)) exam.lost[questionId] = true;
  }
  for (const raw of list(listing?.cut)) {
    const c = obj(raw);
    const questionId = text(c?.questionId);
    if (questionId !== null) cutAt.set(questionId, num(c?.at));
  }
  for (const raw of list(listing?.answers)) {
    const p = obj(raw);
    const questionId = text(p?.questionId);
    const value = text(p?.value);
    if (questionId !== null && value !== null) kept.set(questionId, { text: value, at: num(p?.at) ?? 0 });
  }
  const drafts = await readDrafts(id);
  if (exam.applicationId !== id) return;
  const back: { questionId: string; text: string; at: number }[] = [];
  for (const q of exam.questions) {
    const questionId = qid(q);
    if (timers.has(questionId)) continue;
    const answer = kept.get(questionId);
    const draft = drafts.get(questionId);
    const portal = exam.answers[questionId] ?? "";
    let newest: Kept | null;
    if (answer) {
      newest = draft && draftIsNewer(draft, answer) ? draft : answer;
    } else if (cutAt.has(questionId)) {
      const lostAt = cutAt.get(questionId) ?? null;
      newest = draft && draft.at !== null && lostAt !== null && draft.at > lostAt ? draft : null;
    } else {
      newest = draft && draft.text.length > portal.length ? draft : null;
    }
    if (newest === null) continue;
    if (newest.text !== portal) {
      back.push({ questionId, text: newest.text, at: newest.at ?? Number.MAX_SAFE_INTEGER });
      continue;
    }
    // The portal holds the newest text already: the unsent answer goes, and a draft left behind is
    // written again, so that it cannot come back later as the longer text. The answer goes only
    // once the draft holds the text, as after a send: not before, where an end would leave the
    // older draft alone on the disk.
    if (draft && draft.text !== newest.text) {
      keepDraft(id, questionId, newest.text);
      if (answer) clearOnceDrafted(id, questionId, newest.text, () => (exam.writes[questionId] ?? "clean") === "clean");
    } else if (answer) {
      outboxClear(id, questionId);
    }
  }
  // Given in the order they were written, so they go out again in it.
  back.sort((x, y) => x.at - y.at);
  for (const b of back) holdTyped(b.questionId, b.text);
}

/** A kept text and the time it was given (null: a draft kept before drafts carried their time). */
interface Kept {
  text: string;
  at: number | null;
}

function draftIsNewer(draft: Kept, answer: Kept): boolean {
  if (draft.text === answer.text) return false;
  return draft.at !== null ? draft.at > (answer.at ?? 0) : draft.text.length > answer.text.length;
}

async function readOutbox(id: string): Promise<Record<string, unknown> | null> {
  try {
    return obj(await call("exam_outbox_pending", { applicationId: id }));
  } catch (failure) {
    void reportError("exam.outbox", failure);
    return null;
  }
}

/** The drafts of the paper's essays, by question. */
async function readDrafts(id: string): Promise<Map<string, Kept>> {
  const drafts = new Map<string, Kept>();
  for (const q of exam.questions.filter(essayLike)) {
    try {
      const draft = obj(await call("exam_draft_get", { applicationId: id, questionId: qid(q) }));
      const kept = text(draft?.text);
      if (kept !== null) drafts.set(qid(q), { text: kept, at: num(draft?.at) });
    } catch (failure) {
      void reportError("exam.draft", failure);
    }
    if (exam.applicationId !== id) break;
  }
  return drafts;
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
export function heard(): void {
  if (failedCount() > 0) resendEvent({ kind: "reachable" });
}

export function stopResending(): void {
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
export async function sendFailedInOrder(allowed: () => boolean): Promise<boolean> {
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
  // Saving the text shown gives it again, as typing would, even when it is the portal's older
  // text of an essay whose kept answer was lost.
  delete exam.lost[questionId];
  const state = await flushAnswer(questionId);
  if (state === "clean") {
    void logLine(lineText.savedEssay(numberOf(questionId)), exam.applicationId);
    return null;
  }
  if (state === "expired") return "Your exam time has ended.";
  return "This essay is not saved. Try again.";
}

function forgetAllKept(): void {
  for (const files of [answerFiles, draftFiles]) {
    files.ways.clear();
    files.held.clear();
  }
}

/** For a fresh page: no typing pause, no write on the wire or waiting, no resending. */
export function dropWrites(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  for (const w of waiting.values()) w.settle("failed");
  waiting.clear();
  onWire.clear();
  forgetAllKept();
  refusedSaid.clear();
  cutOff.clear();
  stopResending();
}
