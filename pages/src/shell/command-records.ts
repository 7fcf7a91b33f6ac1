// The answers the core writes from its own records (host, version, clock, session and sign-in,
// settings, update, notification marks, exam window, survey, outbox, wills, account deletion,
// permissions, group-challenge uploads), for the fake shell: builders that start from the core's own texts
// (tests/app/golden, which the C++ record tests compare with the writers) and a
// check that an answer has exactly the keys and value types the core writes. Test-only, like
// ./recording-records: nothing of the packaged pages imports this.

import marks from "../../../tests/app/golden/notify_marks.json";
import marksEmpty from "../../../tests/app/golden/notify_marks_empty.json";
import examWindow from "../../../tests/app/golden/exam_window.json";
import examWindowExtension from "../../../tests/app/golden/exam_window_extension.json";
import deletionLocal from "../../../tests/app/golden/account_deletion_local.json";
import permissionItems from "../../../tests/app/golden/permissions_status.json";
import host from "../../../tests/app/golden/host.json";
import version from "../../../tests/app/golden/app_version.json";
import versionNote from "../../../tests/app/golden/app_version_note.json";
import clock from "../../../tests/app/golden/clock_offset_ms.json";
import signedOut from "../../../tests/app/golden/session_signed_out.json";
import signedIn from "../../../tests/app/golden/session_signed_in.json";
import signInReply from "../../../tests/app/golden/sign_in_reply.json";
import signInResults from "../../../tests/app/golden/sign_in_results.json";
import olympiads from "../../../tests/app/golden/olympiads.json";
import settings from "../../../tests/app/golden/settings.json";
import settingsDark from "../../../tests/app/golden/settings_dark.json";
import storage from "../../../tests/app/golden/settings_storage.json";
import storageUnknownFree from "../../../tests/app/golden/settings_storage_unknown_free.json";
import cleared from "../../../tests/app/golden/settings_clear_finished.json";
import diagnostics from "../../../tests/app/golden/settings_diagnostics.json";
import settingsOpen from "../../../tests/app/golden/settings_open.json";
import updateIdle from "../../../tests/app/golden/update_status_idle.json";
import updateReady from "../../../tests/app/golden/update_status_ready.json";
import surveyMarker from "../../../tests/app/golden/survey_marker.json";
import outboxPending from "../../../tests/app/golden/exam_outbox_pending.json";
import draftTimed from "../../../tests/app/golden/exam_draft_get.json";
import draftUntimed from "../../../tests/app/golden/exam_draft_get_untimed.json";
import willTake from "../../../tests/app/golden/exam_will_take.json";
import willTakeBare from "../../../tests/app/golden/exam_will_take_bare.json";
import willTakeFirst from "../../../tests/app/golden/exam_will_take_first.json";
import forgetLocal from "../../../tests/app/golden/account_deletion_forget_local.json";
import uploadRow from "../../../tests/app/golden/ogc_upload_row.json";
import uploadRows from "../../../tests/app/golden/ogc_upload_rows.json";
import picked from "../../../tests/app/golden/ogc_picked_file.json";
import pickedRefused from "../../../tests/app/golden/ogc_picked_file_refused.json";
import { check, infer, opaque, type Schema } from "./recording-records";

const marksSchema = infer([marks, marksEmpty]);
const itemsSchema = infer([permissionItems]);
// A session's `profile` is the access token's claims and `accountDeletion` the sign-in
// service's object, both as they came.
const sessionSchema = opaque(infer([signedOut, signedIn]), "profile");
const settingsSchema = infer([settings, settingsDark]);
// An upload's `state` is one of many and its failure's service parts come as they came.
const rowSchema = opaque(infer([uploadRow, ...uploadRows], false), "error.details", "error.error");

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
  session: sessionSchema,
  restore: sessionSchema,
  refresh_session: sessionSchema,
  register_student: sessionSchema,
  sign_out: sessionSchema,
  enter_olympiad: sessionSchema,
  sign_in: opaque(infer([signedOut, signedIn, signInReply]), "profile", "accountDeletion"),
  google_sign_in: signInSchema(),
  apple_sign_in: signInSchema(),
  corvantis: infer([olympiads, []]),
  settings_get: settingsSchema,
  settings_set_appearance: settingsSchema,
  settings_set_notifications: settingsSchema,
  settings_set_promotional_notifications: settingsSchema,
  settings_storage: infer([storage, storageUnknownFree]),
  settings_clear_finished: infer([cleared]),
  settings_diagnostics: infer([diagnostics]),
  settings_open: infer([settingsOpen]),
  // null: this build has no updater. The state is one of several, each with the same keys.
  update_status: infer([updateIdle, updateReady, null], false),
  // null: no survey is waiting.
  survey_marker_get: infer([surveyMarker, null]),
  exam_outbox_pending: infer([outboxPending]),
  // null: no draft is kept.
  exam_draft_get: infer([draftTimed, draftUntimed, null]),
  exam_will_take: infer([willTake, willTakeBare, willTakeFirst]),
  account_deletion_forget_local: infer([forgetLocal]),
  ogc_uploads: { kinds: new Set(["array"]), items: rowSchema },
  ogc_upload_start: rowSchema,
  ogc_consent_upload_start: rowSchema,
  ogc_upload_resume: rowSchema,
  // null: the student closed the dialog.
  ogc_pick_file: infer([picked, pickedRefused, null]),
};

