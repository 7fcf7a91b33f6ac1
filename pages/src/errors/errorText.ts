// Failures as the one sentence a screen shows.

import { isApiError, type ApiError } from "../client/failure";
import { textTable } from "./textTable";

const OGC_PATTERN = /^OGC_[A-Z_]{2,48}$/;
const CODED_PATTERN = /^(AI|GF|PROMO|APP)_[A-Z_]{2,48}$/;

/** The Grand Final codes whose sentences the Grand Final screens choose themselves. */
export const grandFinalCodes: ReadonlySet<string> = new Set([
  "GF_NOT_V2", "GF_SEASON_NOT_OPEN", "GF_REGISTRATION_CLOSED", "GF_NOT_ELIGIBLE",
  "GF_DRAFT_NOT_ALLOWED", "GF_ALREADY_ELIGIBLE", "GF_ALREADY_WAITING", "GF_HAS_PARTICIPATION",
  "GF_WAITING_NOT_ACCEPTED", "GF_WAITING_LIST", "GF_PARTICIPANT_INACTIVE",
  "GF_PAYMENT_NOT_PAYABLE", "GF_VISA_DATE_REQUIRED", "GF_VISA_DATE_INVALID", "GF_VISA_DATE_PAST",
  "GF_VISA_CONFIRM_REQUIRED", "GF_TEACHER_HAS_GROUP", "GF_TEACHER_IS_FLEXY",
  "GF_ALREADY_REGISTERED", "GF_GUEST_INVALID", "GF_GUEST_CAP_REACHED", "GF_SEASON_LOCKED",
  "GF_FORBIDDEN", "GF_DEPOSIT_FIRST", "GF_CONTRACT_REQUIRED", "GF_GROUP_CONTRACT_REQUIRED",
  "GF_ACCOMPANYING_REQUIRED", "GF_VISA_DATE_AFTER_START", "GF_CONTRACT_NOT_AVAILABLE",
  "GF_CONTRACT_ALREADY_SIGNED", "GF_CONTRACT_NOT_READ", "GF_CONTRACT_BIRTH_REQUIRED",
  "GF_CONTRACT_GUARDIAN_REQUIRED", "GF_CONTRACT_SIGNER_INVALID", "GF_CONTRACT_SIGNATURE_INVALID",
  "GF_CONTRACT_TEMPLATE_STALE", "GF_CONTRACT_CODE_INVALID", "GF_CONTRACT_CODE_EXPIRED",
  "GF_CONTRACT_CODE_COOLDOWN", "GF_CONTRACT_CODE_LIMIT", "GF_INVITATION_NOT_NEEDED",
  "GF_CONTRACT_PLACE_REQUIRED", "GF_INVITATION_DEPOSIT_REQUIRED", "GF_CONTRACT_VISA_FIRST",
  "GF_SWITCH_DEPOSIT_PAID", "GF_SWITCH_NOT_AVAILABLE", "GF_SWITCH_PAYMENT_IN_PROGRESS",
  "GF_SWITCH_SAME", "GF_ORGANIZATION_FIXED", "GF_GRADE_NOT_ELIGIBLE",
  "GF_INVITATION_NOT_AVAILABLE", "GF_INVITATION_CONTRACT_REQUIRED", "GF_INVITATION_NO_INVITEES",
  "GF_INVITATION_NOTHING_CHANGED", "GF_INVITATION_BAD_INVITEE", "GF_INVITATION_UNSUPPORTED_CHARS",
  "GF_INVITATION_NAME_TOO_WIDE", "GF_INVITATION_TOO_MANY", "GF_INVITATION_BUSY",
  "GF_INVITATION_PDF_GONE", "GF_INVITATION_GROUP_LETTER", "GF_INVITATION_BAD_PACKAGE",
  "GF_INVITATION_NOT_FOUND", "GF_INVITATION_TOO_OFTEN", "GF_TRACK_INACTIVE",
  "GF_INVITATION_CLOSED", "GF_GUEST_CLOSED",
]);

export const examAccessCodes: ReadonlySet<string> = new Set([
  "EXAM_GRADE_NOT_ELIGIBLE",
  "EXAM_QUESTIONS_NOT_READY",
]);

export const removalCodes: ReadonlySet<string> = new Set([
  "EXAM_REMOVE_NOT_FOUND",
  "EXAM_REMOVE_NOT_FREE",
  "EXAM_REMOVE_STARTED",
  "EXAM_REMOVE_CLOSED",
  "EXAM_REMOVE_TEAM",
  "EXAM_REMOVE_HAS_RECORDS",
]);

export function isOgcCode(code: unknown): code is string {
  return typeof code === "string" && OGC_PATTERN.test(code);
}

export function isCodedCode(code: unknown): code is string {
  return typeof code === "string" && CODED_PATTERN.test(code) && !grandFinalCodes.has(code);
}

