// The device's upload rows merged with the service's file records: what is still under way, the
// upload button a step or the consent form offers, and how each stored file is shown.

import type { FileRecord, GroupConsent, StepRecord } from "./records";
import { filled, rejectionLabel } from "./uploadWords";
import { isTerminal, type UploadRow } from "./uploadTypes";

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
