// Signing in and what follows it: the password and provider sign-ins, the Google or Apple
// identity held for linking to whichever account the student then signs in to, the link
// confirmation, and adding a provider to the signed-in account. These are operations of the
// session store, which re-exports them.

import { reportError } from "../client/call";
import * as cmd from "../client/commands";
import type { AccountDeletion, SessionStatus } from "../client/commands";
import type { ApiError } from "../client/failure";
import { seams } from "../app/seams";
import { navigate, router } from "../router/navigation";
import { getHost, isMainWindow } from "../shell/host";
import { linkedText, providerErrorText, signInTexts, type Provider } from "../screens/signin/texts";
import { offerDeletionNotice } from "./deletionNotice";
import { sweepAbandonedRecordings } from "./recordings";
import { sessionState, type ExistingAccount, type PendingLink, type SessionNotice, type SocialRegistration } from "./state";

export type {
  DeletionDone, ExistingAccount, LinkConfirmQuestion, PendingLink, SessionNotice, SocialRegistration,
} from "./state";

/** A held identity lives for 15 minutes from the provider answer that carried its token. */
export const LINK_LIFETIME_MS = 900_000;
/** A registration link is dropped when the window was away for longer than this. */
export const REGISTER_LINK_AWAY_MS = 300_000;
const MAX_TIMER_MS = 2_147_483_647;

// ---- small readers ----

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function optText(v: unknown): string | null {
  return typeof v === "string" && v !== "" ? v : null;
}

function asProvider(v: unknown, fallback: Provider): Provider {
  return v === "google" || v === "apple" ? v : fallback;
}

function sameAddress(a: string | null | undefined, b: string | null | undefined): boolean {
  const x = (a ?? "").trim().toLowerCase();
  const y = (b ?? "").trim().toLowerCase();
  return x !== "" && x === y;
}

// ---- the pending-link rules ----

/**
 * What to do with a held identity once someone signed in: nothing; link it at once; or ask the
 * student first. An identity is linked without asking only when it came from the
 * existing-account answer and the account now signed in has that same address (any case):
 * on a shared computer another student may sign in before the link is used.
 */
export function pendingLinkDecision(
  held: PendingLink,
  providerUsed: Provider | null,
  now: number,
  accountEmail: string | null | undefined,
): "none" | "link" | "ask" {
  if (held.provider === providerUsed || now >= held.expiresAt) return "none";
  if (held.origin === "existing-account" && sameAddress(accountEmail, held.accountEmail)) return "link";
  return "ask";
}

/** Whether a held registration link is dropped after the window was away from `awayAt` until `now`. */
export function dropsAfterAbsence(held: PendingLink | null, awayAt: number | null, now: number): boolean {
  return held !== null && held.origin === "register" && awayAt !== null && now - awayAt > REGISTER_LINK_AWAY_MS;
}

/** Whether a route change to `route` keeps the held link. */
export function routeKeepsLink(route: unknown): boolean {
  return route === "signin" || route === "reset-password";
}

/** The timer of a held link: min(2^31 - 1, max(0, expiresAt - now)) ms. */
export function linkTimerMs(expiresAt: number, now: number): number {
  return Math.min(MAX_TIMER_MS, Math.max(0, expiresAt - now));
}

/** The sentences for the core's notices "apple-linked" and "google-linked", each once. */
export function linkedNoticeTexts(notices: unknown): string[] {
  const out: string[] = [];
  for (const n of Array.isArray(notices) ? notices : []) {
    const t = n === "apple-linked" ? linkedText("apple") : n === "google-linked" ? linkedText("google") : null;
    if (t !== null && !out.includes(t)) out.push(t);
  }
  return out;
}

/** The notice after a sign-in: a failed link as it is, else the link's sentence and the
 *  notices' sentences, repeats removed, joined by a blank; none without any text. */
export function signInNotice(link: SessionNotice | null, notices: unknown): SessionNotice | null {
  if (link?.tone === "bad") return link;
  const texts: string[] = [];
  for (const t of [...(link ? [link.text] : []), ...linkedNoticeTexts(notices)]) {
    if (!texts.includes(t)) texts.push(t);
  }
  return texts.length > 0 ? { tone: "ok", text: texts.join(" ") } : null;
}

// ---- held links ----

