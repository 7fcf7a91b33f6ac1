// The page's session store: what every screen knows about the signed-in student, and the boot
// sequence that decides where the main window lands.

import { reactive, readonly } from "vue";
import { api, call, reportError } from "../client/call";
import * as cmd from "../client/commands";
import type { AccountDeletion, SessionStatus } from "../client/commands";
import { isApiError, isNetworkFailure } from "../client/failure";
import { errorText } from "../errors/errorText";
import { navigate } from "../router";
import { isMainWindow } from "../shell/host";
import { seams } from "../app/seams";
import { permissionsSatisfied } from "./permissions";
import { DELETION_NOTICES_KEY, RECORDING_OUTCOMES_KEY, readObject, writeJson } from "./storage";
import { answerLinkConfirm, dropPendingLink, resetSignInFlow } from "../screens/signin/flow";
import type {
  DeletionDone, ExistingAccount, LinkConfirmQuestion, PendingLink, SocialRegistration,
} from "../screens/signin/flow";

// The sign-in, linking and registration operations live with the sign-in screens.
export {
  addSignInMethod, afterSignIn, answerLinkConfirm, dropPendingLink, existingAccountForgot,
  existingAccountUsePassword, holdPendingLink, signIn, signInWithProvider, startRegisterLink,
} from "../screens/signin/flow";

export interface Country {
  tz?: string;
  [key: string]: unknown;
}

export interface DeletionNotice {
  status: "cancelled";
  cancelledAt: string;
  message: string;
}

export interface Notice {
  tone: string;
  text: string;
}

export interface SessionState {
  view: SessionStatus | null;
  opening: boolean;
  problem: string | null;
  retry: boolean;
  country: Country | null;
  subdivision: Record<string, unknown> | null;
  socialRegistration: SocialRegistration | null;
  registrationDraft: unknown;
  pendingLink: PendingLink | null;
  existingAccount: ExistingAccount | null;
  linkConfirm: LinkConfirmQuestion | null;
  prefillUsername: string | null;
  notice: Notice | null;
  deletionNotice: DeletionNotice | null;
  deletionDone: DeletionDone | null;
}

function freshState(): SessionState {
  return {
    view: null,
    opening: false,
    problem: null,
    retry: false,
    country: null,
    subdivision: null,
    socialRegistration: null,
    registrationDraft: null,
    pendingLink: null,
    existingAccount: null,
    linkConfirm: null,
    prefillUsername: null,
    notice: null,
    deletionNotice: null,
    deletionDone: null,
  };
}

export const sessionState = reactive<SessionState>(freshState());

const readOnlyView = readonly(sessionState);

/** A read-only view of the store for screens. */
export function useSession() {
  return readOnlyView;
}

/** For tests: the store of a fresh page. */
export function resetSession(): void {
  Object.assign(sessionState, freshState());
  drain = Promise.resolve();
  resetSignInFlow();
}

// ---- helpers ----

function nonBlank(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v : null;
}

