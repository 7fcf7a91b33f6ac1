import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { signInResult, sessionStatus, installFakeShell, notifyMarks, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { router } from "../src/router";
import { resetPermissionCheck } from "../src/session/permissions";
import { resetSession, sessionState } from "../src/session/store";
import { AUTH_PROVIDERS_KEY } from "../src/session/storage";
import type { SessionStatus } from "../src/client/commands";
import {
  answerLinkConfirm, afterSignIn, dropsAfterAbsence, holdPendingLink, linkTimerMs, pendingLinkDecision,
  routeKeepsLink, signIn, signInNotice, signInWithProvider, startRegisterLink, type PendingLink,
} from "../src/session/signin";
import {
  loadSignInProviders, markProviderUnavailable, resetSignInProviders, signInProviders, validProviderCache,
} from "../src/screens/signin/providers";
import { deletionDoneText, providerErrorText } from "../src/screens/signin/texts";

const DAY = 86_400_000;
const flush = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};
const here = () => router.currentRoute.value.name;
const apiError = (more: Record<string, unknown>) => ({ kind: "server", message: "The server answered 400.", retryable: false, ...more });

let shell: FakeShell;

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  shell = installFakeShell({
    handlers: {
      permissions_status: [],
      recording_drain_abandoned: 0,
      survey_marker_get: null,
      notify_marks: notifyMarks(),
      notify_start: null,
      api: {},
      refresh_session: sessionStatus({ signedIn: true, svoUserId: "u1", profile: { email: "ana@school.org" } }),
      link_identity: {},
    },
  });
  resetPermissionCheck();
  resetSession();
  resetSignInProviders();
  await router.replace({ name: "signin" });
  shell.calls.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("the provider cache", () => {
  const now = 1_800_000_000_000;
  const providers = { apple: { desktop: true } };
  it.each([
    ["fresh", { at: now - 1000, providers }, providers],
    ["exactly 24 hours old", { at: now - DAY, providers }, providers],
    ["a millisecond past 24 hours", { at: now - DAY - 1, providers }, null],
    ["written in the future", { at: now + 1, providers }, null],
    ["at is a text", { at: String(now), providers }, null],
    ["no providers", { at: now }, null],
    ["not an object", "x", null],
    ["nothing stored", null, null],
  ])("%s", (_name, stored, expected) => {
    expect(validProviderCache(stored, now)).toEqual(expected);
  });
});

describe("loading the providers", () => {
  const notFound = apiError({ status: 404 });

  it.each([
    ["404 with Google working: only Google", true, { apple: false, google: true, iphoneHint: false }],
    ["404 with Google not working: no button at all", false, { apple: false, google: false, iphoneHint: false }],
  ])("%s", async (_name, google, expected) => {
    shell.fail("auth_providers", notFound).handle("google_available", google);
    await loadSignInProviders();
    expect(signInProviders).toEqual({ known: true, ...expected });
  });

  it("an answer is kept for a day and a later failure falls back to it; the iPhone hint needs Apple off the desktop", async () => {
    shell.handle("google_available", true).handle("auth_providers", { apple: { desktop: false, ios: true }, google: { desktop: false } });
    await loadSignInProviders();
    expect(signInProviders).toEqual({ known: true, apple: false, google: false, iphoneHint: true });
    const kept = JSON.parse(localStorage.getItem(AUTH_PROVIDERS_KEY)!);
    expect(kept.providers).toEqual({ apple: { desktop: false, ios: true }, google: { desktop: false } });

    resetSignInProviders();
    shell.fail("auth_providers", { kind: "offline", message: "down", retryable: true });
    await loadSignInProviders();
    expect(signInProviders.iphoneHint).toBe(true);
    expect(shell.reports.map((r) => r.scope)).toContain("providers");
  });

  it("asks google_available once per page, and two loads at once share one request", async () => {
    shell.handle("google_available", true).handle("auth_providers", { apple: { desktop: true }, google: { desktop: true } });
    await Promise.all([loadSignInProviders(), loadSignInProviders()]);
    await loadSignInProviders();
    expect(shell.callsOf("google_available")).toHaveLength(1);
    expect(shell.callsOf("auth_providers")).toHaveLength(2);
  });

  it("a provider marked unavailable loses its button and its cache", async () => {
    shell.handle("google_available", true).handle("auth_providers", { apple: { desktop: true }, google: { desktop: true } });
    await loadSignInProviders();
    markProviderUnavailable("apple");
    expect(signInProviders).toMatchObject({ apple: false, google: true });
    expect(localStorage.getItem(AUTH_PROVIDERS_KEY)).toBeNull();
  });
});

