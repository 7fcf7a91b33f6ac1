// An application the portal holds as handed in needs nothing more of this computer: its essay
// drafts, unsent answers and will go. The exam room clears them when its hand-in is answered; a
// hand-in whose answer was lost, and whose retry an end of the program cut off, leaves them behind
// for good otherwise (on a shared school computer the essay would stay on the disk). Not while an
// extra time runs or may be started: what is written in it is kept until its own hand-in.

import { call, reportError } from "../../client/call";
import type { ExamRow } from "./model";

// Asked once a page: a clear that fails is tried again at the next launch.
const forgotten = new Set<string>();

export function forgetHandedIn(rows: readonly ExamRow[]): void {
  for (const r of rows) {
    if (!r.submitted || r.running !== null || forgotten.has(r.id)) continue;
    forgotten.add(r.id);
    const applicationId = r.id;
    call("exam_draft_clear", { applicationId }).catch((f) => reportError("exams.draft", f));
    call("exam_outbox_clear_all", { applicationId }).catch((f) => reportError("exams.outbox", f));
    call("exam_will_clear", { applicationId }).catch((f) => reportError("exams.will", f));
  }
}

/** For tests: a fresh page. */
export function resetHandedIn(): void {
  forgotten.clear();
}
