// Group-challenge uploads as the pages see them: the core's upload rows kept in one page-wide
// list, the commands that start, resume, cancel and forget them, and the rules that merge them
// with the service's file records into what the step and consent screens offer and say.

import { reactive } from "vue";
import { call, listen, reportError, type CommandArgs } from "../../client/call";
import { onSignOut, openDocument } from "../../client/commands";
import { isApiError } from "../../client/failure";
import { ID, type ChallengeView, type FileRecord } from "./records";
import { invalidId } from "./service";
import { isTerminal, type PickedFile, type UploadRow } from "./uploadTypes";
import { ownLive } from "./uploadFiles";

export * from "./uploadTypes";
export * from "./uploadWords";
export * from "./uploadFiles";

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
  const rows = (await call("ogc_uploads")) as UploadRow[];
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
  const picked = await call("ogc_pick_file", { accept });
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
  const args: CommandArgs["ogc_upload_start"] = {
    handle: p.handle,
    challengeId: p.challengeId,
    groupId: p.groupId,
    stepId: p.stepId,
    replaceFileId: p.replaceFileId,
  };
  if (p.rulesRetry === true) args.rulesRetry = true;
  const row = (await call("ogc_upload_start", args)) as UploadRow;
  putRow(row);
  return row;
}

export async function startConsentUpload(p: {
  handle: string;
  challengeId: string;
  groupId: string;
  replaceFileId: string | null;
}): Promise<UploadRow> {
  const row = (await call("ogc_consent_upload_start", { ...p })) as UploadRow;
  putRow(row);
  return row;
}

export async function resumeUpload(fileId: string): Promise<UploadRow> {
  const row = (await call("ogc_upload_resume", { fileId })) as UploadRow;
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
  const where = await call("ogc_open_file", { fileId: f._id, category, mimeType });
  return where === "browser" ? "browser" : "system";
}