function nonBlank(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

/** The sentence a screen shows for any failure. */
export function errorText(failure: unknown): string {
  if (!isApiError(failure)) return "Something went wrong.";
  const code = failure.code;
  if (isOgcCode(code)) return ogcErrorText(code, { details: failure.details });
  if (isCodedCode(code)) return codedErrorText(code);
  if (typeof code === "string" && examAccessCodes.has(code)) {
    return examAccessText(code, failure.details);
  }
  switch (failure.kind) {
    case "offline":
      return "You are offline.";
    case "no-olympiad":
      return "Choose an olympiad first.";
    case "no-session":
      return String(failure.message ?? "");
    case "storage":
      return "This computer would not let Corvantis save your sign-in. You can keep going, but you may have to sign in again next time.";
    case "not-json":
      return "Something answered, but not with what we expected. Try again in a moment.";
  }
  return nonBlank(failure.serverMessage) ?? String(failure.message ?? "");
}

/** Sizes for the student: bytes, KB, MB with one decimal, GB with one decimal. */
export function formatBytes(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < 1024) return `${Math.round(bytes)} bytes`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  const oneDecimal = (n: number) => n.toFixed(1).replace(/\.0$/, "");
  if (bytes < 1_073_741_824) return `${oneDecimal(bytes / 1_048_576)} MB`;
  return `${oneDecimal(bytes / 1_073_741_824)} GB`;
}

function longDate(iso: unknown): string | null {
  if (typeof iso !== "string" || iso.trim() === "") return null;
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return null;
  return new Intl.DateTimeFormat(undefined, { day: "numeric", month: "long", year: "numeric" }).format(
    new Date(t),
  );
}

export interface OgcTextOptions {
  /** The failure concerns the signed consent form, not a step. */
  consent?: boolean;
  /** The failure happened while reading, not uploading. */
  read?: boolean;
  details?: unknown;
  windowEnd?: string | null;
  allowedLabels?: readonly (string | null | undefined)[];
  extension?: string | null;
}

const ogcFallback = "That request wasn't accepted. Please update the app or try again.";

export function ogcErrorText(code: string, options: OgcTextOptions = {}): string {
  const details = record(options.details);
  const consent = options.consent === true;
  switch (code) {
    case "OGC_DISABLED":
      return "Group challenges aren't available right now.";
    case "OGC_NOT_FOUND":
      return "This challenge or group is no longer available.";
    case "OGC_ROLE_NOT_ALLOWED":
      return "Only students can do this here.";
    case "OGC_USE_ADMIN_PANEL":
      return "This session can only view the challenge.";
    case "OGC_WINDOW_CLOSED": {
      const date = longDate(details.windowEnd) ?? longDate(options.windowEnd);
      return date
        ? `The challenge closed on ${date}. Nothing more can be uploaded or submitted.`
        : "The challenge has closed. Nothing more can be uploaded or submitted.";
    }
    case "OGC_CHALLENGE_NOT_OPEN":
      return "This challenge isn't open.";
    case "OGC_GROUP_NOT_EDITABLE":
    case "OGC_PAYMENT_REQUIRED":
      return "Your group isn't ready for this yet.";
    case "OGC_STEP_NOT_OPEN":
      return "This step isn't open any more. Someone in your group may have just submitted it.";
    case "OGC_STEP_EMPTY":
      return "Add at least one file before submitting this step.";
    case "OGC_STEPS_INCOMPLETE":
      return "Submit every step before sending your group's work.";
    case "OGC_ALREADY_FINAL":
      return "Your group's work was already submitted.";
    case "OGC_CONSENT_MISSING":
      return "Every team member must upload a signed parental consent form before the final submission.";
    case "OGC_FILE_LIMIT":
      if (consent && details.cap !== undefined && details.cap !== null) {
        return "You have reached the upload limit for your signed form. Ask the organisers to upload it for you.";
      }
      return consent
        ? "Your signed form is already uploaded. Replace it instead."
        : "This step already has as many files as it allows. Delete or replace one first.";
    case "OGC_BUSY_RETRY":
      return "Someone in your group is making a change. Try again in a moment.";
    case "OGC_UPLOAD_EXPIRED":
      return "This upload took longer than 6 hours and was cancelled. Choose the file again.";
    case "OGC_FILE_TOO_LARGE": {
      const size = details.size;
      const max = details.maxFileBytes;
      if (typeof size === "number" && Number.isFinite(size) && typeof max === "number" && Number.isFinite(max)) {
        return consent
          ? `This file is ${formatBytes(size)}; a signed form can be up to ${formatBytes(max)}.`
          : `This file is ${formatBytes(size)}; this step allows up to ${formatBytes(max)}.`;
      }
      return consent
        ? "This file is larger than a signed form can be."
        : "This file is larger than this step allows.";
    }
    case "OGC_FILE_TYPE_NOT_ALLOWED": {
      const labels = (options.allowedLabels ?? [])
        .filter((l): l is string => typeof l === "string" && l.trim() !== "")
        .join(", ");
      if (labels) {
        return consent ? `Upload the signed form as ${labels}.` : `This step accepts ${labels}.`;
      }
      return consent
        ? "This type of file can't be used for the signed form."
        : "This step doesn't accept this type of file.";
    }
    case "OGC_FILE_CONTENT_MISMATCH": {
      const type =
        nonBlank(options.extension) ??
        (nonBlank(details.typeKey) ? `.${details.typeKey as string}` : null);
      return type
        ? `This file's contents don't match its type (${type}). Export it again and retry.`
        : "This file's contents don't match its type. Export it again and retry.";
    }
    case "OGC_UPLOAD_INCOMPLETE":
      return "The upload didn't finish. Try again.";
    case "OGC_UPLOAD_STATE":
      return "This file has just changed.";
    case "OGC_TOO_MANY_UPLOADS":
      return "You have too many uploads in progress. Wait for one to finish.";
    case "OGC_REPORT_LIMIT":
      return "You have sent a lot of reports today. Try again tomorrow, or ask your teacher for help.";
    case "OGC_RULES_REQUIRED":
      return ogcFallback;
    case "OGC_STORAGE_ERROR":
    case "OGC_STORAGE_UNAVAILABLE":
    case "OGC_NOT_READY":
    case "OGC_INTERNAL":
      return options.read
        ? "Group challenges are temporarily unavailable."
        : "Uploads are temporarily unavailable. Try again in a few minutes.";
  }
  return ogcFallback;
}

