import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import {
  consentCard, consentHeld, consentStore, cooldownMinutes, guardianEmailProblem, loadConsent, promoShown, readConsent,
  requestConsent, resetConsentStore, setConsentOwner, teacherRequest, PROMO_KEY_PREFIX,
} from "../src/screens/desk/cards";
import { deviceRows, gradeChangeBlockText, providerStatus, readMethods, upwardGrades } from "../src/screens/account/account";
import { uploadTotals, recorderSnapshot, installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";
import type { CommandName } from "../src/shell/commands.gen";

const NOW = Date.UTC(2026, 4, 1, 12, 0, 0);
const status = (over: Record<string, unknown> = {}) => readConsent({ enabled: true, prompt: "card", state: "missing", ...over });

describe("the consent status", () => {
  it("reads defensively and refuses an answer without a state", () => {
    expect(readConsent({ state: "weird", enabled: "yes", prompt: "banner", guardianEmail: "", lastResult: "other" })).toEqual({
      enabled: false, state: "not_required", required: false, prompt: "none", askable: false,
    });
    expect(() => readConsent({ enabled: true })).toThrow();
    try {
      readConsent(null);
    } catch (failure) {
      expect(failure).toEqual({ kind: "client", message: "Something went wrong.", retryable: false });
    }
  });

  it.each([
    [20 * 60_000, 0],
    [14 * 60_000 + 10_000, 15],
    [30_000, 1],
    [-1000, 0],
  ])("a resend %s ms ahead gives a cooldown of %s min", (ahead, minutes) => {
    expect(cooldownMinutes(status({ resendAvailableAt: new Date(NOW + ahead).toISOString() }), NOW)).toBe(minutes);
  });

  it("words the pending card with and without a date, and shows nothing when held", () => {
    expect(consentCard(status({ state: "pending", guardianEmail: "mum@x.test", lastSentAt: "2026-04-03T10:00:00Z" }), false, false)?.body)
      .toBe("We emailed a link to mum@x.test on 3 Apr 2026. Ask them to open it and choose Confirm.");
    expect(consentCard(status({ state: "pending", guardianEmail: "mum@x.test" }), false, false)?.body)
      .toBe("We emailed a link to mum@x.test. Ask them to open it and choose Confirm.");
    expect(consentCard(status({ lastResult: "wrong_address" }), false, false)?.body).toContain("says they are not your parent");
    expect(consentCard(status(), false, true)).toBeNull();
    expect(consentCard(status(), true, false)).toBeNull();
    expect(consentCard(status({ state: "confirmed" }), false, false)).toBeNull();
  });

  it.each([
    ["", "Enter your parent or guardian's email."],
    ["   ", "Enter your parent or guardian's email."],
    ["mum@x", "Enter a valid email address."],
    ["m um@x.test", "Enter a valid email address."],
    [`${"a".repeat(250)}@x.io`, "Enter a valid email address."],
    [" mum@x.test ", null],
  ])("the address %j", (typed, problem) => expect(guardianEmailProblem(typed)).toBe(problem));
});

describe("the consent store", () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetConsentStore();
    shell = installFakeShell();
  });
  afterEach(() => removeFakeShell());

  it("a late read from before a request never replaces what the request answered", async () => {
    setConsentOwner("u1");
    let release: () => void = () => {};
    shell.handle("api", (a: Record<string, any>) =>
      a.method === "GET"
        ? new Promise((go) => (release = () => go({ enabled: true, prompt: "card", state: "missing" })))
        : { enabled: true, prompt: "card", state: "pending", guardianEmail: "mum@x.test" },
    );
    const read = loadConsent();
    await requestConsent("mum@x.test");
    release();
    await read;
    expect(consentStore.status?.state).toBe("pending");
  });

  it("a new owner starts empty", async () => {
    setConsentOwner("u1");
    consentStore.dismissedHere = true;
    shell.handle("api", { enabled: true, prompt: "card", state: "missing" });
    await loadConsent();
    setConsentOwner("u2");
    expect([consentStore.status, consentStore.dismissedHere]).toEqual([null, false]);
  });

  it.each([
    ["all clear", { exam_window_open: false, recording_state: recorderSnapshot({ slots: [{}] }), recording_progress: uploadTotals(3, 3) }, false],
    ["an exam window", { exam_window_open: true, recording_state: recorderSnapshot(), recording_progress: uploadTotals(0, 0) }, true],
    ["a draining slot", { exam_window_open: false, recording_state: recorderSnapshot({ slots: [{ state: { state: "draining" } }] }), recording_progress: uploadTotals(0, 0) }, true],
    ["a sweep", { exam_window_open: false, recording_state: recorderSnapshot(), recording_progress: uploadTotals(0, 0, true) }, true],
    ["a failed check", { exam_window_open: false, recording_state: recorderSnapshot() }, true],
  ])("the hold check: %s", async (_, handlers, held) => {
    for (const [c, v] of Object.entries(handlers)) shell.handle(c as CommandName, v);
    expect(await consentHeld()).toBe(held);
    await flushPromises();
  });
});