describe("provider failure sentences", () => {
  it.each([
    ["a known code", apiError({ code: "GOOGLE_ACCOUNT_IN_USE" }), "google",
      "This Google account is already used by another account. Continue with Google to sign in to that account."],
    ["the expired link names its provider", apiError({ code: "LINK_TOKEN_INVALID" }), "google",
      "This request has expired. Continue with Google again to link your account."],
    ["no provider named means Apple", apiError({ code: "NOT_LINKED" }), undefined, "Sign in with Apple is not linked to this account."],
    ["a curly-free apostrophe kept", apiError({ code: "LAST_SIGN_IN_METHOD" }), "apple",
      "You can't remove your only way to sign in. Add a password or another sign-in method first."],
    ["Apple not offered", apiError({ code: "APPLE_NOT_AVAILABLE", status: 404 }), "apple",
      "Sign in with Apple is not available right now. Use another way to sign in."],
    ["an unlisted code falls back to the service's message", apiError({ code: "SOMETHING_NEW", serverMessage: "Try later." }), "apple", "Try later."],
    ["a core sentence as it is", { kind: "client", message: "A Google sign-in is already waiting for you in the browser.", retryable: false }, "google",
      "A Google sign-in is already waiting for you in the browser."],
    ["an empty message is never an empty line", { kind: "client", message: "", retryable: false }, "apple", "Something went wrong. Please try again."],
    ["not a failure record", "boom", "apple", "Something went wrong. Please try again."],
  ])("%s", (_name, failure, provider, sentence) => {
    expect(providerErrorText(failure, provider)).toBe(sentence);
  });

  it("the deletion outcome drops the address sentence without an address", () => {
    expect(deletionDoneText("2027-03-01", "a***@school.org")).toBe(
      "Your account will be deleted on 1 March 2027. We sent the details to a***@school.org. Changed your mind? Sign in again before 1 March 2027 and your account stays.",
    );
    expect(deletionDoneText("2027-03-01", null)).toBe(
      "Your account will be deleted on 1 March 2027. Changed your mind? Sign in again before 1 March 2027 and your account stays.",
    );
  });
});

const held = (more: Partial<PendingLink> = {}): PendingLink => ({
  provider: "google", origin: "existing-account", linkToken: "lt-1", expiresAt: 10_000,
  accountEmail: "Ana@School.org", providerEmail: "Ana@School.org", ...more,
});

describe("the pending-link rules", () => {
  it.each([
    ["the held provider itself was used", held(), "google", 0, "ana@school.org", "none"],
    ["the link expired", held(), null, 10_000, "ana@school.org", "none"],
    ["existing account, same address in another case", held(), null, 0, "ana@SCHOOL.org", "link"],
    ["existing account, another student signed in", held(), "apple", 0, "ben@school.org", "ask"],
    ["existing account, the account has no address", held(), null, 0, "", "ask"],
    ["existing account without an address of its own", held({ accountEmail: null }), null, 0, "", "ask"],
    ["a registration link always asks", held({ origin: "register", accountEmail: null }), null, 0, "ana@school.org", "ask"],
  ] as const)("%s", (_name, link, used, now, email, decision) => {
    expect(pendingLinkDecision(link, used, now, email)).toBe(decision);
  });

  it.each([
    ["register link away for more than 5 minutes", held({ origin: "register" }), 0, 300_001, true],
    ["register link away exactly 5 minutes", held({ origin: "register" }), 0, 300_000, false],
    ["existing-account link is not dropped by absence", held(), 0, 900_000, false],
    ["never away", held({ origin: "register" }), null, 900_000, false],
  ] as const)("%s", (_name, link, awayAt, now, drops) => {
    expect(dropsAfterAbsence(link, awayAt, now)).toBe(drops);
  });

  it("keeps the link on the sign-in and reset routes only, and clamps its timer", () => {
    expect(["signin", "reset-password", "picker", "register"].map(routeKeepsLink)).toEqual([true, true, false, false]);
    expect([linkTimerMs(5_000, 10_000), linkTimerMs(10_500, 10_000), linkTimerMs(1e13, 0)]).toEqual([0, 500, 2_147_483_647]);
  });

  it("builds the notice: a failed link as it is, else the sentences once each", () => {
    const ok = { tone: "ok" as const, text: "Sign in with Google is now linked to your account." };
    expect(signInNotice(null, ["apple-linked", "apple-linked", "other"])).toEqual({
      tone: "ok", text: "Sign in with Apple is now linked to your account.",
    });
    expect(signInNotice(ok, ["google-linked", "apple-linked"])).toEqual({
      tone: "ok", text: "Sign in with Google is now linked to your account. Sign in with Apple is now linked to your account.",
    });
    expect(signInNotice({ tone: "bad", text: "No." }, ["apple-linked"])).toEqual({ tone: "bad", text: "No." });
    expect(signInNotice(null, [])).toBeNull();
  });
});

