import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { surveyMarkerAnswer, sessionStatus, notifyMarks, permissionItem, recorderSnapshot, installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { router, installPermissionRecheck, navigate } from "../src/router";
import { resetPermissionCheck, forgetPermissionCheck, permissionsSatisfied } from "../src/session/permissions";
import {
  boot, dismissDeletionNotice, examInProgress, heldApplicationIds, loadCountry, offerDeletionNotice, resetSession,
  sessionState, signOut,
} from "../src/session/store";
import { onSignOut } from "../src/client/commands";
import { DELETION_NOTICES_KEY, RECORDING_OUTCOMES_KEY } from "../src/session/storage";
import { notifyState } from "../src/notify/notifications";

let shell: FakeShell;
const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};
const granted = [permissionItem(), permissionItem({ id: "notifications", required: false, state: "denied" })];
const denied = [permissionItem({ state: "denied", action: "openSettings" })];
const signedIn = (more: Record<string, unknown> = {}) => sessionStatus({
  signedIn: true, svoUserId: "u1", brand: "fonmarra", lastOlympiad: "fonmarra", profile: { firstName: "Ana" }, ...more,
});

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  shell = installFakeShell({
    handlers: {
      permissions_status: granted,
      recording_drain_abandoned: 0,
      survey_marker_get: null,
      api: {},
      notify_marks: notifyMarks(),
      notify_start: null,
      exam_window_open: false,
      recording_state: recorderSnapshot(),
    },
  });
  resetPermissionCheck();
  resetSession();
  await router.replace({ name: "settings" });
  shell.calls.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

const here = () => router.currentRoute.value.name;

describe("boot", () => {
  it("lands on permissions while a required permission is missing", async () => {
    shell.handle("permissions_status", denied);
    await boot();
    expect(here()).toBe("permissions");
    expect(sessionState.opening).toBe(false);
    expect(shell.callsOf("restore")).toHaveLength(0);
  });

  it("offline with a stored credential: restoring, with a retry and the offline sentence", async () => {
    shell.fail("restore", { kind: "offline", message: "down", retryable: true });
    shell.handle("session", sessionStatus({ signedIn: false, hasStoredCredential: true }));
    await boot();
    expect(here()).toBe("restoring");
    expect(sessionState).toMatchObject({ retry: true, problem: "You are offline.", opening: false });
    expect(shell.reports.map((r) => r.scope)).toContain("boot.restore");
  });

  it.each(["unreachable", "interrupted", "timeout", "untrusted"])(
    "%s with a stored credential: restoring, with a retry and the core's own sentence",
    async (kind) => {
      shell.fail("restore", { kind, message: `not through (${kind})`, retryable: kind !== "untrusted" });
      shell.handle("session", sessionStatus({ signedIn: false, hasStoredCredential: true }));
      await boot();
      expect(here()).toBe("restoring");
      expect(sessionState).toMatchObject({ retry: true, problem: `not through (${kind})`, opening: false });
    },
  );

  it("offline without a stored credential goes to sign-in", async () => {
    shell.fail("restore", { kind: "offline", message: "down", retryable: true });
    shell.handle("session", sessionStatus({ signedIn: false, hasStoredCredential: false }));
    await boot();
    expect(here()).toBe("signin");
    expect(sessionState.retry).toBe(false);
  });

  it("nothing stored: sign-in with no problem, and the abandoned recordings are swept", async () => {
    shell.fail("restore", { kind: "no-session", message: "Sign in.", retryable: false });
    shell.handle("session", sessionStatus({ signedIn: false }));
    await boot();
    await flush();
    expect(here()).toBe("signin");
    expect(sessionState.problem).toBeNull();
    expect(shell.callsOf("recording_drain_abandoned")).toHaveLength(1);
  });

  it("a core sentence from restore is the problem, and a failing session leaves no view", async () => {
    shell.fail("restore", "The credential store is locked.");
    shell.fail("session", "also broken");
    await boot();
    expect(here()).toBe("signin");
    expect(sessionState.problem).toBe("The credential store is locked.");
    expect(sessionState.view).toBeNull();
  });

  it("a profile that needs its state lands on choose-state before the picker", async () => {
    shell.handle("restore", signedIn({ profile: { subdivisionRequired: true } }));
    await boot();
    expect(here()).toBe("choose-state");
    expect(shell.callsOf("enter_olympiad")).toHaveLength(0);
  });

  it("no last olympiad: the picker, then the sweep and the survey repair", async () => {
    shell.handle("restore", signedIn({ lastOlympiad: null }));
    await boot();
    await flush();
    expect(here()).toBe("picker");
    expect(shell.callsOf("recording_drain_abandoned")).toHaveLength(1);
  });

  it("enters the last olympiad and lands on exams", async () => {
    shell.handle("restore", signedIn());
    shell.handle("enter_olympiad", (a: Record<string, unknown>) => signedIn({ organization: a.organization, brand: "brevolt" }));
    shell.handle("api", { country: { code: "DE", tz: "Europe/Berlin" }, subdivision: null });
    await boot();
    await flush();
    expect(here()).toBe("exams");
    expect(shell.callsOf("enter_olympiad")[0].args).toEqual({ organization: "fonmarra" });
    expect(sessionState.view?.brand).toBe("brevolt");
    expect(sessionState.country).toEqual({ code: "DE", tz: "Europe/Berlin" });
    expect(shell.callsOf("notify_start")).toHaveLength(1);
    expect(shell.callsOf("recording_drain_abandoned")).toHaveLength(1);
  });

  it("a failed entry lands on the picker with its sentence", async () => {
    shell.handle("restore", signedIn());
    shell.fail("enter_olympiad", { kind: "server", message: "x", retryable: false, serverMessage: "Olympiad closed" });
    await boot();
    expect(here()).toBe("picker");
    expect(sessionState.problem).toBe("Olympiad closed");
    expect(shell.reports.map((r) => r.scope)).toContain("boot.enter");
  });
});

