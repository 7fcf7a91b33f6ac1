// The exam window's one store of the exam being sat: the portal's record of the application,
// the core's time window, the answers and their write states, the server clock, the opening
// timer and the hand-in. Answers are never lost: each goes to the outbox on disk before it is
// sent, essays are kept as drafts, and unsent text wins over a reload.
//
// The store is cut in four, each importing only the ones below it: state.ts (the state and what
// is read from it), answers.ts (the portal calls, the writes, the outbox and resending),
// paper.ts (the clock, loading, the opening timer, topics and challenges) and sitting.ts
// (starting and handing in). Screens and tests import this file only.

import { dropWrites } from "./answers";
import { exam, freshStore, opening } from "./state";

export {
  type AftermathSummary, allSubmitted, answeredCount, type AnswerKind, answerKind, application,
  challengeMode, shownAnswer, chosenTopics, currentChallenge, currentQuestion, essayLike, exam, examRecord,
  type ExamStore, extensions, failedCount, type Gate, gateOf, type Generation, handedIn, isChosen,
  isAnswered, isClosed, isEssayExam, markedCount, mayHandIn, mayWrite, OPENING_GRACE_MS, OPENING_RETRY_MS,
  type Outcome, type PaperKind, paperKind, questionNumber, recorderRunsFor, refusalText,
  SignatureChanged, storePendingExtension, storePhase, storeRunningExtension, timing, topicCount,
  topicMode, TYPING_PAUSE_MS, unkeptCount, type WriteState,
} from "./state";
export {
  chooseAnswer, flushAllAnswers, flushAnswer, numberOf, resendingState, restoreKept, retryAnswer,
  retryFailedAnswers, saveEssay, setMark, typeAnswer, unsavedCount, writeAnswer,
} from "./answers";
export {
  adoptServerTiming, armOpeningTimer, checkTimeLeft, chooseChallenge, chooseTopics, confirmOpening,
  generateForChallenge, goToQuestion, initTopics, loadExam, loadGenerations, openingDue,
  openingState, portalAnswers, refreshOnlineCount, refreshWindow, reloadExam, remeasureClock, serverNow,
  serverNowAt, submitChallenge, toggleTopic, visiblePositions,
} from "./paper";
export {
  handIn, handInWaitsForTheLink, OFFLINE_HAND_IN, OFFLINE_UNKEPT_HAND_IN, OFFLINE_UNSAVED_HAND_IN, startExam, startExtraTime, takeBack, UNKEPT_HAND_IN, UNSAVED_HAND_IN,
} from "./sitting";

/** A fresh store for a new page (tests) — the signature goes too. */
export function resetExamStore(): void {
  dropWrites();
  if (opening.timer) clearTimeout(opening.timer);
  Object.assign(opening, { timer: null, inFlight: false, attempts: 0, unconfirmed: false, spreadMs: 0 });
  Object.assign(exam, freshStore());
}
