// Rules and calls of the Grand Final arena and the word locks of arenas and outside platforms.
//
// A word lock here is a hint to the student, never the only guard: the service refuses an arena
// or a platform link to anybody who has not unlocked it on its side.

import { api, reportError } from "../../client/call";
import { isApiError } from "../../client/failure";
import { arr, isRec, txt, type Rec } from "./section";

const seg = (id: string) => encodeURIComponent(id);

export interface Consent {
  required: boolean;
  accepted: boolean;
  parentRequired: boolean;
  version: string | null;
  processing: string | null;
  acceptedAt: string | null;
}

const nonEmpty = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function readConsent(raw: unknown): Consent | null {
  if (!isRec(raw)) return null;
  return {
    required: raw.required !== false,
    accepted: raw.accepted === true,
    parentRequired: raw.parentRequired === true,
    version: nonEmpty(raw.version),
    processing: nonEmpty(raw.processing),
    acceptedAt: nonEmpty(raw.acceptedAt),
  };
}

export type ConsentState = "open" | "unavailable" | "parent" | "agree";

export function consentState(c: Consent | null): ConsentState {
  if (!c) return "open";
  if (!c.version) return "unavailable";
  if (c.parentRequired) return "parent";
  if (c.accepted || !c.required) return "open";
  return "agree";
}

export function guardianName(arena: Rec | null | undefined): string {
  return txt(arena?.guardianName).trim() || "Argus";
}

export interface Anchor {
  remainingAtAnchorMs: number;
  perfMs: number;
}

export function anchorFrom(serverNow: unknown, effectiveEnd: unknown, perfNow: number): Anchor | null {
  const s = typeof serverNow === "string" ? Date.parse(serverNow) : NaN;
  const e = typeof effectiveEnd === "string" ? Date.parse(effectiveEnd) : NaN;
  if (Number.isNaN(s) || Number.isNaN(e)) return null;
  return { remainingAtAnchorMs: e - s, perfMs: perfNow };
}

export function remainingMs(anchor: Anchor | null, perfNow: number): number {
  if (!anchor) return 0;
  return Math.max(0, anchor.remainingAtAnchorMs - (perfNow - anchor.perfMs));
}