describe("the permission gate", () => {
  it("sends a desk route to permissions with the path asked for; settings and exam routes pass", async () => {
    shell.handle("permissions_status", denied);
    await navigate({ name: "results" });
    expect(router.currentRoute.value.fullPath).toBe("/permissions?back=/results");
    await navigate({ name: "room" });
    expect(here()).toBe("room");
    await navigate({ name: "settings" });
    expect(here()).toBe("settings");
  });

  it("asks once within 2000 ms, shares a running check, and asks again after a focus", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    await Promise.all([permissionsSatisfied(), permissionsSatisfied()]);
    expect(shell.callsOf("permissions_status")).toHaveLength(1);
    await navigate({ name: "results" });
    await navigate({ name: "calendar" });
    expect(shell.callsOf("permissions_status")).toHaveLength(1);
    vi.setSystemTime(Date.now() + 2001);
    await navigate({ name: "devices" });
    expect(shell.callsOf("permissions_status")).toHaveLength(2);
    await installPermissionRecheck();
    shell.handle("permissions_status", denied);
    shell.emit("app:focused", null, "main");
    await flush();
    expect(shell.callsOf("permissions_status")).toHaveLength(3);
    expect(router.currentRoute.value.fullPath).toBe("/permissions?back=/devices");
  });

  it("a forget while a check runs keeps its answer from being kept", async () => {
    shell.hold("permissions_status");
    const first = permissionsSatisfied();
    forgetPermissionCheck();
    shell.release("permissions_status");
    await first;
    await permissionsSatisfied();
    expect(shell.callsOf("permissions_status")).toHaveLength(2);
  });

  it("once nothing is required it never asks again; a failed check answers false", async () => {
    shell.fail("permissions_status", "probe failed");
    expect(await permissionsSatisfied()).toBe(false);
    forgetPermissionCheck();
    shell.handle("permissions_status", [permissionItem({ required: false, state: "denied", action: "openSettings" })]);
    expect(await permissionsSatisfied()).toBe(true);
    forgetPermissionCheck();
    expect(await permissionsSatisfied()).toBe(true);
    expect(shell.callsOf("permissions_status")).toHaveLength(2);
  });

  it("outside the shell every route passes", async () => {
    removeFakeShell();
    expect(await permissionsSatisfied()).toBe(true);
  });
});

