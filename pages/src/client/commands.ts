// Thin wrappers over `call`, one per command that several screens use. Every other command is
// called through `call` directly.

import { call, reportError, type CommandArgs } from "./call";
import { isApiError } from "./failure";
import { forgetNotifications, startNotifications } from "../notify/notifications";

// ---- records the wrappers answer (as far as the pages read them) ----

export type { HostInfo, VersionInfo } from "../shell/commands.gen";

export interface Profile {
  firstName?: string;
  lastName?: string;
  username?: string;
  email?: string;
  userType?: string;
  grade?: unknown;
  subdivisionRequired?: boolean;
  [key: string]: unknown;
}

export interface AccountDeletion {
  status?: string;
  cancelledAt?: string;
  message?: string;
}

export interface SessionStatus {
  signedIn: boolean;
  svoUserId?: string | null;
  brand?: string | null;
  organization?: string | null;
  lastOlympiad?: string | null;
  profile?: Profile | null;
  unpersisted?: boolean;
  hasStoredCredential?: boolean;
  accountDeletion?: AccountDeletion | null;
}

// ---- sign-out hooks ----

const signOutHooks: (() => unknown)[] = [];

/** Adds a function that runs after every sign-out (stores drop what they hold). */
export function onSignOut(hook: () => unknown): void {
  signOutHooks.push(hook);
}

// ---- wrappers with more than a call ----

export async function restore(): Promise<SessionStatus> {
  const view = (await call("restore")) as SessionStatus;
  if (view?.signedIn === true) {
    startNotifications(view.organization ?? null).catch((f) => reportError("notifications.start", f));
  }
  return view;
}

export async function signOut(localOnly = false): Promise<SessionStatus> {
  const view = (await call("sign_out", { localOnly })) as SessionStatus;
  try {
    forgetNotifications();
  } catch (failure) {
    void reportError("notifications.forget", failure);
  }
  for (const hook of [...signOutHooks]) {
    try {
      await hook();
    } catch (failure) {
      void reportError("signout.hook", failure);
    }
  }
  return view;
}

export async function enterOlympiad(organization: string): Promise<SessionStatus> {
  const view = (await call("enter_olympiad", { organization })) as SessionStatus;
  startNotifications(view?.organization ?? organization)
    .then(() => call("notify_start").catch((f) => reportError("notifications.nudge", f)))
    .catch((f) => reportError("notifications.start", f));
  return view;
}

/** After a sign-in or a registration: the notifications start, then the core's poll is woken.
 *  `organization`: the olympiad the session entered, or null while none is. */
export async function startNotificationsAfterSignIn(
  scope: "signin.notify" | "register.notify",
  organization: string | null,
): Promise<void> {
  try {
    await startNotifications(organization);
    await call("notify_start");
  } catch (failure) {
    void reportError(scope, failure);
  }
}

export function openCheckoutGfWindow(p: {
  clientSecret: string;
  publishableKey: string;
  seasonId: string;
  txid: string;
  amount: number;
  currency: string;
}): Promise<null> {
  return call("open_checkout_gf_window", { ...p, amount: Math.round(p.amount) });
}

export type DocSource =
  | { kind: "upload"; fileName?: string; entityType?: string; entityId?: string; grandFinal?: boolean; suggestedName?: string }
  | { kind: "url"; url: string; suggestedName?: string; grandFinal?: boolean }
  | { kind: "ogc"; fileId: string; category?: string | null; mimeType?: string | null }
  | { kind: "gfContract"; seasonId: string; signatureId: string }
  | { kind: "gfInvitation"; seasonId: string; letterId: string };

