// Account deletion as the pages run it: the service's status read, the local report of what
// this computer still holds, the in-flight record that lets a lost answer be settled by reading
// the status again, and the clean-up once the deletion is scheduled.

import { markRaw, reactive, toRaw } from "vue";
import { call, reportError } from "../../client/call";
import { isApiError, isNetworkFailure } from "../../client/failure";
import { errorText } from "../../errors/errorText";
import { seams } from "../../app/seams";
import { sessionState, signOut } from "../../session/store";
import { outcomes } from "../exam/survey";
import { forgetNotice } from "../exam/notice";
import { buildSettings } from "../../app/buildSettings";
import { formatPurgeDate } from "../signin/texts";

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Rec) : null);
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export const deletionTexts = {
  delete_account_section: "Delete account",
  delete_account_row: "Delete account…",
  delete_account_row_footer: "Deletes your account and your personal data on all Selvane corvantis after 30 days. Signing in during those 30 days cancels it.",
  delete_account_title: "Delete account",
  delete_account_lead: "This deletes your Selvane account and your personal data on every Selvane olympiad: Brevolt Olympiad, Caskene Olympiad, Dovrani, Estrelia Science Olympiad, International Fonmarra Olympiad and the Grand Final.",
  delete_account_when_title: "When",
  delete_account_when_body: "Your account will be deleted on {purgeDate}. Until then your data is kept, but you are signed out on every device and connected AI apps are disconnected. To cancel, sign in again before {purgeDate} with your password, Google or Apple, in the app or on the web.",
  delete_account_when_reset: `Can't sign in? Reset your password at ${buildSettings.webPanelAddress}, then sign in.`,
  delete_account_deleted_title: "What we delete",
  delete_account_deleted_body: "Your profile and contact details, your sign-in methods, your devices and notification settings, your exam recordings, your certificates, your group-challenge consent forms, your Grand Final registration and travel details, your AI arena agreement, and your messages and survey answers.",
  delete_account_kept_title: "What we keep",
  delete_account_kept_results: "Your exam results, scores, answers and exam logs stay in the olympiad records and rankings, without your name, school, contact or device details, so other people's ranks do not change.",
  delete_account_kept_payments: "Records of payments made by you or for you are kept for up to 10 years, because German tax law requires it, and are then deleted.",
  delete_account_kept_reviews: "If a review or misconduct case about one of your exams is still open, the recordings it needs are kept until it is closed, and are then deleted.",
  delete_account_kept_groups: "Files you handed in to a group challenge stay with your group, without your name.",
  delete_account_notes_title: "Good to know",
  delete_account_note_certificates: "Certificates you downloaded will no longer pass the online certificate check.",
  delete_account_note_groups: "If you are in a group challenge, you will be removed from your group and your teacher will be told.",
  delete_account_note_payments: "Deleting your account does not cancel or refund any payment.",
  delete_account_note_apple: "Because you use Sign in with Apple, we also disconnect your Apple Account from Corvantis now. If you sign in with Apple again before {purgeDate}, Apple asks for your permission again.",
  delete_account_note_register_again: "You can register again later, but your old results will not move to your new account.",
  delete_account_continue: "Continue",
  delete_account_reauth_title: "Confirm it's you",
  delete_account_reauth_body: "To protect your account, confirm it's you before we schedule the deletion.",
  delete_account_password_label: "Password",
  delete_account_use_code: "Use a code sent to {maskedEmail} instead",
  delete_account_send_code: "Email me a code",
  delete_account_code_sent: "We sent a 6-digit code to {maskedEmail}. It is valid for 15 minutes.",
  delete_account_code_label: "6-digit code",
  delete_account_resend_code: "Send a new code",
  delete_account_confirm_title: "Delete your account?",
  delete_account_confirm_body: "Your account will be deleted on {purgeDate}. You will be signed out on every device now. Signing in again before then cancels the deletion.",
  delete_account_confirm_button: "Delete account",
  delete_account_keep_button: "Keep my account",
  delete_account_working: "Scheduling the deletion…",
  delete_account_blocked_exam: "You have an exam in progress. You can delete your account after you hand it in.",
  delete_account_blocked_recording: "Your exam recordings are still uploading. Keep the app open until they finish, then try again.",
  delete_account_blocked_recording_stuck: "Your exam recordings have not made progress for 10 minutes.",
  delete_account_retry_upload: "Retry upload",
  delete_account_delete_anyway: "Delete anyway",
  delete_account_offline: "You're offline. Connect to the internet and try again.",
  delete_account_failed: "Something went wrong and your account was not deleted. Please try again.",
  delete_account_cancelled_title: "Your account deletion was cancelled",
  delete_account_cancelled_body: "You signed in, so your account will not be deleted. You can delete it again from Account at any time.",
  delete_account_cancelled_ok: "OK",
} as const;

export type DeletionKey = keyof typeof deletionTexts;