describe("deletion notices", () => {
  const cancelled = (at: string) => ({ status: "cancelled", cancelledAt: at, message: "" });

  it("offers a notice once per cancellation and stores the acknowledgement", async () => {
    sessionState.view = signedIn() as never;
    offerDeletionNotice(cancelled("2026-01-01"));
    expect(sessionState.deletionNotice).toEqual({
      status: "cancelled", cancelledAt: "2026-01-01", message: "Your account deletion was cancelled",
    });
    await dismissDeletionNotice();
    expect(sessionState.deletionNotice).toBeNull();
    expect(JSON.parse(localStorage.getItem(DELETION_NOTICES_KEY)!)).toEqual({ u1: "2026-01-01" });
    expect(shell.callsOf("api")[0].args).toMatchObject({
      target: "svo", method: "POST", path: "/api/user/my/account-deletion/notice/ack", body: { cancelledAt: "2026-01-01" },
    });
    offerDeletionNotice(cancelled("2026-01-01"));
    expect(sessionState.deletionNotice).toBeNull();
    offerDeletionNotice(cancelled("2026-02-02"));
    expect(sessionState.deletionNotice?.cancelledAt).toBe("2026-02-02");
    offerDeletionNotice({ status: "scheduled", cancelledAt: "x" });
    expect(sessionState.deletionNotice?.cancelledAt).toBe("2026-02-02");
  });

  it("keeps at most 50 users, dropping the oldest", async () => {
    const stored: Record<string, string> = {};
    for (let i = 0; i < 50; i++) stored[`user-${i}`] = "t";
    localStorage.setItem(DELETION_NOTICES_KEY, JSON.stringify(stored));
    sessionState.view = signedIn({ svoUserId: "user-new" }) as never;
    offerDeletionNotice(cancelled("t2"));
    await dismissDeletionNotice();
    const kept = Object.keys(JSON.parse(localStorage.getItem(DELETION_NOTICES_KEY)!));
    expect(kept).toHaveLength(50);
    expect(kept).not.toContain("user-0");
    expect(kept.at(-1)).toBe("user-new");
  });

  it("a failed acknowledgement is logged and the notice stays dismissed", async () => {
    sessionState.view = signedIn() as never;
    shell.fail("api", { kind: "offline", message: "", retryable: true });
    offerDeletionNotice(cancelled("a"));
    await dismissDeletionNotice();
    expect(sessionState.deletionNotice).toBeNull();
    expect(shell.reports.map((r) => r.scope)).toContain("deletion.ack");
  });

  it("loadCountry takes the first time zone given and offers the deletion notice", async () => {
    sessionState.view = signedIn() as never;
    shell.handle("api", {
      timeZone: " ", country: { code: "US", tz: "America/New_York" }, subdivision: { code: "CA", tz: "America/Los_Angeles" },
      accountDeletion: cancelled("c1"),
    });
    await loadCountry();
    expect(sessionState.country).toEqual({ code: "US", tz: "America/Los_Angeles" });
    expect(sessionState.deletionNotice?.cancelledAt).toBe("c1");
  });
});

describe("sign-out and the exam", () => {
  it("finishes a running recording, signs out, runs every hook and lands on sign-in", async () => {
    shell.handle("recording_state", recorderSnapshot({ slots: [{ id: "cam-1", state: { state: "draining" } }] }));
    shell.handle("recording_finish", {});
    shell.handle("close_exam_window", true);
    shell.handle("sign_out", sessionStatus({ signedIn: false }));
    notifyState.unread = 3;
    const ran: string[] = [];
    onSignOut(() => {
      ran.push("first");
      throw new Error("hook broke");
    });
    onSignOut(() => ran.push("second"));
    sessionState.country = { code: "DE" };
    await signOut();
    expect(shell.callsOf("recording_finish")[0].args).toEqual({ kind: "teardown" });
    expect(shell.callsOf("sign_out")[0].args).toEqual({ localOnly: false });
    expect(ran).toEqual(["first", "second"]);
    expect(shell.reports.map((r) => r.scope)).toContain("signout.hook");
    expect(notifyState.unread).toBe(0);
    expect(sessionState.country).toBeNull();
    expect(sessionState.view).toEqual(sessionStatus({ signedIn: false }));
    expect(here()).toBe("signin");
  });

  it.each([
    [true, [], true],
    [false, [{ state: { state: "recording" } }], true],
    [false, [{ state: { state: "failed", message: "x" } }], false],
  ])("examInProgress with an open window %s and slots %j is %s", async (open, slots, want) => {
    shell.handle("exam_window_open", open).handle("recording_state", recorderSnapshot({ slots }));
    expect(await examInProgress()).toBe(want);
  });

  it("examInProgress is false when the core cannot say", async () => {
    shell.fail("exam_window_open", "x");
    expect(await examInProgress()).toBe(false);
  });

  it("heldApplicationIds joins the recording outcomes and the pending survey", async () => {
    localStorage.setItem(RECORDING_OUTCOMES_KEY, JSON.stringify({ a1: {}, a2: {} }));
    shell.handle("survey_marker_get", surveyMarkerAnswer({ applicationId: "a3" }));
    expect((await heldApplicationIds()).sort()).toEqual(["a1", "a2", "a3"]);
    localStorage.setItem(RECORDING_OUTCOMES_KEY, "not json");
    shell.fail("survey_marker_get", "no config directory");
    expect(await heldApplicationIds()).toEqual([]);
    expect(shell.reports.map((r) => r.scope)).toContain("deletion.survey");
  });
});