/** Opens a document in the viewer; a file that is no PDF goes to the system instead. */
export async function openDocument(
  source: DocSource,
  title: string,
  saveName: string,
): Promise<"viewer" | "system"> {
  try {
    // The viewer reads the keys it takes; the others are for the system's copy below.
    await call("open_document_viewer", { source: source as CommandArgs["open_document_viewer"]["source"], title, saveName });
    return "viewer";
  } catch (failure) {
    const notPdf = isApiError(failure) && failure.message === "not-a-pdf";
    if (!notPdf || source.kind === "gfContract" || source.kind === "gfInvitation") throw failure;
  }
  const s = source as Record<string, any>;
  if (source.kind === "ogc") {
    await call("ogc_open_file", {
      fileId: s.fileId ?? null,
      category: s.category ?? null,
      mimeType: s.mimeType ?? null,
    });
  } else if (source.kind === "upload") {
    await call("open_document", {
      fileName: s.fileName ?? null,
      entityType: s.entityType ?? null,
      entityId: s.entityId ?? null,
      suggestedName: s.suggestedName ?? null,
      grandFinal: s.grandFinal ?? false,
    });
  } else {
    await call("open_authed_file", {
      url: s.url,
      suggestedName: s.suggestedName ?? null,
      grandFinal: s.grandFinal ?? false,
    });
  }
  return "system";
}

// ---- plain wrappers ----

export const host = () => call("host");
export const appVersion = () => call("app_version");
// The session's `profile` is the access token's claims as they came: read as a Profile.
export const session = () => call("session") as Promise<SessionStatus>;
export const corvantis = () => call("corvantis");
export const clockOffsetMs = () => call("clock_offset_ms");
export const registerStudent = (body: unknown, remember = true) =>
  call("register_student", { body, remember }) as Promise<SessionStatus>;
export const refreshSession = () => call("refresh_session") as Promise<SessionStatus>;
export const googleAvailable = () => call("google_available");
export const authProviders = () => call("auth_providers");
export const googleSignIn = (remember: boolean, intent = "signin", nonce: string | null = null) =>
  call("google_sign_in", { remember, intent, nonce });
export const appleSignIn = (remember: boolean, mode = "signin", challenge: string | null = null) =>
  call("apple_sign_in", { remember, mode, challenge });
export const linkIdentity = (provider: string, linkToken: string, confirm: boolean) =>
  call("link_identity", { provider, linkToken, confirm });
export const signInMethods = () => call("sign_in_methods");
export const removeSignInMethod = (provider: string) => call("remove_sign_in_method", { provider });
export const requestPasswordLink = (email: string) => call("request_password_link", { email });
export const signIn = (username: string, password: string, remember: boolean) =>
  call("sign_in", { username, password, remember }) as Promise<SessionStatus>;
export const examWindow = (req: CommandArgs["exam_window"]["req"]) => call("exam_window", { req });
export const openExamWindow = (applicationId: string, organization: string, route: string | null = null) =>
  call("open_exam_window", { applicationId, organization, route });
export const closeExamWindow = () => call("close_exam_window");
export const examWindowOpen = () => call("exam_window_open");
export const focusExamWindow = () => call("focus_exam_window");
export const openCheckoutWindow = (url: string) => call("open_checkout_window", { url });
export const openBrandSite = (path?: string) =>
  path === undefined ? call("open_brand_site") : call("open_brand_site", { path });
export const openExternal = (url: string, source: CommandArgs["open_external"]["source"]) =>
  call("open_external", { url, source });
export const permissionsStatus = () => call("permissions_status");
export const permissionsRequest = (id: string) => call("permissions_request", { id });
export const permissionsOpenSettings = (id: string) => call("permissions_open_settings", { id });
export const permissionsRequiredSatisfied = () => call("permissions_required_satisfied");
export const appRelaunch = () => call("app_relaunch");
export const appQuit = () => call("app_quit");
export const kioskEnter = () => call("kiosk_enter");
export const kioskExit = () => call("kiosk_exit");
export const examDraftSet = (applicationId: string, questionId: string, text: string) =>
  call("exam_draft_set", { applicationId, questionId, text });
export const examDraftGet = (applicationId: string, questionId: string) =>
  call("exam_draft_get", { applicationId, questionId });
export const examDraftClear = (applicationId: string) => call("exam_draft_clear", { applicationId });
export const surveyMarkerSet = (marker: CommandArgs["survey_marker_set"]["marker"]) =>
  call("survey_marker_set", { marker });
export const surveyMarkerGet = () => call("survey_marker_get");
export const surveyMarkerClear = () => call("survey_marker_clear");
export const notifyStart = () => call("notify_start");
export const notifyMarks = () => call("notify_marks");
export const notifyMarkSeen = () => call("notify_mark_seen");
