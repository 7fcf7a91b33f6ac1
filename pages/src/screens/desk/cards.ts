// The rules behind the desk cards: the parental-consent status and its page-wide store, the
// teacher request of the overview, and when the Brevolt promotion is shown.

import { reactive } from "vue";
import { api, call } from "../../client/call";
import { examWindowOpen, onSignOut } from "../../client/commands";
import type { ApiError } from "../../client/failure";
import { list, obj } from "../exam/clock";
import { gradeNumber } from "../exams/model";

// ---- parental consent ----

export type ConsentState = "not_required" | "missing" | "pending" | "confirmed" | "declined" | "school";
const STATES: ConsentState[] = ["not_required", "missing", "pending", "confirmed", "declined", "school"];

export interface ConsentStatus {
  enabled: boolean;
  state: ConsentState;
  required: boolean;
  prompt: "card" | "none";
  guardianEmail?: string;
  lastSentAt?: string;
  resendAvailableAt?: string;
  linkExpiresAt?: string;
  deletionScheduledFor?: string;
  lastResult?: "wrong_address";
  askable: boolean;
}

const UNREADABLE: ApiError = { kind: "client", message: "Something went wrong.", retryable: false };

export function readConsent(answer: unknown): ConsentStatus {
  const o = obj(answer);
  if (!o || typeof o.state !== "string") throw UNREADABLE;
  const text = (k: string) => (typeof o[k] === "string" && o[k] !== "" ? (o[k] as string) : undefined);
  const status: ConsentStatus = {
    enabled: o.enabled === true,
    state: STATES.includes(o.state as ConsentState) ? (o.state as ConsentState) : "not_required",
    required: o.required === true,
    prompt: o.prompt === "card" ? "card" : "none",
    askable: o.askable === true,
  };
  for (const k of ["guardianEmail", "lastSentAt", "resendAvailableAt", "linkExpiresAt", "deletionScheduledFor"] as const) {
    const v = text(k);
    if (v !== undefined) status[k] = v;
  }
  if (o.lastResult === "wrong_address") status.lastResult = "wrong_address";
  return status;
}

/** Minutes until another link may be sent: only for a time at most 15 minutes ahead. */
export function cooldownMinutes(status: ConsentStatus | null, now: number): number {
  const t = status?.resendAvailableAt ? Date.parse(status.resendAvailableAt) : NaN;
  if (!Number.isFinite(t) || t <= now || t - now > 15 * 60_000) return 0;
  return Math.ceil((t - now) / 60_000);
}

export const consentStore = reactive({
  owner: null as string | null,
  status: null as ConsentStatus | null,
  dismissedHere: false,
});

let issued = 0;
let taken = 0;

/** Sets whose status the store follows; a new owner starts with nothing. */
export function setConsentOwner(owner: string | null): void {
  if (owner === consentStore.owner) return;
  consentStore.owner = owner;
  consentStore.status = null;
  consentStore.dismissedHere = false;
}

onSignOut(() => setConsentOwner(null));

/** Runs one consent call; its answer is taken only when nothing newer was taken meanwhile. */
async function consentCall(run: () => Promise<unknown>): Promise<ConsentStatus> {
  const mine = ++issued;
  const owner = consentStore.owner;
  const status = readConsent(await run());
  if (mine > taken && owner === consentStore.owner) {
    taken = mine;
    consentStore.status = status;
  }
  return status;
}

const CONSENT = "/api/user/my/parental-consent";

export function loadConsent(): Promise<ConsentStatus> {
  return consentCall(() => api("svo", "GET", CONSENT));
}

export function requestConsent(guardianEmail: string): Promise<ConsentStatus> {
  return consentCall(() => api("svo", "POST", `${CONSENT}/request`, { body: { guardianEmail } }));
}

export function dismissConsent(): Promise<ConsentStatus> {
  return consentCall(() => api("svo", "POST", `${CONSENT}/dismiss`, { body: {} }));
}

/** For tests: a fresh page. */
export function resetConsentStore(): void {
  consentStore.owner = null;
  consentStore.status = null;
  consentStore.dismissedHere = false;
  issued = 0;
  taken = 0;
}

const BUSY_SLOT = new Set(["starting", "recording", "draining"]);

/** True while an exam or a recording could be disturbed; a check that fails counts as held. */
export async function consentHeld(): Promise<boolean> {
  try {
    const [open, state, progress] = await Promise.all([
      examWindowOpen(),
      call("recording_state"),
      call("recording_progress"),
    ]);
    if (open !== false) return true;
    const s = obj(state) ?? {};
    if (s.running === true) return true;
    const busy = list(s.slots).some((slot) => {
      const st = obj(slot)?.state;
      const tag = typeof st === "string" ? st : obj(st)?.state;
      return typeof tag === "string" && BUSY_SLOT.has(tag);
    });
    if (busy) return true;
    const p = obj(progress) ?? {};
    const pending = p.pending;
    const hasPending = Array.isArray(pending) ? pending.length > 0 : typeof pending === "number" ? pending > 0 : pending === true;
    return hasPending || p.sweeping === true;
  } catch {
    return true;
  }
}