export function clockText(ms: number, timeUp: boolean): string {
  if (timeUp || ms <= 0) return "00:00";
  const total = Math.floor(ms / 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export type ViewPhase = "assigned" | "live" | "timeUp" | "submitted";

export function viewPhase(status: unknown, timeUp: boolean): ViewPhase {
  if (status === "submitted") return "submitted";
  if (status === "expired") return "timeUp";
  if (status === "started") return timeUp ? "timeUp" : "live";
  return "assigned";
}

/** The service's error code, only when it has the shape of one. */
export function errorCode(failure: unknown): string | null {
  if (!isApiError(failure) || typeof failure.code !== "string") return null;
  return /^(AI_|GF_|PROMO_|APP_)[A-Z_]{2,48}$/.test(failure.code) ? failure.code : null;
}

export function expectedVersion(failure: unknown): string | null {
  const d = isApiError(failure) ? (failure as Rec).details : null;
  return isRec(d) ? nonEmpty(d.current) : null;
}

/** A reply id the report call accepts: 24 lower-case hexadecimal digits. */
export const reportable = (id: unknown) => typeof id === "string" && /^[0-9a-f]{24}$/.test(id);

/* ---------------------------------------------------------------- locks */

export interface Lock {
  passphrase: string | null;
  hint: string | null;
  remote: boolean;
}

async function examAccess(seasonId: string): Promise<Rec | null> {
  try {
    const a = await api<Rec>("gf", "GET", `/api/gf/${seg(seasonId)}/exam-access/me`);
    return isRec(a) && a.v2 === true ? a : null;
  } catch (failure) {
    void reportError("grandfinal.examAccess", failure);
    return null;
  }
}

async function publishedWord(name: string, seasonId: string): Promise<Lock | null> {
  try {
    const entries = arr(await api("gf", "GET", "/api/utils/settings/fetch", { query: { name } }));
    for (const e of entries) {
      const d = isRec(e) ? e.data : null;
      if (!isRec(d)) continue;
      if (d.seasonId !== undefined && d.seasonId !== null && d.seasonId !== seasonId) continue;
      const word = txt(d.passphrase).trim();
      if (word) return { passphrase: word, hint: txt(d.hint).trim() || null, remote: false };
    }
    return null;
  } catch (failure) {
    void reportError("grandfinal.gate", failure);
    return null;
  }
}

export async function arenaLock(seasonId: string): Promise<Lock | null> {
  const access = await examAccess(seasonId);
  if (access) return access.locked?.arena === true ? { passphrase: null, hint: null, remote: true } : null;
  return publishedWord("gf-arena-passphrase", seasonId);
}

export type Platform = "coco" | "codementum";

export interface PlatformLocks {
  gated: boolean;
  coco: Lock | null;
  codementum: Lock | null;
}

export async function platformLocks(season: Rec): Promise<PlatformLocks> {
  const seasonId = txt(season._id);
  if (season.codingExamsAreActive !== true) return { gated: false, coco: null, codementum: null };
  if (season.gfV2?.enabled === true) {
    const access = await examAccess(seasonId);
    const remote = (on: unknown): Lock | null => (on === true ? { passphrase: null, hint: null, remote: true } : null);
    return { gated: false, coco: remote(access?.locked?.coco), codementum: remote(access?.locked?.codementum) };
  }
  const [coco, codementum] = await Promise.all([
    publishedWord("gf-coco-passphrase", seasonId),
    publishedWord("gf-codementum-passphrase", seasonId),
  ]);
  return { gated: true, coco, codementum };
}

/** Checks a word: a remote lock asks the service; a published word is compared letter case counting. */
export async function unlock(seasonId: string, target: "arena" | Platform, lock: Lock, typed: string): Promise<boolean> {
  if (lock.remote) {
    const a = await api<Rec>("gf", "POST", `/api/gf/${seg(seasonId)}/exam-access/unlock`, { body: { target, password: typed } });
    return a?.unlocked === true;
  }
  return typed.trim() === lock.passphrase;
}

/* ---------------------------------------------------------------- arena calls */

const arenaBase = (seasonId: string) => `/api/gf/${seg(seasonId)}/challenge-arena`;

export async function fetchMyArenas(seasonId: string): Promise<Rec[]> {
  const a = await api<Rec>("gf", "GET", `${arenaBase(seasonId)}/mine`);
  return arr(a?.arenas).filter((e) => isRec(e) && typeof e.arena?._id === "string" && e.arena._id !== "");
}

export const fetchArenaInfo = (seasonId: string, arenaId: string) => api<Rec>("gf", "GET", `${arenaBase(seasonId)}/${seg(arenaId)}/info`);
export const startArena = (seasonId: string, arenaId: string) => api<Rec>("gf", "POST", `${arenaBase(seasonId)}/${seg(arenaId)}/start`, { body: {} });
export const sendTurn = (seasonId: string, arenaId: string, message: string) =>
  api<Rec>("gf", "POST", `${arenaBase(seasonId)}/${seg(arenaId)}/turn`, { body: { message }, patient: true });
export const submitAnswer = (seasonId: string, arenaId: string, finalAnswer: string) =>
  api<Rec>("gf", "POST", `${arenaBase(seasonId)}/${seg(arenaId)}/submit`, { body: { finalAnswer } });
export const agreeAi = (seasonId: string, version: string) => api<Rec>("gf", "POST", `${arenaBase(seasonId)}/ai-consent`, { body: { version } });
export const withdrawAi = (seasonId: string) => api<Rec>("gf", "DELETE", `${arenaBase(seasonId)}/ai-consent`);
export const reportReply = (seasonId: string, arenaId: string, body: Rec) =>
  api<Rec>("gf", "POST", `${arenaBase(seasonId)}/${seg(arenaId)}/reports`, { body });

export async function platformLink(seasonId: string, participantId: string, type: Platform): Promise<string> {
  const a = await api<Rec>("gf", "GET", `/api/gf/${seg(seasonId)}/participant/${seg(participantId)}/external/redirect-link`, { query: { type } });
  return txt(a?.url);
}

export function arenaLine(entry: Rec): string {
  if (entry.status === "submitted") return "You have sent your answer. The transcript is still here to read.";
  if (entry.status === "expired") return "The time for this challenge has ended. You can still read the transcript.";
  if (entry.canEnter === true) return "In progress — go back in before the time runs out.";
  if (entry.canStart === true) return "Open. You read the briefing first; the clock starts when you press Start.";
  return "Assigned to you. You can go in on the day.";
}
