// Texts and small rules shared by the quit dialogs.

import { failureText, isApiError } from "../client/failure";

export interface UploadTotals {
  total: number;
  uploaded: number;
  pending?: boolean;
  sweeping?: boolean;
}

export function readTotals(value: unknown): UploadTotals {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return { total: num(v.total), uploaded: num(v.uploaded), pending: v.pending === true, sweeping: v.sweeping === true };
}

export function partsLeft(t: UploadTotals): number {
  return Math.max(0, t.total - t.uploaded);
}

/** The share sent: 100 only once nothing is left, so a last part still to send reads at most 99. */
export function percentSent(t: UploadTotals): number {
  return partsLeft(t) === 0 ? 100 : Math.min(99, Math.round((t.uploaded / t.total) * 100));
}

/** "your file", "a", "a and b", or "a and 2 other files". */
export function uploadingFiles(names: readonly string[]): string {
  if (names.length === 0) return "your file";
  if (names.length === 1) return names[0];
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names[0]} and ${names.length - 1} other files`;
}

/** A failure as text for a log line. */
export function asLogText(failure: unknown): string {
  return isApiError(failure) ? String(failure.message) : failureText(failure);
}

export function slotTag(slot: unknown): string | null {
  const st = (slot as { state?: unknown } | null)?.state;
  if (typeof st === "string") return st;
  const tag = (st as { state?: unknown } | null)?.state;
  return typeof tag === "string" ? tag : null;
}

export function slotsOf(snapshot: unknown): unknown[] {
  const slots = (snapshot as { slots?: unknown } | null)?.slots;
  return Array.isArray(slots) ? slots : [];
}

/** The recording's "quit anyway" was held back, untouched, because another question (a file
 *  still uploading) has to be answered first. */
export function isQuitHeld(failure: unknown): boolean {
  return isApiError(failure) && failure.code === "quit-held";
}

// One quit is asked one question at a time, and the recording's question comes first. Once its
// "Quit anyway" has been held back for another question, the student has answered it: the
// quit request that comes back after the other answer goes straight on instead of asking the
// same thing again. Any answer that keeps Corvantis open ends the round.
let recordingQuitConfirmed = false;

export const quitRound = {
  confirmRecording(): void {
    recordingQuitConfirmed = true;
  },
  recordingConfirmed(): boolean {
    return recordingQuitConfirmed;
  },
  end(): void {
    recordingQuitConfirmed = false;
  },
};
