// An application the portal holds as handed in needs nothing more of this computer: its essay
// drafts, unsent answers and will go. The exam room clears them when its hand-in is answered; a
// hand-in whose answer was lost, and whose retry an end of the program cut off, leaves them behind
// for good otherwise (on a shared school computer the essay would stay on the disk). Not while an
// extra time runs or may be started: what is written in it is kept until its own hand-in.

import { call, reportError } from "../../client/call";
import type { ExamRow } from "./model";

// Asked once a page: a clear that fails is tried again at the next launch.
const forgotten = new Set<string>();
// Each application is judged as the portal's list gave it, at the moment it came: the rows are
// worked out again at every tick, over a list that stays while the portal does not answer, and an
// extra time it showed open to start may be under way in the exam window when its entry window
// passes (what is written in it then is on this computer only). A list that comes later is judged
// again.
let judged = new WeakSet<object>();

export function forgetHandedIn(rows: readonly ExamRow[]): void {
  for (const r of rows) {
    if (judged.has(r.app)) continue;
    judged.add(r.app);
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
  judged = new WeakSet();
}