export const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The problem with a typed guardian address, or null when it may be sent. */
export function guardianEmailProblem(typed: string): string | null {
  const t = typed.trim();
  if (t === "") return "Enter your parent or guardian's email.";
  if (t.length > 254 || !EMAIL.test(t)) return "Enter a valid email address.";
  return null;
}

const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function consentDate(iso: string | undefined): string | null {
  const t = iso ? new Date(iso) : null;
  if (!t || !Number.isFinite(t.getTime())) return null;
  return `${t.getDate()} ${SHORT_MONTHS[t.getMonth()]} ${t.getFullYear()}`;
}

export interface ConsentCard {
  state: "missing" | "pending";
  title: string;
  body: string;
}

/** What the card variant says, or null; `held` leaves the hold out (used to route failures). */
export function consentCard(status: ConsentStatus | null, dismissed: boolean, held: boolean): ConsentCard | null {
  if (!status || !status.enabled || status.prompt !== "card" || dismissed || held) return null;
  if (status.state === "missing") {
    return {
      state: "missing",
      title: "Ask a parent or guardian to confirm your account",
      body:
        status.lastResult === "wrong_address"
          ? "The email you gave says they are not your parent or guardian. Check the address and send the link again."
          : "You are under 16, so a parent or guardian needs to agree to your account. Enter their email and we will send them a link. You can keep using your account.",
    };
  }
  if (status.state === "pending") {
    let body = "We emailed a link to {email} on {date}. Ask them to open it and choose Confirm.";
    const date = consentDate(status.lastSentAt);
    body = date ? body.replace("{date}", date) : body.replace(" on {date}", "");
    return { state: "pending", title: "Waiting for your parent or guardian", body: body.replace("{email}", status.guardianEmail ?? "") };
  }
  return null;
}

export const FIELD_CODES = new Set(["guardian_email_invalid", "guardian_email_rejected", "guardian_email_same_as_account"]);
export const REREAD_CODES = new Set(["consent_not_needed", "consent_declined", "cooldown"]);

// ---- teacher request ----

export interface TeacherRequest {
  name: string | null;
  expiresAt: number | null;
}

export function teacherRequest(pending: unknown, now: number): TeacherRequest | null {
  const o = obj(pending);
  if (!o) return null;
  const expires = typeof o.expiresAt === "string" ? Date.parse(o.expiresAt) : NaN;
  const expiresAt = Number.isFinite(expires) ? expires : null;
  if (expiresAt !== null && expiresAt <= now) return null;
  let name = typeof o.supervisorName === "string" ? o.supervisorName.replace(/\s+/g, " ").trim() : "";
  if (name.length > 80) name = name.slice(0, 79).trimEnd() + "…";
  return { name: name === "" ? null : name, expiresAt };
}

/** The request the service holds now (answer of GET pending), in the card's form. */
export function pendingTeacherRequest(answer: unknown, now: number): TeacherRequest | null {
  const pending = obj(obj(answer)?.pending);
  if (!pending) return null;
  const supervisor = obj(pending.supervisor);
  const part = (v: unknown) => (typeof v === "string" ? v : "");
  const supervisorName = supervisor ? `${part(supervisor.firstName)} ${part(supervisor.lastName)}` : undefined;
  return teacherRequest({ supervisorName, expiresAt: pending.expiresAt }, now);
}

export const TEACHER_REQUEST_CHANGED =
  "This request changed since it was shown here: another teacher or a new closing date. Check it again before you answer.";

/** Whether the request held now is another one than the card shows. Approving and declining name
 * no request, so an answer must not reach a teacher the student never saw. A side that is not
 * known tells nothing. */
export function teacherRequestChanged(shown: TeacherRequest, now: TeacherRequest): boolean {
  const differ = <T>(a: T | null, b: T | null) => a !== null && b !== null && a !== b;
  return differ(shown.name, now.name) || differ(shown.expiresAt, now.expiresAt);
}

// ---- Brevolt promotion ----

export const PROMO_KEY_PREFIX = "quorvelBrevoltPromo:2027:dismissed:";

export function promoDismissed(userId: string): boolean {
  try {
    return window.localStorage.getItem(PROMO_KEY_PREFIX + userId) === "1";
  } catch {
    return false;
  }
}

export function dismissPromo(userId: string): void {
  try {
    window.localStorage.setItem(PROMO_KEY_PREFIX + userId, "1");
  } catch {
    /* a refused write only shows the card again next time */
  }
}

export function promoShown(profile: { userType?: unknown; grade?: unknown } | null | undefined, brand: unknown, userId: string): boolean {
  if (!profile || profile.userType !== "student") return false;
  if (brand !== "fonmarra" && brand !== "estrelia") return false;
  const g = gradeNumber(profile.grade);
  return g !== null && g >= 3 && g <= 11 && !promoDismissed(userId);
}