describe("signing in with a held identity", () => {
  const view = (email: string) => sessionStatus({ signedIn: true, svoUserId: "u1", lastOlympiad: null, profile: { email } }) as SessionStatus;

  it("links the existing account's identity at once when that account signs in", async () => {
    holdPendingLink(held({ expiresAt: Date.now() + 60_000 }));
    shell.handle("sign_in", view("ANA@school.org"));
    await signIn("ana", "pw", true);
    expect(shell.callsOf("link_identity")[0].args).toEqual({ provider: "google", linkToken: "lt-1", confirm: false });
    expect(sessionState.linkConfirm).toBeNull();
    expect(sessionState.pendingLink).toBeNull();
    expect(sessionState.notice).toEqual({ tone: "ok", text: "Sign in with Google is now linked to your account." });
    expect(here()).toBe("picker");
  });

  it("asks before putting the identity on another student's account; a no links nothing", async () => {
    holdPendingLink(held({ expiresAt: Date.now() + 60_000 }));
    shell.handle("sign_in", view("ben@school.org"));
    const signing = signIn("ben", "pw", true);
    await flush();
    expect(sessionState.linkConfirm).toEqual({ provider: "google", providerEmail: "Ana@School.org", accountEmail: "ben@school.org" });
    expect(shell.callsOf("link_identity")).toHaveLength(0);
    answerLinkConfirm(false);
    await signing;
    expect(shell.callsOf("link_identity")).toHaveLength(0);
    expect(sessionState.notice).toBeNull();
    expect(sessionState.pendingLink).toBeNull();
  });

  it("a confirmed link is sent as confirmed", async () => {
    holdPendingLink(held({ expiresAt: Date.now() + 60_000 }));
    shell.handle("sign_in", view("ben@school.org"));
    const signing = signIn("ben", "pw", true);
    await flush();
    answerLinkConfirm(true);
    await signing;
    expect(shell.callsOf("link_identity")[0].args.confirm).toBe(true);
    expect(shell.callsOf("refresh_session")).toHaveLength(1);
  });

  it("signing in with the held provider itself links nothing and drops the hold", async () => {
    holdPendingLink(held({ expiresAt: Date.now() + 60_000 }));
    shell.handle("google_sign_in", signInResult("signedIn", { session: view("ana@school.org"), notices: [] }));
    expect(await signInWithProvider("google", true)).toBe("signedIn");
    expect(shell.callsOf("link_identity")).toHaveLength(0);
    expect(sessionState.pendingLink).toBeNull();
  });

  it("a failed link keeps the sign-in and becomes a bad notice", async () => {
    holdPendingLink(held({ expiresAt: Date.now() + 60_000 }));
    shell.fail("link_identity", apiError({ code: "LINK_TOKEN_INVALID" }));
    await afterSignIn(view("ana@school.org"), [], null, null);
    expect(sessionState.view?.signedIn).toBe(true);
    expect(sessionState.notice).toEqual({ tone: "bad", text: "This request has expired. Continue with Google again to link your account." });
    expect(shell.reports.map((r) => r.scope)).toContain("link");
  });

  it("an existing-account answer holds the identity for 15 minutes and opens the offer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    shell.handle("apple_sign_in", signInResult("existingAccount", { provider: "apple", reason: "email", email: "ana@school.org", organization: "common",
      signInOptions: ["password", "google"], linkToken: "lt-9",
    }));
    expect(await signInWithProvider("apple", false)).toBe("existingAccount");
    expect(shell.callsOf("apple_sign_in")[0].args).toEqual({ remember: false, mode: "signin", challenge: null });
    expect(sessionState.existingAccount).toEqual({ provider: "apple", email: "ana@school.org", signInOptions: ["password", "google"] });
    expect(sessionState.pendingLink).toMatchObject({ provider: "apple", origin: "existing-account", accountEmail: "ana@school.org" });
    vi.advanceTimersByTime(900_000);
    expect(sessionState.pendingLink).toBeNull();
    expect(sessionState.existingAccount).toBeNull();
  });

  it("a held link is dropped when the student leaves the sign-in screens", async () => {
    holdPendingLink(held({ expiresAt: Date.now() + 60_000 }));
    await router.push({ name: "reset-password" });
    expect(sessionState.pendingLink).not.toBeNull();
    await router.push({ name: "register" });
    expect(sessionState.pendingLink).toBeNull();
  });

  it("a registration answer starts the registration; its link is held from the answer's time", async () => {
    shell.handle("google_sign_in", signInResult("register", { provider: "google", email: "ana@gmail.com", isPrivateEmail: false, emailRequired: false,
      firstName: "Ana", lastName: "Łukasz", nameSource: "google", token: "gt", organization: "common", linkToken: "lt-r",
    }));
    expect(await signInWithProvider("google", true)).toBe("register");
    expect(here()).toBe("register");
    expect(sessionState.socialRegistration).toMatchObject({ provider: "google", linkToken: "lt-r" });
    const received = sessionState.socialRegistration!.linkReceivedAt!;
    await startRegisterLink({ step: "identity" });
    expect(here()).toBe("signin");
    expect(sessionState.registrationDraft).toEqual({ step: "identity" });
    expect(sessionState.pendingLink).toEqual({
      provider: "google", origin: "register", linkToken: "lt-r", expiresAt: received + 900_000,
      accountEmail: null, providerEmail: "ana@gmail.com",
    });
  });
});
