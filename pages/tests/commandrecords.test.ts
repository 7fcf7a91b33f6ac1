// The fake shell's notification-marks, exam-window, account-deletion and permission answers hold
// to the records the core writes (tests/command_records/golden).
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { FakeShell } from "../src/shell/fake";
import {
  clockOffset, commandAnswerProblems, deletionLocalReport, examWindowAnswer, hostInfo, notifyMarks, permissionItem, versionInfo,
} from "../src/shell/command-records";

const golden = resolve(__dirname, "..", "..", "tests", "command_records", "golden");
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
    };
    // The served content policies live beside them and are the browser harness's, not an answer.
    for (const name of readdirSync(golden).filter((n) => n.endsWith(".json") && n !== "served_policies.json")) {
      expect(commandOf[name], `${name} has no command here`).toBeDefined();
      expect(commandAnswerProblems(commandOf[name], read(name)), name).toEqual([]);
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
  ])("refuse %s", (_what, command, answer, problem) => {
    expect(commandAnswerProblems(command, answer).join("; ")).toContain(problem);
  });

  it("are held by the fake when scripted", async () => {
    const shell = new FakeShell();
    expect(() => shell.handle("notify_marks", { seenAt: 0 })).toThrow("notify_marks.seenAt is number");
    shell.handle("exam_window", () => examWindowAnswer({ closed: true }));
    await expect(shell.invoke("exam_window", {})).resolves.toMatchObject({ closed: true, canStart: true });
  });
});