export function deletionText(key: DeletionKey, values: { purgeDate?: string | null; maskedEmail?: string | null } = {}): string {
  return deletionTexts[key]
    .split("{purgeDate}").join(formatPurgeDate(values.purgeDate ?? ""))
    .split("{maskedEmail}").join(values.maskedEmail ?? "");
}

// ---- records ----

export type Method = "password" | "google" | "apple" | "email-code";

export interface DeletionInfo {
  status: "scheduled" | "none";
  graceDays: number;
  purgeDateIfRequestedNow: string;
  linkedProviders: ("password" | "google" | "apple")[];
  methods: Method[];
  maskedEmail: string | null;
  notice: { status: "cancelled"; cancelledAt: string; message: string } | null;
  purgeDate: string | null;
}

export function readDeletionInfo(v: unknown): DeletionInfo {
  const o = rec(v) ?? {};
  const reauth = rec(o.reauth) ?? {};
  const linked = list(o.linkedProviders);
  const n = rec(o.notice);
  const cancelledAt = text(n?.cancelledAt);
  return {
    status: o.status === "scheduled" ? "scheduled" : "none",
    graceDays: typeof o.graceDays === "number" && Number.isFinite(o.graceDays) ? o.graceDays : 30,
    purgeDateIfRequestedNow: typeof o.purgeDateIfRequestedNow === "string" ? o.purgeDateIfRequestedNow : "",
    linkedProviders: (["password", "google", "apple"] as const).filter((p) => linked.includes(p)),
    methods: list(reauth.methods).filter((m): m is Method => m === "password" || m === "google" || m === "apple" || m === "email-code"),
    maskedEmail: text(reauth.maskedEmail),
    notice: n && n.status === "cancelled" && cancelledAt
      ? { status: "cancelled", cancelledAt, message: text(n.message) ?? deletionTexts.delete_account_cancelled_title }
      : null,
    purgeDate: text(o.purgeDate),
  };
}

export interface RequestResult {
  status: string;
  deletionId: string;
  purgeDate: string;
  emailSentTo: string | null;
  alreadyScheduled: boolean;
}

export function readRequestResult(v: unknown): RequestResult {
  const o = rec(v) ?? {};
  const t = (x: unknown) => (typeof x === "string" ? x : "");
  return { status: t(o.status), deletionId: t(o.deletionId), purgeDate: t(o.purgeDate), emailSentTo: text(o.emailSentTo), alreadyScheduled: o.alreadyScheduled === true };
}

export interface LocalReport {
  ownApplications: string[];
  accountApplications: string[];
  pendingStretches: number;
  pendingParts: number;
  finishing: boolean;
}

export function readLocalReport(v: unknown): LocalReport {
  const o = rec(v) ?? {};
  const ids = (x: unknown) => list(x).filter((i): i is string => typeof i === "string" && i !== "");
  const count = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return {
    ownApplications: ids(o.ownApplications), accountApplications: ids(o.accountApplications),
    pendingStretches: count(o.pendingStretches), pendingParts: count(o.pendingParts), finishing: o.finishing === true,
  };
}

export const unfinishedUploads = (r: LocalReport) => r.finishing || r.pendingStretches > 0;

export type Proof =
  | { method: "password"; password: string }
  | { method: "email-code"; code: string }
  | { method: "google"; idToken: string }
  | { method: "apple"; ticket: string; codeVerifier: string };

// ---- what outlives the screen ----

export interface InFlight {
  report: LocalReport | null;
  purgeDate: string;
  maskedEmail: string | null;
}

export const deletionProgress = reactive({
  inFlight: null as InFlight | null,
  stuck: null as { stretches: number; parts: number; since: number } | null,
});

/** Whether the record is still the one in flight (records are kept raw, so identity holds). */
export const stillInFlight = (record: InFlight) => toRaw(deletionProgress.inFlight) === record;

export function setInFlight(record: InFlight | null): void {
  deletionProgress.inFlight = record ? markRaw(record) : null;
}

seams.forgetDeletionProgress = () => {
  deletionProgress.inFlight = null;
  deletionProgress.stuck = null;
};

export const STUCK_MS = 600_000;

/** Feeds the stuck watch; answers whether the uploads have not moved for ten minutes. */
export function watchStuck(stretches: number, parts: number, now: number): boolean {
  const w = deletionProgress.stuck;
  if (stretches <= 0) {
    deletionProgress.stuck = null;
    return false;
  }
  if (!w || stretches < w.stretches || parts < w.parts) {
    deletionProgress.stuck = { stretches, parts, since: now };
  } else {
    deletionProgress.stuck = { stretches, parts, since: w.since };
  }
  return now - deletionProgress.stuck.since >= STUCK_MS;
}

// ---- failures ----

export type FailureKind = "flow" | "signed-out" | "reauth" | "blocked";

const REAUTH_CODES = new Set([
  "REAUTH_FAILED", "REAUTH_EXPIRED", "REAUTH_RATE", "REAUTH_REQUIRED", "REAUTH_METHOD_UNAVAILABLE", "REAUTH_METHOD_RECENTLY_CHANGED",
]);

