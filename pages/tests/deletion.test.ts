import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  deletionErrorText, deletionFailureKind, deletionProgress, readDeletionInfo, reauthPlan, setInFlight, settleDeletion, watchStuck,
  STUCK_MS,
} from "../src/screens/account/deletion";
import { formatPurgeDate } from "../src/screens/signin/texts";
import { forgetLocalReport, removedReport, sessionStatus, recorderSnapshot, installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { sessionState } from "../src/session/store";

const server = (status: number, more: Record<string, unknown> = {}) => ({ kind: "server", message: "x", retryable: false, status, ...more });

describe("deletion rules", () => {
  it.each([
    [new Error("boom"), "flow"],
    [{ kind: "no-session", message: "x", retryable: false }, "signed-out"],
    [server(401, { code: "REAUTH_EXPIRED" }), "reauth"],
    [server(409, { code: "RECORDING_UPLOAD_PENDING" }), "blocked"],
    [server(409, { code: "ACCOUNT_DELETION_SCHEDULED" }), "signed-out"],
    [server(400), "reauth"],
    [server(500), "flow"],
  ])("%o is a %s failure", (failure, kind) => expect(deletionFailureKind(failure)).toBe(kind));

  it.each([
    [{ kind: "offline", message: "x", retryable: true }, "You're offline. Connect to the internet and try again."],
    ["boom", "Something went wrong and your account was not deleted. Please try again."],
    [server(404), "Account deletion is not available right now. Please try again later."],
    [server(422, { serverMessage: "Wrong code" }), "Wrong code"],
  ])("%o reads %j", (failure, text) => expect(deletionErrorText(failure)).toBe(text));

  it("reads the status defensively; the Apple note follows linked providers only", () => {
    const info = readDeletionInfo({ status: "weird", linkedProviders: ["apple", "x", "password"], reauth: { methods: ["apple", "sms", "email-code"] },
      notice: { status: "cancelled", cancelledAt: "2026-01-01" } });
    expect(info).toMatchObject({ status: "none", graceDays: 30, linkedProviders: ["password", "apple"], methods: ["apple", "email-code"], maskedEmail: null });
    expect(info.notice?.message).toBe("Your account deletion was cancelled");
    expect(formatPurgeDate("2026-03-05")).toBe("5 March 2026");
  });

  it.each([
    [["password", "google"], { google: true, apple: true }, { providers: ["google"], code: false, primary: "password" }],
    [["apple", "google", "email-code"], { google: true, apple: false }, { providers: ["google"], code: true, primary: "google" }],
    [["apple", "email-code"], { google: true, apple: false }, { providers: [], code: true, primary: "email-code" }],
    [[], { google: true, apple: true }, { providers: [], code: false, primary: null }],
  ] as const)("methods %j on a desktop offering %o", (methods, available, plan) =>
    expect(reauthPlan(methods as never, available)).toEqual(plan),
  );

  it("uploads losing a part every nine minutes never count as stuck; standing still for ten minutes does", () => {
    deletionProgress.stuck = null;
    let t = 0;
    for (let parts = 20; parts > 10; parts--, t += 9 * 60_000) expect(watchStuck(2, parts, t)).toBe(false);
    const last = t - 9 * 60_000; // the last part went then
    expect(watchStuck(2, 11, last + STUCK_MS - 1)).toBe(false);
    expect(watchStuck(2, 11, last + STUCK_MS)).toBe(true);
    expect(watchStuck(0, 0, last + STUCK_MS)).toBe(false);
    expect(deletionProgress.stuck).toBeNull();
  });
});

describe("settling a request whose outcome is unknown", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.handle("account_deletion_forget_local", forgetLocalReport()).handle("settings_clear_finished", removedReport(0, 0)).handle("survey_marker_get", null);
    shell.handle("sign_out", sessionStatus({ signedIn: false })).handle("exam_window_open", false).handle("recording_state", recorderSnapshot());
    sessionState.view = { signedIn: true, svoUserId: "u1" } as never;
  });
  afterEach(() => {
    setInFlight(null);
    removeFakeShell();
  });

  it.each([
    [{ status: "none" }, null, "none", 0],
    [null, { kind: "no-session", message: "x", retryable: false }, "done", 1],
    [null, { kind: "offline", message: "x", retryable: true }, "unknown", 0],
  ])("a status %o / failure %o settles %s", async (answer, failure, outcome, signOuts) => {
    if (failure) shell.fail("account_deletion_status", failure);
    else shell.handle("account_deletion_status", answer);
    const record = { report: { ownApplications: ["a1"], accountApplications: [], pendingStretches: 0, pendingParts: 0, finishing: false }, purgeDate: "2026-03-05", maskedEmail: "a***" };
    setInFlight(record);
    expect(await settleDeletion(record)).toBe(outcome);
    expect(shell.callsOf("sign_out")).toHaveLength(signOuts);
    if (outcome === "done") expect(sessionState.deletionDone).toEqual({ purgeDate: "2026-03-05", emailSentTo: "a***" });
  });
});
