// The answers of the host, version, clock, notification-marks, exam-window, account-deletion and
// permission commands as the core writes them, for the fake shell: builders that start from the core's own texts
// (tests/command_records/golden, which the C++ record tests compare with the writers) and a
// check that an answer has exactly the keys and value types the core writes. Test-only, like
// ./recording-records: nothing of the packaged pages imports this.

import marks from "../../../tests/command_records/golden/notify_marks.json";
import marksEmpty from "../../../tests/command_records/golden/notify_marks_empty.json";
import examWindow from "../../../tests/command_records/golden/exam_window.json";
import examWindowExtension from "../../../tests/command_records/golden/exam_window_extension.json";
import deletionLocal from "../../../tests/command_records/golden/account_deletion_local.json";
import permissionItems from "../../../tests/command_records/golden/permissions_status.json";
import host from "../../../tests/command_records/golden/host.json";
import version from "../../../tests/command_records/golden/app_version.json";
import versionNote from "../../../tests/command_records/golden/app_version_note.json";
import clock from "../../../tests/command_records/golden/clock_offset_ms.json";
import { check, infer, type Schema } from "./recording-records";

const marksSchema = infer([marks, marksEmpty]);
const itemsSchema = infer([permissionItems]);

/** The schema of each command's answer. */
const answers: Record<string, Schema> = {
  host: infer([host]),
  app_version: infer([version, versionNote]),
  clock_offset_ms: infer([clock]),
  notify_marks: marksSchema,
  notify_mark_seen: marksSchema,
  exam_window: infer([examWindow, examWindowExtension]),
  account_deletion_local: infer([deletionLocal]),
  permissions_status: itemsSchema,
  permissions_request: itemsSchema.items!,
};

/** Why an answer of one of these commands is not one the core writes ([] when it is, and for
 *  every other command). */
export function commandAnswerProblems(command: string, answer: unknown): string[] {
  const schema = answers[command];
  const problems: string[] = [];
  if (schema) check(schema, answer, command, problems);
  return problems;
}

export const recordCommands = () => Object.keys(answers);

// ---- builders: the core's texts with the parts a test sets ----

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));

/** `host`: this computer's platform ("linux", "windows", "macos"). */
export function hostInfo(platform: string): Record<string, any> {
  return { ...clone(host), platform };
}

/** `app_version`: the version this build reports, without the local-fake build's note. */
export function versionInfo(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(version), ...clone(over) };
}

/** `clock_offset_ms`: the services' clock against this computer's. */
export function clockOffset(offsetMs: number, synced: boolean): Record<string, any> {
  return { ...clone(clock), offsetMs, synced };
}

/** `notify_marks`: nothing marked yet, with the given marks (date texts, as the core keeps them). */
export function notifyMarks(over: Partial<typeof marks> = {}): Record<string, any> {
  return { ...clone(marksEmpty), ...clone(over) };
}

/** `exam_window`: an exam open now that may be started, written and handed in, no extra time,
 *  with the given fields. */
export function examWindowAnswer(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(examWindow), ...clone(over) };
}

/** `account_deletion_local`: nothing of the account left on this computer, with the given fields. */
export function deletionLocalReport(over: Record<string, unknown> = {}): Record<string, any> {
  return {
    ...clone(deletionLocal),
    ownApplications: [], accountApplications: [], pendingStretches: 0, pendingParts: 0, strandedStretches: 0,
    finishing: false, unchecked: [], ...clone(over),
  };
}

/** One row of `permissions_status`: the camera, required and granted, with the given fields. */
export function permissionItem(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(permissionItems[0]), ...clone(over) };
}
