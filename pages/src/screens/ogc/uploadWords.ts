// What the upload screens say: sizes, the allowed types and a step's or the consent form's
// requirements, the refusal of a picked file, why a file was not accepted, and one upload
// row's progress, failure and buttons.

import { ogcAwareErrorText, ogcErrorText, type OgcTextOptions } from "../../errors/errorText";
import type { AllowedType, GroupConsent, StepRecord } from "./records";
import { joinNames } from "./rules";
import type { UploadJob } from "./rules";
import { isTerminal, type PickedFile, type UploadFailure, type UploadRow } from "./uploadTypes";

// ---- words ----

/** A byte count as people read it, in units of 1024. */
export function sizeText(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "—";
  const oneDecimal = (v: number) => {
    const r = Math.round(v * 10) / 10;
    return Number.isInteger(r) ? String(r) : r.toFixed(1);
  };
  if (bytes < 1024) return `${Math.round(bytes)} bytes`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  if (bytes < 1_073_741_824) return `${oneDecimal(bytes / 1_048_576)} MB`;
  return `${oneDecimal(bytes / 1_073_741_824)} GB`;
}

/** Every extension of the allowed types, lower-case with a leading dot, each once. */
export function extensionList(types: readonly AllowedType[]): string[] {
  const out: string[] = [];
  for (const t of types) {
    for (const raw of t.extensions) {
      const e = raw.trim().toLowerCase();
      if (e === "" || e === ".") continue;
      const ext = e.startsWith(".") ? e : `.${e}`;
      if (!out.includes(ext)) out.push(ext);
    }
  }
  return out;
}

export const typeLabels = (types: readonly AllowedType[]) => types.map((t) => t.label).filter((l) => l.trim() !== "");

export function acceptOf(types: readonly AllowedType[]): { label: string; extensions: string[] } {
  return { label: typeLabels(types).join(", "), extensions: extensionList(types) };
}

interface PickRules {
  allowedTypes: AllowedType[];
  maxFileBytes: number | null;
}

/** The sentence that refuses a picked file before it is sent, or null when it may go. */
export function pickProblem(file: PickedFile, rules: PickRules, consent = false): string | null {
  const labels = typeLabels(rules.allowedTypes);
  const typeSentence = () => ogcErrorText("OGC_FILE_TYPE_NOT_ALLOWED", { allowedLabels: labels, consent, extension: file.extension });
  const raw = (file.extension ?? "").trim().toLowerCase();
  const ext = raw === "" ? "" : raw.startsWith(".") ? raw : `.${raw}`;
  if (!extensionList(rules.allowedTypes).includes(ext)) return typeSentence();
  if (rules.maxFileBytes !== null && file.size > rules.maxFileBytes) {
    return ogcErrorText("OGC_FILE_TOO_LARGE", { consent, details: { size: file.size, maxFileBytes: rules.maxFileBytes } });
  }
  if (!file.handle) return typeSentence();
  return null;
}

/** The files of a step that count against its limit. */
export const filled = (step: StepRecord) => step.files.filter((f) => f.status === "draft" || f.status === "submitted");

export function stepRequirements(step: StepRecord): { short: string; long: string } {
  const parts: string[] = [];
  const labels = typeLabels(step.allowedTypes);
  if (labels.length > 0) parts.push(joinNames(labels, "or"));
  if (step.maxFileBytes !== null) parts.push(`up to ${sizeText(step.maxFileBytes)} per file`);
  if (step.maxFiles > 0) parts.push(`${filled(step).length} of ${step.maxFiles} ${step.maxFiles === 1 ? "file" : "files"}`);
  const short = parts.join(" · ");
  const exts = extensionList(step.allowedTypes);
  return { short, long: exts.length > 0 ? `${short}. ${exts.join(", ")}` : short };
}

export function consentRequirements(consent: GroupConsent): { short: string; long: string } {
  const parts: string[] = [];
  const labels = typeLabels(consent.allowedTypes);
  if (labels.length > 0) parts.push(joinNames(labels, "or"));
  if (consent.maxFileBytes !== null) parts.push(`up to ${sizeText(consent.maxFileBytes)}`);
  parts.push("one form per member");
  const short = parts.join(" · ");
  const exts = extensionList(consent.allowedTypes);
  return { short, long: exts.length > 0 ? `${short}. ${exts.join(", ")}` : short };
}