describe("the teacher request and the promotion", () => {
  it("drops an expired request and shortens a long name", () => {
    expect(teacherRequest({ supervisorName: "x", expiresAt: new Date(NOW - 1000).toISOString() }, NOW)).toBeNull();
    expect(teacherRequest("no", NOW)).toBeNull();
    const long = teacherRequest({ supervisorName: "  Ana   " + "b".repeat(100) }, NOW)!;
    expect(long.name).toBe(("Ana " + "b".repeat(100)).slice(0, 79) + "…");
    expect(long.expiresAt).toBeNull();
  });

  it.each([
    [{ userType: "student", grade: "Grade 11" }, "fonmarra", true],
    [{ userType: "student", grade: 12 }, "fonmarra", false],
    [{ userType: "student", grade: { name: "3" } }, "estrelia", true],
    [{ userType: "teacher", grade: "5" }, "fonmarra", false],
    [{ userType: "student", grade: "5" }, "caskene", false],
  ])("the promotion for %o at %s", (profile, brand, shown) => {
    window.localStorage.clear();
    expect(promoShown(profile, brand, "u1")).toBe(shown);
  });

  it("a dismissed promotion stays hidden for that student only", () => {
    window.localStorage.setItem(PROMO_KEY_PREFIX + "u1", "1");
    const p = { userType: "student", grade: "5" };
    expect([promoShown(p, "fonmarra", "u1"), promoShown(p, "fonmarra", "u2")]).toEqual([false, true]);
  });
});

describe("the account's rules", () => {
  it.each([
    ["11", ["12", "GRADUATED"]],
    ["12", ["GRADUATED"]],
    ["Graduated", []],
    ["9", ["10", "11", "12"]],
    ["13", []],
    ["", []],
  ])("grade %s may move up to %o", (g, up) => expect(upwardGrades(g)).toEqual(up));

  it("says why a grade cannot change", () => {
    expect(gradeChangeBlockText(null)).toBeNull();
    expect(gradeChangeBlockText({ canChange: false, pendingResults: true, used: true })).toBe("Grade change unavailable due to pending exam results.");
    expect(gradeChangeBlockText({ canChange: false, pendingResults: false, used: true })).toContain("that change has been used");
    expect(gradeChangeBlockText({ canChange: true, pendingResults: true, used: true })).toBeNull();
  });

  it("never shows the Google address; shows Apple's", () => {
    const m = readMethods({ password: { set: false }, google: { linked: true, email: "g@x.test" }, apple: { linked: true, email: "a@x.test" } })!;
    expect([m.passwordSet, providerStatus("google", m.google), providerStatus("apple", m.apple)]).toEqual([false, "Linked", "Linked · a@x.test"]);
    expect(providerStatus("apple", { ...m.apple, isPrivateEmail: true })).toBe("Linked · private Apple address");
  });

  it("names devices with what is known", () => {
    const rows = deviceRows({ sessions: [
      { id: "1", deviceModel: "Pixel 8", osVersion: "Android 15", appVersion: "2.1", current: false },
      { id: "2", platform: "linux", current: true },
      { id: "3" },
      { deviceModel: "no id" },
    ] });
    expect(rows.map((r) => [r.name, r.line, r.label])).toEqual([
      ["Pixel 8", "Android 15 · app 2.1", "Pixel 8"],
      ["linux · this computer", "", "linux"],
      ["Unknown device", "", "That device"],
    ]);
  });
});