/** The group-challenge code of a failure: its own, or OGC_DISABLED for a bare 404. */
export function ogcCode(failure: unknown): string | null {
  if (!isApiError(failure)) return null;
  if (isOgcCode(failure.code)) return failure.code;
  if ((failure.kind === "server" || failure.kind === "not-json") && failure.status === 404) {
    return "OGC_DISABLED";
  }
  return null;
}

export function ogcAwareErrorText(failure: unknown, options: OgcTextOptions = {}): string {
  const code = ogcCode(failure);
  if (code === null) return errorText(failure);
  return ogcErrorText(code, { ...options, details: (failure as ApiError).details });
}

export function codedErrorText(code: string): string {
  switch (code) {
    case "AI_NOT_AVAILABLE":
      return textTable["arena.ai.unavailable"];
    case "AI_CONSENT_PARENT_REQUIRED":
      return textTable["arena.ai.parent"];
    case "AI_CONSENT_REQUIRED":
    case "AI_CONSENT_VERSION":
      return textTable["arena.ai.intro.notice"];
    case "GF_REPORT_LIMIT":
      return textTable["arena.report.error.limit"];
    case "GF_REPORT_TARGET":
      return textTable["arena.report.error.gone"];
    case "GF_REPORT_BAD_REQUEST":
      return textTable["arena.report.error.generic"];
    case "PROMO_AGE":
      return textTable["push.news.age"];
    case "APP_UPDATE_REQUIRED":
      return "Update the Corvantis app to use AI arenas.";
  }
  return textTable["ogc.report.error.generic"];
}

const GRADUATED =
  "This exam is for school students. Your profile says you have graduated.";

export function examAccessText(code: string, details?: unknown): string {
  if (code !== "EXAM_GRADE_NOT_ELIGIBLE") return "The questions for this exam are not available yet.";
  const d = record(details);
  const reason = typeof d.reason === "string" ? d.reason.trim().toUpperCase() : "";
  if (reason === "GRADUATED") return GRADUATED;
  const grade = typeof d.grade === "string" ? d.grade.trim() : null;
  return gradeText(grade || null);
}

/** Why an exam cannot be taken in the student's grade. */
export function gradeText(grade: string | null | undefined, grades?: string | null): string {
  const trimmed = typeof grade === "string" ? grade.trim() : "";
  if (trimmed.toUpperCase() === "GRADUATED") return GRADUATED;
  const word = trimmed || "your grade";
  const forGrades = typeof grades === "string" ? grades.trim() : "";
  if (forGrades) {
    return `This exam is for ${forGrades} and cannot be taken in ${word}. If your grade is wrong, please contact us.`;
  }
  return `This exam is not available for ${word}. If your grade is wrong, please update it in your profile or contact us.`;
}

/** The core's wording of a failed answer when it had nothing better: "The server answered 409." */
export function isPlainStatusText(text: string, anyDigits = false): boolean {
  return (anyDigits ? /^The server answered \d+\.$/ : /^The server answered \d{3}\.$/).test(text.trim());
}

export function removeExamErrorText(failure: unknown): string {
  if (isApiError(failure) && typeof failure.code === "string" && removalCodes.has(failure.code)) {
    const own = typeof failure.serverMessage === "string" ? failure.serverMessage.trim() : "";
    if (own && !isPlainStatusText(own)) return own;
    return "This exam can no longer be removed.";
  }
  return errorText(failure);
}
