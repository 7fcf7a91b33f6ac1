// The page's session store: what every screen knows about the signed-in student, and the boot
// sequence that decides where the main window lands.

import { readonly } from "vue";
import { api, call, reportError } from "../client/call";
import * as cmd from "../client/commands";
import { isApiError, isNetworkFailure } from "../client/failure";
import { errorText } from "../errors/errorText";
import { navigate } from "../router/navigation";
import { isMainWindow } from "../shell/host";
import { seams } from "../app/seams";
import { offerDeletionNotice } from "./deletionNotice";
import { permissionsSatisfied } from "./permissions";
import { nonBlank, obj } from "./read";
import { examInProgress, resetRecordingSweeps, sweepAbandonedRecordings } from "./recordings";
import { answerLinkConfirm, dropPendingLink, resetSignInFlow } from "./signin";
import { freshState, sessionState } from "./state";

// The state, the deletion notice, the recordings and the sign-in operations live beside the store.
export { sessionState } from "./state";
export type { Country, DeletionNotice, Notice, SessionState } from "./state";
export { DELETION_NOTICE_USERS, dismissDeletionNotice, offerDeletionNotice } from "./deletionNotice";
export { examInProgress, heldApplicationIds, sweepAbandonedRecordings } from "./recordings";
export {
  addSignInMethod, afterSignIn, answerLinkConfirm, dropPendingLink, existingAccountForgot,
  existingAccountUsePassword, holdPendingLink, signIn, signInWithProvider, startRegisterLink,
} from "./signin";

const readOnlyView = readonly(sessionState);

/** A read-only view of the store for screens. */
export function useSession() {
  return readOnlyView;
}

/** For tests: the store of a fresh page. */
export function resetSession(): void {
  Object.assign(sessionState, freshState());
  resetRecordingSweeps();
  resetSignInFlow();
}

export function displayName(): string | null {
  const p = sessionState.view?.profile;
  if (!p) return null;
  const full = [p.firstName, p.lastName].filter((x) => typeof x === "string").join(" ").trim();
  if (full) return full;
  return nonBlank(p.username);
}

// ---- country ----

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

  let unreached = false;
  try {
    sessionState.view = await cmd.restore();
  } catch (failure) {
    void reportError("boot.restore", failure);
    const failedKind = isApiError(failure) ? String(failure.kind) : "client";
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
