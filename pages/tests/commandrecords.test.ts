// The fake shell's answers of the commands the core writes from a record hold to those records
// (tests/app/golden).
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { FakeShell } from "../src/shell/fake";
import {
  clockOffset, commandAnswerProblems, commandEventProblems, deletionLocalReport, diagnosticsReport, essayDraft, examWindowAnswer,
  forgetLocalReport, hostInfo, notifyMarks, olympiadEntry, outboxListing, pendingAnswer, permissionItem, pickedFile, removedReport,
  sessionStatus, settingsAnswer, settingsOpenAnswer, signInResult, storageReport, surveyMarkerAnswer, updateStatus,
  uploadRowAnswer, versionInfo, willTakeover,
} from "../src/shell/command-records";

const golden = resolve(__dirname, "..", "..", "tests", "app", "golden");
const read = (name: string) => JSON.parse(readFileSync(join(golden, name), "utf8"));

describe("the command records of the fake shell", () => {
  it("take every golden file as what its command answers", () => {
    const commandOf: Record<string, string> = {
      "notify_marks.json": "notify_marks",
      "notify_marks_empty.json": "notify_mark_seen",
      "exam_window.json": "exam_window",
      "exam_window_extension.json": "exam_window",
      "account_deletion_local.json": "account_deletion_local",
      "permissions_status.json": "permissions_status",
      "host.json": "host",
      "app_version.json": "app_version",
      "app_version_note.json": "app_version",
      "clock_offset_ms.json": "clock_offset_ms",
      "session_signed_out.json": "session",
      "session_signed_in.json": "restore",
      "sign_in_reply.json": "sign_in",
      "olympiads.json": "corvantis",
      "settings.json": "settings_get",
      "settings_dark.json": "settings_set_appearance",
      "settings_storage.json": "settings_storage",
      "settings_storage_unknown_free.json": "settings_storage",
      "settings_clear_finished.json": "settings_clear_finished",
      "settings_diagnostics.json": "settings_diagnostics",
      "settings_open.json": "settings_open",
      "update_status_idle.json": "update_status",
      "update_status_ready.json": "update_status",
      "survey_marker.json": "survey_marker_get",
      "exam_outbox_pending.json": "exam_outbox_pending",
      "exam_draft_get.json": "exam_draft_get",
      "exam_draft_get_untimed.json": "exam_draft_get",
      "exam_will_take.json": "exam_will_take",
      "exam_will_take_bare.json": "exam_will_take",
      "exam_will_take_first.json": "exam_will_take",
      "account_deletion_forget_local.json": "account_deletion_forget_local",
      "ogc_upload_row.json": "ogc_upload_start",
      "ogc_upload_rows.json": "ogc_uploads",
      "ogc_picked_file.json": "ogc_pick_file",
      "ogc_picked_file_refused.json": "ogc_pick_file",
      // each element is one answer
      "sign_in_results.json": "google_sign_in",
    };
    const oneEach = new Set(["sign_in_results.json"]);
    // The served content policies live beside them and are the browser harness's, not an answer.
    for (const name of readdirSync(golden).filter((n) => n.endsWith(".json") && n !== "served_policies.json")) {
      expect(commandOf[name], `${name} has no command here`).toBeDefined();
      for (const answer of oneEach.has(name) ? read(name) : [read(name)]) {
        expect(commandAnswerProblems(commandOf[name], answer), name).toEqual([]);
      }
    }
    for (const item of read("permissions_status.json")) expect(commandAnswerProblems("permissions_request", item)).toEqual([]);
  });

  it("builders give what the core writes", () => {
    for (const [command, answer] of [
      ["notify_marks", notifyMarks({ seenAt: "2026-01-02T00:00:00Z" })],
      ["exam_window", examWindowAnswer({ canStart: false, awaitingOpen: true, extraMinutes: 10, extraEndsAt: 1 })],
      ["account_deletion_local", deletionLocalReport({ pendingStretches: 2 })],
      ["permissions_status", [permissionItem(), permissionItem({ id: "screen", state: "denied", action: "openSettings" })]],
      ["permissions_request", permissionItem({ state: "undetermined", action: "request" })],
      ["host", hostInfo("macos")],
      ["app_version", versionInfo({ version: "2.0.0" })],
      ["clock_offset_ms", clockOffset(-5, false)],
      ["session", sessionStatus({ signedIn: true, svoUserId: "u2", profile: { userType: "student", grade: "8" } })],
      ["sign_in", { ...sessionStatus({ signedIn: true }), accountDeletion: { status: "scheduled", purgeDate: "2026-03-05" } }],
      ["google_sign_in", signInResult("signedIn", { session: { signedIn: true, profile: {} }, notices: ["n"] })],
      ["apple_sign_in", signInResult("existingAccount", { signInOptions: ["google"] })],
      ["apple_sign_in", signInResult("cancelled")],
      ["corvantis", [olympiadEntry({ brand: "brevolt", name: "Brevolt" })]],
      ["settings_set_notifications", settingsAnswer({ notifications: false })],
      ["settings_storage", storageReport({ freeBytes: null })],
      ["settings_clear_finished", removedReport(1, 10)],
      ["settings_diagnostics", diagnosticsReport({ logRead: false })],
      ["settings_open", settingsOpenAnswer()],
      ["update_status", updateStatus({ state: "downloading", totalBytes: null })],
      ["update_status", null],
      ["survey_marker_get", surveyMarkerAnswer({ answers: [] })],
      ["survey_marker_get", null],
      ["exam_outbox_pending", outboxListing([pendingAnswer({ signature: "s" })], ["q3"])],
      ["exam_outbox_pending", outboxListing()],
      ["exam_outbox_pending", outboxListing([], ["q3", "q4"], [{ questionId: "q3", at: 5 }, { questionId: "q4", at: null }])],
      ["exam_draft_get", essayDraft("an essay", 5)],
      ["exam_draft_get", essayDraft("an essay kept before drafts carried their time", null)],
      ["exam_draft_get", null],
      ["exam_will_take", willTakeover({ prev: { q: 4, exitReason: "closed" }, windowGen: 2 })],
      ["account_deletion_forget_local", forgetLocalReport({ recordings: 1 })],
      ["ogc_uploads", [uploadRowAnswer({ state: "uploading", waiting: "offline" })]],
      ["ogc_upload_resume", uploadRowAnswer({ state: "failed", error: { kind: "api", error: { kind: "offline", message: "x" } } })],
      ["ogc_pick_file", pickedFile({ handle: null })],
      ["ogc_pick_file", null],
    ] as const) {
      expect(commandAnswerProblems(command, answer), command).toEqual([]);
    }
  });

  it.each([
    ["a number where the core writes a date text", "notify_marks", { ...notifyMarks(), seenAt: 0 }, "notify_marks.seenAt is number"],
    ["marks without their keys", "notify_mark_seen", { seenAt: "2026-01-01T00:00:00Z" }, "notify_mark_seen.raisedId is missing"],
    ["a partial window", "exam_window", { opensAt: 1, closesAt: 2, canStart: true }, "exam_window.examEndsAt is missing"],
    ["a text where the core writes a time", "exam_window", examWindowAnswer({ opensAt: "2026-03-14T10:00:00Z" }), "exam_window.opensAt is string"],
    ["a deletion report without its stranded stretches", "account_deletion_local",
      { ownApplications: [], accountApplications: [], pendingStretches: 0, pendingParts: 0, finishing: false }, "account_deletion_local.strandedStretches is missing"],
    ["a row without its texts", "permissions_status", [{ id: "camera", required: true, state: "granted", action: "none" }], "permissions_status[0].title is missing"],
    ["a state the core has not", "permissions_status", [permissionItem({ state: "prompt" })], "permissions_status[0].state is \"prompt\""],
    ["a list for one row", "permissions_request", [permissionItem()], "permissions_request is array"],
    ["an offset as text", "clock_offset_ms", { offsetMs: "0", synced: true }, "clock_offset_ms.offsetMs is string"],
    ["a version without the build's own", "app_version", { name: "Corvantis", version: "1.6.8" }, "app_version.clientId is missing"],
    ["a status without what the core always writes", "session", { signedIn: false }, "session.svoUserId is missing"],
    ["a status with the sign-in's deletion object", "restore", { ...sessionStatus(), accountDeletion: {} }, "restore.accountDeletion is never written"],
    ["no status where the core renews or fails", "refresh_session", null, "refresh_session is null"],
    ["a provider result the core has not", "google_sign_in", { status: "pending" }, "google_sign_in.status is \"pending\""],
    ["a sign-in option that is no text", "apple_sign_in", signInResult("existingAccount", { signInOptions: ["password", 3] }), "apple_sign_in.signInOptions[1] is number"],
    ["settings without their lists", "settings_get", { appearance: "system", notifications: true }, "settings_get.promotionalAccounts is missing"],
    ["an update status with only its state", "update_status", { state: "idle", currentVersion: "1.6.8" }, "update_status.downloadedBytes is missing"],
    ["a settings answer that is nothing", "settings_open", {}, "settings_open.window is missing"],
    ["no report where the core removes and counts", "account_deletion_forget_local", null, "account_deletion_forget_local is null"],
    ["a consent upload without a step text", "ogc_consent_upload_start", uploadRowAnswer({ consent: true, stepId: null }), "ogc_consent_upload_start.stepId is null"],
    ["a draft as the bare text it once was", "exam_draft_get", "an essay", "exam_draft_get is string"],
    ["a listing without the answers an end cut off", "exam_outbox_pending", { answers: [], unreadable: [] }, "exam_outbox_pending.cut is missing"],
    ["a take-over without its window generation", "exam_will_take", { prev: null, launchId: "L" }, "exam_will_take.windowGen is missing"],
  ])("refuse %s", (_what, command, answer, problem) => {
    expect(commandAnswerProblems(command, answer).join("; ")).toContain(problem);
  });

  it.each([
    ["settings:changed", settingsAnswer({ appearance: "dark" }), []],
    ["settings:changed", { appearance: "dark" }, ["settings:changed.notifications is missing; the core always writes it",
      "settings:changed.promotionalAccounts is missing; the core always writes it"]],
    ["ogc:progress", uploadRowAnswer({ state: "done" }), []],
    ["ogc:progress", { ...uploadRowAnswer(), percent: 5 }, ["ogc:progress.percent is never written by the core"]],
  ])("check the %s payload %j", (event, payload, problems) => {
    expect(commandEventProblems(event, payload)).toEqual(problems);
  });

  it("are held by the fake when scripted", async () => {
    const shell = new FakeShell();
    expect(() => shell.handle("notify_marks", { seenAt: 0 })).toThrow("notify_marks.seenAt is number");
    shell.handle("exam_window", () => examWindowAnswer({ closed: true }));
    await expect(shell.invoke("exam_window", {})).resolves.toMatchObject({ closed: true, canStart: true });
    expect(() => shell.emit("settings:changed", { appearance: "dark" })).toThrow("settings:changed.notifications is missing");
  });
});