const REJECTIONS: Record<string, string> = {
  size_mismatch: "Upload interrupted",
  parts_missing: "Upload interrupted",
  completion_interrupted: "Upload interrupted",
  too_large: "Too large",
  content_mismatch: "Contents don't match the file type",
  type_not_allowed: "Type not accepted",
  step_not_open: "The step was submitted before the upload finished",
  file_limit: "Too many files in this step",
  window_closed: "The challenge had closed",
  group_not_active: "The group changed",
};

export function rejectionLabel(reason: string): string {
  return Object.prototype.hasOwnProperty.call(REJECTIONS, reason) ? REJECTIONS[reason] : "Not accepted";
}

// ---- one upload row ----

export function percent(row: Pick<UploadRow, "sent" | "size">): number {
  const size = Number(row.size);
  const sent = Number(row.sent);
  if (!Number.isFinite(size) || size <= 0 || !Number.isFinite(sent) || sent <= 0) return 0;
  return Math.min(100, Math.floor((sent / size) * 100));
}

export const showsProgress = (row: UploadRow) => ["queued", "starting", "uploading", "completing"].includes(row.state);

const RETRY = "The upload didn't finish. Try again.";

export function failureText(error: UploadFailure | null | undefined, copy: OgcTextOptions = {}): string {
  if (!error || typeof error !== "object") return RETRY;
  const e = error as Record<string, unknown>;
  switch (e.kind) {
    case "code":
      return typeof e.code === "string" ? ogcErrorText(e.code, { ...copy, details: e.details }) : RETRY;
    case "client":
      switch (e.reason) {
        case "session_gone":
        case "gone":
          return "The upload was closed on the server. Choose the file again.";
        case "signature":
          return "The upload link was refused. Try again.";
        case "file_changed":
          return "The file changed while it was uploading. Choose it again.";
        case "staging_failed":
          return "We couldn't read that file.";
        case "expired":
          return ogcErrorText("OGC_UPLOAD_EXPIRED", copy);
        default:
          return RETRY;
      }
    case "rejected":
      return `Not accepted: ${rejectionLabel(typeof e.reason === "string" ? e.reason : "")}`;
    case "api":
      return ogcAwareErrorText(e.error, copy);
    default:
      return RETRY;
  }
}

export function statusLine(row: UploadRow, copy: OgcTextOptions = {}): string {
  const pct = percent(row);
  switch (row.state) {
    case "queued":
      return "Waiting for another upload to finish…";
    case "starting":
      return "Starting…";
    case "uploading":
      if (row.waiting === "offline") return `Waiting for a connection · ${pct}%`;
      if (row.waiting === "retrying") return `Trying again · ${pct}%`;
      return `Uploading · ${pct}% of ${sizeText(row.size)}`;
    case "completing":
      return "Finishing upload…";
    case "paused":
      return row.resumable
        ? "Paused when Corvantis closed. It carries on from where it stopped."
        : "This upload can't carry on. Cancel it and choose the file again.";
    case "failed":
      return failureText(row.error, copy);
    case "cancelled":
      return "Cancelled";
    case "done":
      return "Uploaded";
    default:
      return "—";
  }
}

export function rowButtons(row: UploadRow): { resume: boolean; cancel: boolean; dismiss: boolean } {
  const paused = row.state === "paused";
  return {
    resume: paused && row.resumable,
    cancel: paused || row.state === "queued" || row.state === "starting" || row.state === "uploading",
    dismiss: row.state === "failed" || row.state === "cancelled",
  };
}

/** The device's jobs in the form the challenge home's next-up card reads. */
export function jobsOf(rows: readonly UploadRow[]): UploadJob[] {
  return rows.map((r) => ({ fileId: r.fileId, stepId: r.stepId, consent: r.consent, finished: isTerminal(r), paused: r.state === "paused" }));
}