function obj(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

export function displayName(): string | null {
  const p = sessionState.view?.profile;
  if (!p) return null;
  const full = [p.firstName, p.lastName].filter((x) => typeof x === "string").join(" ").trim();
  if (full) return full;
  return nonBlank(p.username);
}

// ---- recordings ----

let drain: Promise<void> = Promise.resolve();

/** Sweeps recordings left by an earlier run, one sweep after the other. */
export function sweepAbandonedRecordings(): Promise<void> {
  drain = drain.then(async () => {
    try {
      const n = await call<number>("recording_drain_abandoned");
      if (typeof n === "number" && n > 0) {
        void reportError("drain", `finalised ${n} abandoned stretch(es) from a previous run`);
      }
    } catch (failure) {
      void reportError("drain", failure);
    }
  });
  return drain;
}

const activeSlotStates = new Set(["starting", "recording", "draining"]);

export async function examInProgress(): Promise<boolean> {
  try {
    if ((await cmd.examWindowOpen()) === true) return true;
    const snap = await call<{ slots?: unknown }>("recording_state");
    const slots = Array.isArray(snap?.slots) ? snap.slots : [];
    return slots.some((s) => {
      const st = obj(s)?.state;
      const tag = typeof st === "string" ? st : obj(st)?.state;
      return typeof tag === "string" && activeSlotStates.has(tag);
    });
  } catch {
    return false;
  }
}

export async function heldApplicationIds(): Promise<string[]> {
  const ids = new Set(Object.keys(readObject(RECORDING_OUTCOMES_KEY)));
  try {
    const marker = obj(await cmd.surveyMarkerGet());
    const id = nonBlank(marker?.applicationId);
    if (id) ids.add(id);
  } catch (failure) {
    void reportError("deletion.survey", failure);
  }
  return [...ids];
}

// ---- country and deletion notices ----

export async function loadCountry(): Promise<void> {
  let answer: Record<string, unknown> | null;
  try {
    answer = obj(await api("svo", "GET", "/api/user/my/real-details"));
  } catch (failure) {
    void reportError("session.country", failure);
    return;
  }
  const country = obj(answer?.country);
  const subdivision = obj(answer?.subdivision);
  if (country) {
    const tz = nonBlank(answer?.timeZone) ?? nonBlank(subdivision?.tz) ?? nonBlank(country.tz);
    sessionState.country = tz ? { ...country, tz } : { ...country };
  } else {
    sessionState.country = null;
  }
  sessionState.subdivision = subdivision;
  if (isMainWindow()) offerDeletionNotice(answer?.accountDeletion);
}

function currentUserId(): string {
  return nonBlank(sessionState.view?.svoUserId) ?? "";
}

export const DELETION_NOTICE_USERS = 50;

export function offerDeletionNotice(accountDeletion: unknown): void {
  const ad = obj(accountDeletion) as AccountDeletion | null;
  if (!ad || ad.status !== "cancelled") return;
  const cancelledAt = nonBlank(ad.cancelledAt);
  if (!cancelledAt) return;
  const acked = readObject(DELETION_NOTICES_KEY)[currentUserId()];
  if (acked === cancelledAt) return;
  if (sessionState.deletionNotice?.cancelledAt === cancelledAt) return;
  sessionState.deletionNotice = {
    status: "cancelled",
    cancelledAt,
    message: nonBlank(ad.message) ?? "Your account deletion was cancelled",
  };
}

export async function dismissDeletionNotice(): Promise<void> {
  const notice = sessionState.deletionNotice;
  sessionState.deletionNotice = null;
  if (!notice) return;
  const user = currentUserId();
  const entries = Object.entries(readObject(DELETION_NOTICES_KEY)).filter(
    ([id, v]) => id !== user && typeof v === "string",
  );
  entries.push([user, notice.cancelledAt]);
  writeJson(DELETION_NOTICES_KEY, Object.fromEntries(entries.slice(-DELETION_NOTICE_USERS)));
  try {
    await api("svo", "POST", "/api/user/my/account-deletion" + "/notice/ack", {
      body: { cancelledAt: notice.cancelledAt },
    });
  } catch (failure) {
    void reportError("deletion.ack", failure);
  }
}

// ---- olympiad, subdivision, sign-out ----

export async function enterOlympiad(organization: string): Promise<void> {
  const view = await cmd.enterOlympiad(organization);
  sessionState.view = view;
  sessionState.problem = null;
  sessionState.notice = null;
  void loadCountry();
  await navigate({ name: "exams" });
}

export async function afterSubdivisionSet(): Promise<void> {
  sessionState.view = await cmd.refreshSession();
  await loadCountry();
  await boot();
}

export async function saveSubdivision(subdivision: unknown): Promise<void> {
  await api("svo", "POST", "/api/user/my/subdivision", { body: { subdivision } });
  await afterSubdivisionSet();
}

export async function signOut(options: { localOnly?: boolean } = {}): Promise<void> {
  if (await examInProgress()) {
    try {
      await call("recording_finish", { kind: "teardown" });
      await cmd.closeExamWindow();
    } catch (failure) {
      void reportError("signout.exam", failure);
    }
  }
  try {
    sessionState.view = await cmd.signOut(options.localOnly ?? false);
  } catch (failure) {
    void reportError("signout", failure);
  }
  sessionState.country = null;
  sessionState.subdivision = null;
  sessionState.socialRegistration = null;
  sessionState.registrationDraft = null;
  sessionState.notice = null;
  sessionState.prefillUsername = null;
  sessionState.deletionNotice = null;
  try {
    seams.forgetDeletionProgress();
  } catch (failure) {
    void reportError("signout", failure);
  }
  answerLinkConfirm(false);
  dropPendingLink();
  sessionState.existingAccount = null;
  await navigate({ name: "signin" });
}

// ---- boot ----

async function afterLanding(): Promise<void> {
  await sweepAbandonedRecordings();
  try {
    await seams.repairPendingSurvey();
  } catch (failure) {
    void reportError("survey.repair", failure);
  }
}

/** Decides where the main window lands: permissions, sign-in, restoring, state, picker or exams. */
export async function boot(): Promise<void> {
  sessionState.opening = true;
  sessionState.problem = null;
  sessionState.retry = false;

  if (!(await permissionsSatisfied())) {
    sessionState.opening = false;
    await navigate({ name: "permissions" });
    return;
  }

  let failedKind: string | null = null;
  let unreached = false;
  try {
    sessionState.view = await cmd.restore();
  } catch (failure) {
    void reportError("boot.restore", failure);
    failedKind = isApiError(failure) ? String(failure.kind) : "client";
    unreached = isNetworkFailure(failure);
    if (failedKind !== "no-session") sessionState.problem = errorText(failure);
    try {
      sessionState.view = await cmd.session();
    } catch {
      sessionState.view = null;
    }
  }

  const view = sessionState.view;
  if (!view || view.signedIn !== true) {
    sessionState.opening = false;
    if (unreached && view?.hasStoredCredential === true) {
      sessionState.retry = true;
      await navigate({ name: "restoring" });
      return;
    }
    await navigate({ name: "signin" });
    void sweepAbandonedRecordings();
    return;
  }

  if (isMainWindow() && view.profile?.subdivisionRequired === true) {
    sessionState.opening = false;
    await navigate({ name: "choose-state" });
    return;
  }

  const last = nonBlank(view.lastOlympiad);
  if (!last) {
    sessionState.opening = false;
    await navigate({ name: "picker" });
    void afterLanding();
    return;
  }

  try {
    sessionState.view = await cmd.enterOlympiad(last);
    void loadCountry();
    sessionState.opening = false;
    await navigate({ name: "exams" });
  } catch (failure) {
    void reportError("boot.enter", failure);
    sessionState.problem = errorText(failure);
    sessionState.opening = false;
    await navigate({ name: "picker" });
  }
  void afterLanding();
}
