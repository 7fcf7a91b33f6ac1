// Group-challenge uploads as the pages see them: the core's upload rows kept in one page-wide
// list, the commands that start, resume, cancel and forget them, and the rules that merge them
// with the service's file records into what the step and consent screens offer and say.

import { reactive } from "vue";
import { call, listen, reportError } from "../../client/call";
import { onSignOut, openDocument } from "../../client/commands";
import { isApiError } from "../../client/failure";
import { ogcAwareErrorText, ogcErrorText, type OgcTextOptions } from "../../errors/errorText";
import { ID, type AllowedType, type ChallengeView, type FileRecord, type GroupConsent, type StepRecord } from "./records";
import { invalidId } from "./service";
import { joinNames } from "./rules";
import type { UploadJob } from "./rules";

export type UploadState = "queued" | "starting" | "uploading" | "completing" | "paused" | "done" | "failed" | "cancelled";

export type UploadFailure =
  | { kind: "code"; code: string; details?: unknown }
  | { kind: "client"; reason: string }
  | { kind: "rejected"; reason: string }
  | { kind: "api"; error: unknown }
  | { kind: string; [key: string]: unknown };

export interface UploadRow {
  id: string;
  fileId: string | null;
  challengeId: string;
  groupId: string;
  stepId: string | null;
  consent: boolean;
  name: string;
  size: number;
  sent: number;
  waiting?: "offline" | "retrying" | null;
  resumable: boolean;
  replaceFileId: string | null;
  rulesHandle?: string | null;
  rulesRetry?: boolean;
  error?: UploadFailure | null;
  state: UploadState;
}

export interface PickedFile {
  handle: string;
  name: string;
  size: number;
  extension: string;
}

const TERMINAL: readonly UploadState[] = ["done", "failed", "cancelled"];
export const isTerminal = (row: Pick<UploadRow, "state">) => TERMINAL.includes(row.state);

// ---- the page-wide list ----

export const uploads = reactive({ rows: [] as UploadRow[] });

onSignOut(() => {
  uploads.rows = [];
});

/** Puts one row into the list: a known id is replaced in place, a new one appended. Answers the row it replaced. */
export function putRow(row: UploadRow): UploadRow | undefined {
  const at = uploads.rows.findIndex((r) => r.id === row.id);
  if (at < 0) {
    uploads.rows.push(row);
    return undefined;
  }
  const before = uploads.rows[at];
  uploads.rows.splice(at, 1, row);
  return before;
}

export async function readUploads(): Promise<void> {
  const rows = await call<UploadRow[]>("ogc_uploads");
  uploads.rows = Array.isArray(rows) ? rows : [];
}