let linkTimer: ReturnType<typeof setTimeout> | null = null;
let watchersInstalled = false;
let awayAt: number | null = null;

function installWatchers(): void {
  if (watchersInstalled) return;
  watchersInstalled = true;
  router.afterEach((to) => {
    if (sessionState.pendingLink && !routeKeepsLink(to.name)) dropPendingLink();
  });
  try {
    getHost().onFocusChanged((focused) => {
      const now = Date.now();
      if (!focused) {
        awayAt = now;
        return;
      }
      if (dropsAfterAbsence(sessionState.pendingLink as PendingLink | null, awayAt, now)) dropPendingLink();
      awayAt = null;
    });
  } catch (failure) {
    void reportError("link", failure);
  }
}

export function holdPendingLink(link: PendingLink): void {
  installWatchers();
  sessionState.pendingLink = { ...link };
  if (linkTimer !== null) clearTimeout(linkTimer);
  linkTimer = setTimeout(() => {
    linkTimer = null;
    const held = sessionState.pendingLink as PendingLink | null;
    if (held && held.linkToken === link.linkToken) dropPendingLink();
  }, linkTimerMs(link.expiresAt, Date.now()));
}

export function dropPendingLink(): void {
  sessionState.pendingLink = null;
  sessionState.existingAccount = null;
  if (linkTimer !== null) clearTimeout(linkTimer);
  linkTimer = null;
}

/** From the registration screen: hold the provider identity and sign in to the account it goes to. */
export async function startRegisterLink(draft: unknown): Promise<void> {
  const reg = sessionState.socialRegistration as SocialRegistration | null;
  if (!reg?.linkToken) return;
  sessionState.registrationDraft = draft;
  holdPendingLink({
    provider: reg.provider,
    origin: "register",
    linkToken: reg.linkToken,
    expiresAt: (reg.linkReceivedAt ?? Date.now()) + LINK_LIFETIME_MS,
    accountEmail: null,
    providerEmail: optText(reg.email),
  });
  await navigate({ name: "signin" });
}

async function leaveExistingAccount(route: "signin" | "reset-password"): Promise<void> {
  const offer = sessionState.existingAccount as ExistingAccount | null;
  sessionState.existingAccount = null;
  sessionState.prefillUsername = offer?.email || null;
  if (router.currentRoute.value.name !== route) await navigate({ name: route });
}

export function existingAccountUsePassword(): Promise<void> {
  return leaveExistingAccount("signin");
}

export function existingAccountForgot(): Promise<void> {
  return leaveExistingAccount("reset-password");
}

// ---- link confirmation ----

let waiting: ((yes: boolean) => void) | null = null;

export function askLinkConfirm(
  provider: Provider,
  providerEmail: string | null,
  accountEmail: string,
): Promise<boolean> {
  if (waiting) answerLinkConfirm(false);
  sessionState.linkConfirm = { provider, providerEmail, accountEmail };
  return new Promise<boolean>((resolve) => {
    waiting = resolve;
  });
}

export function answerLinkConfirm(yes: boolean): void {
  sessionState.linkConfirm = null;
  const resolve = waiting;
  waiting = null;
  resolve?.(yes);
}

async function applyPendingLink(providerUsed: Provider | null): Promise<SessionNotice | null> {
  const held = sessionState.pendingLink as PendingLink | null;
  if (!held) return null;
  sessionState.existingAccount = null;
  try {
    const accountEmail = text(sessionState.view?.profile?.email);
    const decision = pendingLinkDecision(held, providerUsed, Date.now(), accountEmail);
    if (decision === "none") return null;
    const asked = decision === "ask";
    if (asked && !(await askLinkConfirm(held.provider, held.providerEmail, accountEmail))) return null;
    try {
      await cmd.linkIdentity(held.provider, held.linkToken, asked);
    } catch (failure) {
      void reportError("link", failure);
      return { tone: "bad", text: providerErrorText(failure, held.provider) };
    }
    try {
      sessionState.view = await cmd.refreshSession();
    } catch (failure) {
      void reportError("link.refresh", failure);
    }
    return { tone: "ok", text: linkedText(held.provider) };
  } finally {
    dropPendingLink();
  }
}

// ---- signing in ----