function signInSchema(): Schema {
  return opaque(infer(signInResults, "status"), "signedIn:session.profile", "signedIn:accountDeletion");
}

/** Why an answer of one of these commands is not one the core writes ([] when it is, and for
 *  every other command). */
export function commandAnswerProblems(command: string, answer: unknown): string[] {
  const schema = answers[command];
  const problems: string[] = [];
  if (schema) check(schema, answer, command, problems);
  return problems;
}

export const recordCommands = () => Object.keys(answers);

/** The events whose payload the core writes from these records. */
const events: Record<string, Schema> = { "settings:changed": settingsSchema, "ogc:progress": rowSchema };

/** Why an event payload is not one the core writes ([] when it is, and for other events). */
export function commandEventProblems(event: string, payload: unknown): string[] {
  const schema = events[event];
  const problems: string[] = [];
  if (schema) check(schema, payload, event, problems);
  return problems;
}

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

/** A session status: signed out, nothing stored, with the given fields. */
export function sessionStatus(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(signedOut), ...clone(over) };
}

/** One provider sign-in result of the given `status` ("signedIn", "register", …), without the
 *  keys the core leaves out when it has nothing for them; a partial `session` is a status. */
export function signInResult(status: string, over: Record<string, unknown> = {}): Record<string, any> {
  const bare = [...signInResults].reverse().find((r: any) => r.status === status);
  if (!bare) throw new Error(`no sign-in result "${status}"`);
  const result: Record<string, any> = { ...clone(bare), ...clone(over) };
  if (over.session) result.session = sessionStatus(over.session as Record<string, unknown>);
  return result;
}

/** One element of the `corvantis` answer: an olympiad with no brand or name, with the given fields. */
export function olympiadEntry(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(olympiads[1]), ...clone(over) };
}

/** The settings (every default), with the given fields. */
export function settingsAnswer(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(settings), ...clone(over) };
}

/** `settings_storage`, with the given fields. */
export function storageReport(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(storage), ...clone(over) };
}

/** `settings_clear_finished`: how many finished recordings went, and their bytes. */
export function removedReport(removed: number, bytes: number): Record<string, any> {
  return { ...clone(cleared), removed, bytes };
}

/** `settings_diagnostics`, with the given fields. */
export function diagnosticsReport(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(diagnostics), ...clone(over) };
}

/** `settings_open`: the page shows its own Settings screen. */
export function settingsOpenAnswer(): Record<string, any> {
  return clone(settingsOpen);
}

/** `update_status`: nothing to install, version 1.6.8, with the given fields. */
export function updateStatus(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(updateIdle), ...clone(over) };
}

/** `survey_marker_get`: a waiting survey, with the given fields. */
export function surveyMarkerAnswer(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(surveyMarker), ...clone(over) };
}

/** One of the `answers` of `exam_outbox_pending`: an answer without organisation or signature. */
export function pendingAnswer(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(outboxPending.answers[1]), ...clone(over) };
}

/** `exam_outbox_pending`: these kept answers (pendingAnswer), the questions whose kept answer
 *  could not be read back, and those of them an end cut off, with the time of the answer lost
 *  (each of them is to be among the unreadable ones too). */
export function outboxListing(
  answers: Record<string, unknown>[] = [], unreadable: string[] = [], cut: { questionId: string; at: number | null }[] = [],
): Record<string, any> {
  return { answers: clone(answers), unreadable: [...unreadable], cut: clone(cut) };
}

/** `exam_draft_get`: a kept essay draft, with the time the page gave it (null: kept before
 *  drafts carried their time). */
export function essayDraft(text: string, at: number | null): Record<string, unknown> {
  return { ...clone(draftTimed), text, at };
}

/** `exam_will_take`: no earlier will, with the given fields; a partial `prev` is a will. */
export function willTakeover(over: Record<string, unknown> = {}): Record<string, any> {
  const result: Record<string, any> = { ...clone(willTakeFirst), ...clone(over) };
  if (over.prev) result.prev = { ...clone(willTakeBare.prev), ...clone(over.prev) };
  return result;
}

/** `account_deletion_forget_local`: nothing removed, with the given fields. */
export function forgetLocalReport(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(forgetLocal), recordings: 0, drafts: 0, recordingsKept: false, refused: false, ...clone(over) };
}

/** One group-challenge upload row: queued, nothing sent, with the given fields. */
export function uploadRowAnswer(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(uploadRow), ...clone(over) };
}

/** `ogc_pick_file`: an accepted file, with the given fields. */
export function pickedFile(over: Record<string, unknown> = {}): Record<string, any> {
  return { ...clone(picked), ...clone(over) };
}