/** Listens to the core's progress rows; `onTerminal` runs once when a row turns terminal. Answers the stop. */
export function watchUploads(onTerminal: (row: UploadRow) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  listen<UploadRow>("ogc:progress", (e) => {
    const row = e.payload;
    if (!row || typeof row.id !== "string") return;
    const before = putRow(row);
    if (isTerminal(row) && (before === undefined || !isTerminal(before))) onTerminal(row);
  }).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (failure) => void reportError("ogc.watch", failure),
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

export async function pickFile(accept: { label: string; extensions: string[] }): Promise<PickedFile | null> {
  const picked = await call<PickedFile | null>("ogc_pick_file", { accept });
  return picked ?? null;
}

export async function releasePick(handle: string | null | undefined): Promise<void> {
  if (!handle) return;
  try {
    await call("ogc_pick_release", { handle });
  } catch (failure) {
    void reportError("ogc.release", failure);
  }
}

export async function startStepUpload(p: {
  handle: string;
  challengeId: string;
  groupId: string;
  stepId: string;
  replaceFileId: string | null;
  rulesRetry?: boolean;
}): Promise<UploadRow> {
  const args: Record<string, unknown> = {
    handle: p.handle,
    challengeId: p.challengeId,
    groupId: p.groupId,
    stepId: p.stepId,
    replaceFileId: p.replaceFileId,
  };
  if (p.rulesRetry === true) args.rulesRetry = true;
  const row = await call<UploadRow>("ogc_upload_start", args);
  putRow(row);
  return row;
}

export async function startConsentUpload(p: {
  handle: string;
  challengeId: string;
  groupId: string;
  replaceFileId: string | null;
}): Promise<UploadRow> {
  const row = await call<UploadRow>("ogc_consent_upload_start", { ...p });
  putRow(row);
  return row;
}

export async function resumeUpload(fileId: string): Promise<UploadRow> {
  const row = await call<UploadRow>("ogc_upload_resume", { fileId });
  putRow(row);
  return row;
}

/** Cancels one upload (a paused row by its file id); the list is read again afterwards. */
export async function cancelUpload(row: UploadRow): Promise<void> {
  const id = row.state === "paused" && row.fileId ? row.fileId : row.id;
  await call("ogc_upload_cancel", { id });
  try {
    await readUploads();
  } catch (failure) {
    void reportError("ogc.uploads", failure);
  }
}

export async function forgetUpload(id: string): Promise<void> {
  await call("ogc_upload_forget", { id });
  uploads.rows = uploads.rows.filter((r) => r.id !== id && r.fileId !== id);
}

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

const filled = (step: StepRecord) => step.files.filter((f) => f.status === "draft" || f.status === "submitted");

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

// ---- merging rows with the service's files ----

export const expired = (f: FileRecord, now: number) => f.status === "uploading" && f.expiresAt !== null && f.expiresAt <= now;
export const ownLive = (f: FileRecord, now: number) => f.status === "uploading" && f.uploadedBy.isMe && !expired(f, now);

/** How many uploads of a step are still under way, on this device or another of the student's. */
export function pendingCount(step: StepRecord, rows: readonly UploadRow[], now: number): number {
  const keys = new Set<string>();
  let anonymous = 0;
  for (const r of rows) {
    if (r.consent || r.stepId !== step._id || isTerminal(r)) continue;
    if (r.fileId) keys.add(r.fileId);
    else anonymous++;
  }
  for (const f of step.files) {
    if ((f.status === "uploading" || f.status === "completing") && f.uploadedBy.isMe && !expired(f, now)) keys.add(f._id);
  }
  return keys.size + anonymous;
}

export interface UploadButton {
  label: "Choose file…" | "Replace file";
  replaceFileId: string | null;
}

export function hiddenAfterReport(f: FileRecord, revealed: ReadonlySet<string>): boolean {
  return f.reportedByMe && !f.uploadedBy.isMe && !revealed.has(f._id);
}

function mayReplace(step: StepRecord, rows: readonly UploadRow[], now: number): boolean {
  return step.can.upload && filled(step).length >= step.maxFiles && pendingCount(step, rows, now) === 0;
}

export function uploadButton(step: StepRecord, rows: readonly UploadRow[], now: number, revealed: ReadonlySet<string> = new Set()): UploadButton | null {
  const files = filled(step);
  if (step.maxFiles === 1 && files.length > 0) {
    if (hiddenAfterReport(files[0], revealed)) return null;
    return mayReplace(step, rows, now) ? { label: "Replace file", replaceFileId: files[0]._id } : null;
  }
  if (step.can.upload && files.length + pendingCount(step, rows, now) < step.maxFiles) return { label: "Choose file…", replaceFileId: null };
  return null;
}

export function consentButton(
  consent: GroupConsent | null,
  groupId: string,
  rows: readonly UploadRow[],
  now: number,
): { label: "Replace signed form" | "Upload signed form"; replaceFileId: string | null } | null {
  if (!consent || !consent.mine.can.upload) return null;
  const form = consent.mine.file;
  if (form && ((form.status === "uploading" && !expired(form, now)) || form.status === "completing")) return null;
  if (rows.some((r) => r.consent && r.groupId === groupId && !isTerminal(r))) return null;
  if (form && form.status === "ready") return { label: "Replace signed form", replaceFileId: form._id };
  return { label: "Upload signed form", replaceFileId: null };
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

export type Tone = "neutral" | "ok" | "info" | "warn";

export interface FileView {
  collapsed: boolean;
  label: string;
  tone: Tone;
  open: boolean;
  delete: boolean;
  replace: boolean;
  abort: boolean;
  report: boolean;
  row: UploadRow | null;
}

/** The upload row that stands in for a stored file: the first one neither done nor cancelled. */
export function standIn(fileId: string, rows: readonly UploadRow[]): UploadRow | null {
  return rows.find((r) => r.fileId === fileId && r.state !== "done" && r.state !== "cancelled") ?? null;
}

export const uploaderName = (f: FileRecord, leftNote = true) =>
  f.uploaderLeft && leftNote ? `${f.uploadedBy.name} (left the group)` : f.uploadedBy.name;

function uploadingView(f: FileRecord, rows: readonly UploadRow[], now: number, leftNote: boolean): Partial<FileView> {
  if (expired(f, now)) return { label: "Upload expired", tone: "neutral" };
  if (!f.uploadedBy.isMe) return { label: `Uploading… (${uploaderName(f, leftNote)})`, tone: "info" };
  const row = standIn(f._id, rows);
  if (row) return { label: "Uploading…", tone: "info", row };
  return { label: "Uploading from another device", tone: "info", abort: true };
}

const blank = (): FileView => ({
  collapsed: false, label: "—", tone: "neutral", open: false, delete: false, replace: false, abort: false, report: false, row: null,
});

export function fileView(f: FileRecord, step: StepRecord, rows: readonly UploadRow[], now: number, revealed: ReadonlySet<string>): FileView {
  if (hiddenAfterReport(f, revealed)) return { ...blank(), collapsed: true, label: "Hidden after your report" };
  const view = blank();
  view.report = f.can.report;
  const replace = step.maxFiles > 1 && mayReplace(step, rows, now);
  switch (f.status) {
    case "draft":
      Object.assign(view, { label: "Not submitted yet", open: f.can.download, delete: f.can.delete, replace });
      break;
    case "submitted":
      Object.assign(view, { label: "Submitted", tone: "ok", open: f.can.download, delete: f.can.delete, replace: replace && f.can.delete });
      break;
    case "uploading":
      Object.assign(view, uploadingView(f, rows, now, true));
      break;
    case "completing":
      Object.assign(view, { label: "Finishing upload…", tone: "info", row: standIn(f._id, rows) });
      break;
    case "rejected":
      Object.assign(view, { label: `Not accepted: ${rejectionLabel(f.rejectedReason)}`, tone: "warn" });
      break;
  }
  return view;
}

export function consentFileView(f: FileRecord, consent: GroupConsent, rows: readonly UploadRow[], now: number): FileView {
  const view = blank();
  switch (f.status) {
    case "ready": {
      const date = f.completedAt !== null ? new Date(f.completedAt).toLocaleDateString("en-GB", { day: "numeric", month: "long", year: "numeric" }) : null;
      Object.assign(view, {
        label: date ? `Uploaded ${date}` : "Uploaded",
        tone: "ok",
        open: f.can.download,
        delete: consent.mine.can.delete && f.can.delete,
      });
      break;
    }
    case "uploading":
      Object.assign(view, uploadingView(f, rows, now, false));
      break;
    case "completing":
      Object.assign(view, { label: "Finishing upload…", tone: "info", row: standIn(f._id, rows) });
      break;
    case "rejected":
      Object.assign(view, { label: `Not accepted: ${rejectionLabel(f.rejectedReason)}`, tone: "warn" });
      break;
  }
  return view;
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

// ---- rules retry ----

/** The rules version a failed step row asks the student to accept, or null when nothing is to be asked. */
export function rulesRetryVersion(row: UploadRow, groupRulesVersion: string | null): string | null {
  if (row.consent || row.rulesRetry === true || row.state !== "failed") return null;
  const e = row.error as Record<string, unknown> | null | undefined;
  if (!e || e.kind !== "code" || e.code !== "OGC_RULES_REQUIRED") return null;
  const details = e.details as Record<string, unknown> | null | undefined;
  const version = details && typeof details.version === "string" && details.version.trim() !== "" ? details.version : null;
  return version ?? (groupRulesVersion && groupRulesVersion !== "" ? groupRulesVersion : null);
}

export const NO_LONGER_SELECTED = "That file is no longer selected. Choose it again.";

/** Starts a failed row again after the rules were accepted; answers false when the picked file is gone. */
export async function retryAfterRules(row: UploadRow): Promise<boolean> {
  if (!row.rulesHandle || !row.stepId) return false;
  try {
    await startStepUpload({
      handle: row.rulesHandle,
      challengeId: row.challengeId,
      groupId: row.groupId,
      stepId: row.stepId,
      // The core leaves the field out when nothing is replaced.
      replaceFileId: row.replaceFileId ?? null,
      rulesRetry: true,
    });
    return true;
  } catch (failure) {
    if (isApiError(failure) && failure.kind === "client" && failure.message === NO_LONGER_SELECTED) return false;
    throw failure;
  }
}

// ---- clean-up on each challenge view ----

async function quietly(scope: string, work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch (failure) {
    void reportError(scope, failure);
  }
}

async function cancelRow(row: UploadRow): Promise<void> {
  await quietly("ogc.cancel", () => call("ogc_upload_cancel", { id: row.state === "paused" && row.fileId ? row.fileId : row.id }));
}

async function forgetRow(id: string): Promise<void> {
  await quietly("ogc.forget", () => forgetUpload(id));
}

/** Settles the rows a fresh view of a challenge makes stale. */
export async function cleanUpUploads(view: ChallengeView, now: number): Promise<void> {
  const challengeId = view.challenge._id;
  const group = view.group;
  const current = group?._id ?? null;
  const checkGroups = current !== null || view.state === "not_in_group" || view.state === "not_eligible";
  let cancelled = false;
  for (const row of [...uploads.rows]) {
    if (row.challengeId !== challengeId) continue;
    if (checkGroups && row.groupId !== current) {
      if (!isTerminal(row)) {
        await cancelRow(row);
        cancelled = true;
      }
      await forgetRow(row.id);
      continue;
    }
    if (!group || row.groupId !== current || row.state !== "paused" || !row.fileId) continue;
    if (row.consent) {
      const form = group.consent?.mine.file ?? null;
      const forCurrent = form !== null && form._id === row.fileId;
      if (!group.consent || (!forCurrent && !row.resumable)) {
        await cancelRow(row);
        cancelled = true;
      } else if (forCurrent && !ownLive(form, now)) {
        await forgetRow(row.id);
      }
      continue;
    }
    const file = group.steps.flatMap((s) => s.files).find((f) => f._id === row.fileId);
    if (!file || !ownLive(file, now)) await forgetRow(row.id);
  }
  if (cancelled) await quietly("ogc.uploads", readUploads);
}

// ---- opening a stored file ----

export const isPdf = (f: { mimeType: string; typeKey: string; originalName: string }) =>
  f.mimeType === "application/pdf" || f.typeKey === "pdf" || f.originalName.toLowerCase().endsWith(".pdf");

/** Opens a stored file: a PDF in the viewer, anything else through the core. */
export async function openOgcFile(f: FileRecord, title: string | null = null): Promise<"viewer" | "system" | "browser"> {
  if (!ID.test(f._id)) throw invalidId();
  const category = f.category || null;
  const mimeType = f.mimeType || null;
  if (isPdf(f)) {
    return openDocument({ kind: "ogc", fileId: f._id, category, mimeType }, title || f.originalName, f.originalName);
  }
  const where = await call<string>("ogc_open_file", { fileId: f._id, category, mimeType });
  return where === "browser" ? "browser" : "system";
}
