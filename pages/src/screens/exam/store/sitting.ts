// Sitting the exam: starting it, extra time, taking it back from another window, and handing
// it in.

import { api, call, reportError } from "../../../client/call";
import { isApiError, isNetworkFailure } from "../../../client/failure";
import { iso, nonBlank, num, obj } from "../clock";
import { isStartable } from "../phase";
import { clearWill, LINE, lineText, logLine } from "../telemetry";
import {
  ensureSignature, examPost, flushAllAnswers, forgetKept, retryFailedAnswers, sendFailedInOrder, seg, settleWrites,
  unsavedCount, unsavedForTheLinkOnly,
} from "./answers";
import { refreshWindow, reloadExam, serverNow } from "./paper";
import {
  application, BASE, exam, gateOf, handedIn, isClosed, NO_EXAM, refusalText, sentence, SignatureChanged,
  type Outcome, unkeptCount,
} from "./state";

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

// ---- handing in ----

export const UNSAVED_HAND_IN =
  "We could not hand your exam in while some answers are not saved. They are kept on this computer; try ending the exam again.";

export const OFFLINE_HAND_IN =
  "We could not hand your exam in because the connection is down. Every answer you saved is already with us. Keep this window open: the exam is handed in by itself once the connection is back.";

export const OFFLINE_UNSAVED_HAND_IN =
  "We could not hand your exam in because the connection is down, and some answers have not reached us yet. They are kept on this computer. Keep this window open: they are sent and the exam is handed in by itself once the connection is back.";

// The same two, once the disk has refused an answer the portal lacks: that one is not on this
// computer, so the sentence must not say the answers are kept here.
export const UNKEPT_HAND_IN =
  "We could not hand your exam in while some answers are not saved. Not every one of them could be kept on this computer: those are only in this window, so keep it open and try ending the exam again.";

export const OFFLINE_UNKEPT_HAND_IN =
  "We could not hand your exam in because the connection is down, and some answers have not reached us yet. Not every one of them could be kept on this computer: those are only in this window. Keep this window open: they are sent and the exam is handed in by itself once the connection is back.";

/** Why the hand-in waits for unsaved answers: the link alone or not, kept on the disk or not. */
function unsavedHandIn(linkOnly: boolean): string {
  const kept = unkeptCount() === 0;
  if (linkOnly) return kept ? OFFLINE_UNSAVED_HAND_IN : OFFLINE_UNKEPT_HAND_IN;
  return kept ? UNSAVED_HAND_IN : UNKEPT_HAND_IN;
}

/** Whether the hand-in stopped only because the link was down, so it may go again by itself. */
export const handInWaitsForTheLink = () =>
  exam.handInProblem === OFFLINE_HAND_IN || exam.handInProblem === OFFLINE_UNSAVED_HAND_IN ||
  exam.handInProblem === OFFLINE_UNKEPT_HAND_IN;

/** The request went out and no whole answer came back: the portal may have acted on it. A
 *  success whose body came cut or garbled is one too: the portal acted and said so. */
const answerLost = (failure: unknown) =>
  isApiError(failure) &&
  (failure.kind === "interrupted" || failure.kind === "timeout" ||
    (failure.kind === "not-json" && typeof failure.status === "number" && failure.status >= 200 && failure.status < 300));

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
        exam.handInProblem = unsavedHandIn(unsavedForTheLinkOnly());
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
      if (refusal.includes("already submitted") && exam.handInUnanswered) {
        // This window's own hand-in went out and its answer was lost: that hand-in is what the
        // portal holds, so this is its success, with everything a success clears.
        void reportError("exam.submit", "the portal holds the hand-in whose answer was lost on the way back; it counts as handed in");
        outcome = { outcome: "accepted", recordingCheck: null, answerLost: true };
      } else if (refusal.includes("already submitted")) {
        outcome = startedHere ? { outcome: "alreadySubmitted" } : { outcome: "notYetOpen" };
      } else if (refusal.includes("operation not permitted")) {
        // An older portal refuses a late hand-in after every answer was saved; it only counts
        // as handed in when nothing is left unsaved here.
        await settleWrites();
        if (unsavedCount() > 0) {
          exam.handInProblem = unsavedHandIn(false);
          void reportError("exam.submit", `an older server refused the hand-in for lateness with ${unsavedCount()} answer(s) not saved`);
          return null;
        }
        void reportError("arena.submit", "an older server refused the hand-in for lateness; every answer is saved");
        outcome = { outcome: "accepted", oldServerRefusedLate: true };
      } else {
        if (answerLost(failure)) exam.handInUnanswered = true;
        throw failure;
      }
    }
    exam.outcome = outcome;
    if (outcome.outcome === "accepted" || outcome.outcome === "extensionSubmitted") {
      forgetKept(id);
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
      // Not getting through is not a refusal: the room hands in again once the portal answers.
      exam.handInProblem = isNetworkFailure(failure)
        ? OFFLINE_HAND_IN
        : "We could not hand your exam in. Every answer you saved is already with us.";
      void reportError("exam.submit", failure);
    }
    return null;
  } finally {
    exam.submitting = false;
  }
}