export async function afterSignIn(
  view: SessionStatus,
  notices: unknown,
  provider: Provider | null,
  accountDeletion?: AccountDeletion | null,
): Promise<void> {
  sessionState.view = view;
  sessionState.problem = null;
  sessionState.socialRegistration = null;
  sessionState.registrationDraft = null;
  sessionState.deletionDone = null;
  const link = await applyPendingLink(provider);
  offerDeletionNotice(accountDeletion);
  sessionState.notice = signInNotice(link, notices);
  const chooseState = isMainWindow() && sessionState.view?.profile?.subdivisionRequired === true;
  await navigate({ name: chooseState ? "choose-state" : "picker" });
  void sweepAbandonedRecordings();
  seams.repairPendingSurvey().catch((failure) => reportError("survey.repair", failure));
}

export async function signIn(username: string, password: string, remember: boolean): Promise<void> {
  const reply = (await cmd.signIn(username, password, remember)) as SessionStatus & { accountDeletion?: AccountDeletion };
  const { accountDeletion, ...view } = reply ?? { signedIn: false };
  await afterSignIn(view as SessionStatus, [], null, accountDeletion ?? null);
}

type Answer = Record<string, unknown>;

function browserSignIn(provider: Provider, remember: boolean, mode: "signin" | "link"): Promise<Answer | null> {
  const asked = provider === "apple" ? cmd.appleSignIn(remember, mode, null) : cmd.googleSignIn(remember, mode, null);
  return asked.then((a) => (typeof a === "object" && a !== null ? (a as Answer) : null));
}

/** Runs the provider's browser sign-in; answers the result's status. */
export async function signInWithProvider(provider: Provider, remember: boolean): Promise<string> {
  const answer = await browserSignIn(provider, remember, "signin");
  const at = Date.now();
  const status = text(answer?.status);
  if (!answer) return status;
  if (status === "signedIn") {
    await afterSignIn(answer.session as SessionStatus, answer.notices, provider, (answer.accountDeletion as AccountDeletion) ?? null);
  } else if (status === "register") {
    sessionState.existingAccount = null;
    const linkToken = optText(answer.linkToken);
    const reg: SocialRegistration = {
      provider: asProvider(answer.provider, provider),
      email: text(answer.email),
      isPrivateEmail: answer.isPrivateEmail === true,
      emailRequired: answer.emailRequired === true,
      firstName: text(answer.firstName),
      lastName: text(answer.lastName),
      nameSource: text(answer.nameSource),
      token: text(answer.token),
      organization: text(answer.organization),
      linkToken,
      linkExpiresAt: optText(answer.linkExpiresAt),
      linkReceivedAt: linkToken ? at : null,
    };
    sessionState.socialRegistration = reg;
    dropPendingLink();
    if (router.currentRoute.value.name !== "register") await navigate({ name: "register" });
  } else if (status === "existingAccount") {
    const email = text(answer.email);
    const linkToken = optText(answer.linkToken);
    if (linkToken) {
      holdPendingLink({
        provider,
        origin: "existing-account",
        linkToken,
        expiresAt: at + LINK_LIFETIME_MS,
        accountEmail: email || null,
        providerEmail: email || null,
      });
    } else {
      dropPendingLink();
    }
    const options = Array.isArray(answer.signInOptions) ? answer.signInOptions.filter((o) => typeof o === "string") : [];
    sessionState.existingAccount = { provider, email, signInOptions: options } satisfies ExistingAccount;
  }
  return status;
}

/** Adds a provider to the signed-in account (the account screen's sign-in methods). */
export async function addSignInMethod(provider: Provider): Promise<"cancelled" | "linked"> {
  const answer = await browserSignIn(provider, true, "link");
  const status = text(answer?.status);
  if (status === "cancelled") return "cancelled";
  const linkToken = optText(answer?.linkToken);
  if (status !== "link" || !linkToken) {
    const failure: ApiError = { kind: "client", message: signInTexts.signin_unexpected, retryable: false };
    throw failure;
  }
  await cmd.linkIdentity(provider, linkToken, false);
  try {
    sessionState.view = await cmd.refreshSession();
  } catch (failure) {
    void reportError("methods.refresh", failure);
  }
  return "linked";
}

/** For tests: forget the timer, the watchers' absence mark and an open question. */
export function resetSignInFlow(): void {
  if (linkTimer !== null) clearTimeout(linkTimer);
  linkTimer = null;
  awayAt = null;
  waiting = null;
}