export function deletionFailureKind(failure: unknown): FailureKind {
  if (!isApiError(failure)) return "flow";
  if (failure.kind === "no-session") return "signed-out";
  const code = failure.code ?? "";
  if (REAUTH_CODES.has(code)) return "reauth";
  if (code === "EXAM_IN_PROGRESS" || code === "RECORDING_UPLOAD_PENDING") return "blocked";
  if (code === "ACCOUNT_DELETION_IN_PROGRESS" || code === "ACCOUNT_DELETION_SCHEDULED") return "signed-out";
  if (failure.kind === "server" && failure.status === 400 && !code) return "reauth";
  return "flow";
}

export function deletionErrorText(failure: unknown): string {
  if (isApiError(failure) && failure.kind === "offline") return deletionTexts.delete_account_offline;
  if (!isApiError(failure)) return deletionTexts.delete_account_failed;
  if (failure.kind === "server" && failure.status === 404 && !failure.code) return "Account deletion is not available right now. Please try again later.";
  if (typeof failure.serverMessage === "string" && failure.serverMessage.trim() !== "") return failure.serverMessage;
  const t = errorText(failure);
  return t === "" || t === "Something went wrong." ? deletionTexts.delete_account_failed : t;
}

/** An answer that may have been lost on its way back: the request may have gone through. */
export function answerLost(failure: unknown): boolean {
  if (!isApiError(failure)) return false;
  if (isNetworkFailure(failure) || failure.kind === "not-json") return true;
  return failure.kind === "server" && typeof failure.status === "number" && failure.status >= 500 && !failure.code;
}

// ---- the end ----

export async function finishAccountDeletion(done: { purgeDate: string | null; emailSentTo: string | null }, report: LocalReport | null): Promise<void> {
  const own = report?.ownApplications ?? [];
  const all = [...new Set([...own, ...(report?.accountApplications ?? [])])];
  try {
    await call("account_deletion_forget_local", { applicationIds: own });
  } catch (failure) {
    void reportError("deletion.forget", failure);
  }
  outcomes.removeMany(all);
  let account = sessionState.view?.svoUserId ?? null;
  if (!account) {
    try {
      account = (await call("session"))?.svoUserId ?? null;
    } catch {
      account = null;
    }
  }
  forgetNotice(account);
  try {
    const marker = rec(await call("survey_marker_get"));
    const id = text(marker?.applicationId);
    if (id && all.includes(id)) await call("survey_marker_clear");
  } catch (failure) {
    void reportError("deletion.survey", failure);
  }
  try {
    await call("settings_clear_finished");
  } catch (failure) {
    void reportError("deletion.finished", failure);
  }
  sessionState.deletionDone = { purgeDate: done.purgeDate, emailSentTo: done.emailSentTo };
  await signOut({ localOnly: true });
}

export type Settled = "done" | "none" | "unknown";

/** Reads the status again to learn what became of a request whose outcome is not known. */
export async function settleDeletion(record: InFlight): Promise<Settled> {
  let answer: DeletionInfo | null = null;
  let failure: unknown = null;
  try {
    answer = readDeletionInfo(await call("account_deletion_status"));
  } catch (f) {
    failure = f;
  }
  if (!stillInFlight(record) && sessionState.view?.signedIn) return "done";
  let outcome: "scheduled" | "none" | "revoked" | "gone" | "unknown";
  if (answer) outcome = answer.status === "scheduled" ? "scheduled" : "none";
  else if (isApiError(failure) && failure.kind === "no-session") outcome = "revoked";
  else if (isApiError(failure) && failure.code === "ACCOUNT_DELETION_IN_PROGRESS") outcome = "gone";
  else outcome = "unknown";
  switch (outcome) {
    case "scheduled":
    case "revoked":
      await finishAccountDeletion(
        answer ? { purgeDate: answer.purgeDate, emailSentTo: answer.maskedEmail } : { purgeDate: record.purgeDate, emailSentTo: record.maskedEmail },
        record.report,
      );
      return "done";
    case "gone":
      deletionProgress.inFlight = null;
      await signOut({ localOnly: true });
      return "done";
    case "none":
      deletionProgress.inFlight = null;
      return "none";
    default:
      return "unknown";
  }
}

export interface ReauthPlan {
  providers: ("google" | "apple")[];
  code: boolean;
  primary: Method | null;
}

export function reauthPlan(methods: readonly Method[], available: { google: boolean; apple: boolean }): ReauthPlan {
  const providers = (["google", "apple"] as const).filter((p) => methods.includes(p) && available[p]);
  const code = methods.includes("email-code");
  const primary: Method | null = methods.includes("password")
    ? "password"
    : (methods.find((m): m is "google" | "apple" => (m === "google" || m === "apple") && providers.includes(m)) ?? (code ? "email-code" : null));
  return { providers, code, primary };
}
