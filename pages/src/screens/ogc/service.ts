// The group-challenge service of the entered olympiad, and the challenge menu the sidebar lists.

import { reactive } from "vue";
import { api, reportError, type Method } from "../../client/call";
import { onSignOut } from "../../client/commands";
import { isApiError, isNetworkFailure } from "../../client/failure";
import { errorText, ogcCode, ogcErrorText } from "../../errors/errorText";
import { textTable } from "../../errors/textTable";
import { seams } from "../../app/seams";
import { ID, readActivity, readGroup, readMenu, readRules, readView, type MenuItem } from "./records";

const BASE = "/api/exam/ogc";

/** Refused before it is sent: an id that cannot name anything. */
export function invalidId() {
  return { kind: "server", message: ogcErrorText("OGC_NOT_FOUND"), retryable: false, status: 404, code: "OGC_NOT_FOUND" };
}

function checkIds(...ids: string[]): void {
  for (const id of ids) if (!ID.test(id)) throw invalidId();
}

export const BUSY_RETRIES = 3;
/** The longest "busy, try again after" wait honoured: a service asking for more is tried again
 *  after this, so a screen never sits for an hour on one answer. */
export const BUSY_WAIT_MAX_MS = 10_000;
const wait = (ms: number) => new Promise((go) => setTimeout(go, ms));

/** A change the service may answer with "busy": tried again up to three times. */
async function changing<T>(method: Method, path: string, body: unknown = {}): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await api<T>("tenant", method, path, method === "DELETE" ? {} : { body });
    } catch (failure) {
      if (attempt >= BUSY_RETRIES || !isApiError(failure) || failure.code !== "OGC_BUSY_RETRY") throw failure;
      const after = typeof failure.retryAfterMs === "number" && Number.isFinite(failure.retryAfterMs) ? failure.retryAfterMs : 500;
      await wait(Math.min(BUSY_WAIT_MAX_MS, Math.max(0, after)));
    }
  }
}

export async function fetchChallenge(challengeId: string) {
  checkIds(challengeId);
  return readView(await api("tenant", "GET", `${BASE}/student/challenges/${challengeId}`), Date.now());
}

export async function fetchActivity(groupId: string, page: number) {
  checkIds(groupId);
  return readActivity(await api("tenant", "GET", `${BASE}/student/groups/${groupId}/activity`, { query: { page: String(page), limit: "20" } }));
}

export async function submitStep(groupId: string, stepId: string) {
  checkIds(groupId, stepId);
  return changing<unknown>("POST", `${BASE}/student/groups/${groupId}/steps/${stepId}/submit`);
}

export async function finalSubmit(groupId: string) {
  checkIds(groupId);
  return changing<unknown>("POST", `${BASE}/student/groups/${groupId}/final-submit`);
}

export async function deleteFile(fileId: string) {
  checkIds(fileId);
  return changing<unknown>("DELETE", `${BASE}/student/files/${fileId}`);
}

export async function abortUpload(fileId: string): Promise<void> {
  checkIds(fileId);
  await api("tenant", "POST", `${BASE}/uploads/${fileId}/abort`, { body: {} });
}

export interface ReportResult {
  report: { _id: string; targetType: string; status: string } | null;
  duplicate: boolean;
}

export function readReportResult(v: unknown): ReportResult {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const r = typeof o.report === "object" && o.report !== null ? (o.report as Record<string, unknown>) : null;
  const t = (x: unknown) => (typeof x === "string" ? x : "");
  return {
    report: r && t(r._id) !== "" ? { _id: t(r._id), targetType: t(r.targetType), status: t(r.status) } : null,
    duplicate: o.duplicate === true,
  };
}

export function reportErrorText(failure: unknown): string {
  const code = ogcCode(failure);
  if (code === "OGC_REPORT_LIMIT") return textTable["ogc.report.error.limit"];
  if (code === "OGC_NOT_FOUND") return textTable["ogc.report.error.gone"];
  if (code === "OGC_BAD_REQUEST" || code === "OGC_INVALID_ID") return textTable["ogc.report.error.generic"];
  if (code === null) return errorText(failure);
  return ogcErrorText(code, { read: true });
}

export const REPORT_REASONS = {
  file: ["inappropriate", "bullying", "personal_info", "not_challenge_work", "other"],
  member: ["inappropriate", "bullying", "personal_info", "impersonation", "other"],
} as const;

/** Aborts an upload on the service; one it no longer knows (404, 409, 410) is not an error. */
export async function abortIfKnown(fileId: string): Promise<void> {
  try {
    await abortUpload(fileId);
  } catch (failure) {
    if (!(isApiError(failure) && [404, 409, 410].includes(failure.status ?? 0))) throw failure;
  }
}

export async function report(groupId: string, target: { fileId: string } | { memberId: string }, reason: string, note: string): Promise<ReportResult> {
  checkIds(groupId);
  const body: Record<string, unknown> =
    "fileId" in target ? { targetType: "file", fileId: target.fileId, reason } : { targetType: "member", memberId: target.memberId, reason };
  if (note.trim() !== "") body.note = note.slice(0, 500);
  return readReportResult(await api<unknown>("tenant", "POST", `${BASE}/student/groups/${groupId}/reports`, { body }));
}

export async function acceptRules(groupId: string, version: string) {
  checkIds(groupId);
  const answer = await api<{ rules?: unknown }>("tenant", "POST", `${BASE}/student/groups/${groupId}/rules`, { body: { version } });
  return readRules(answer?.rules);
}

/** The group summary a step submission answers. */
export const readGroupSummary = readGroup;

/** A rules acceptance refused because a newer version of the rules is in force. */
export function rulesStale(failure: unknown): boolean {
  if (!isApiError(failure) || failure.code !== "OGC_BAD_REQUEST") return false;
  const details = Array.isArray(failure.details) ? failure.details : [];
  return details.some((d) => typeof d === "object" && d !== null && (d as Record<string, unknown>).field === "version" && (d as Record<string, unknown>).rule === "current");
}

// ---- the menu ----

export const ogcMenu = reactive({ brand: null as string | null, items: [] as MenuItem[], offset: 0 });
let menuRun = 0;

export async function refreshOgcMenu(brand: string | null): Promise<void> {
  const mine = ++menuRun;
  if (!brand || brand === "svo") {
    Object.assign(ogcMenu, { brand: null, items: [], offset: 0 });
    return;
  }
  if (ogcMenu.brand !== brand) Object.assign(ogcMenu, { brand, items: [], offset: 0 });
  try {
    const menu = readMenu(await api("tenant", "GET", `${BASE}/menu`), Date.now());
    if (mine !== menuRun) return;
    Object.assign(ogcMenu, { brand, items: menu.items, offset: menu.serverOffset });
  } catch (failure) {
    if (mine !== menuRun || isNetworkFailure(failure)) return;
    if (ogcCode(failure) === null) void reportError("ogc.menu", failure);
    Object.assign(ogcMenu, { brand, items: [], offset: 0 });
  }
}

onSignOut(() => {
  menuRun++;
  Object.assign(ogcMenu, { brand: null, items: [], offset: 0 });
});

const GLYPHS: Record<string, string> = {
  trophy: "trophy", award: "cert", star: "trophy", sparkles: "trophy", target: "trophy", "flask-conical": "exams",
  atom: "exams", microscope: "exams", dna: "exams", cpu: "devices", languages: "ann", leaf: "trophy", megaphone: "ann",
  bot: "devices", code: "screen", sigma: "exams", wrench: "gear", palette: "folder", paintbrush: "folder",
  clapperboard: "play", video: "play", camera: "camera", "book-open": "book", globe: "ext", users: "person", layers: "folder",
};

/** The sidebar glyph of a challenge's icon name; `has` tells whether the icon set has a glyph. */
export function ogcMenuIcon(icon: unknown, has: (glyph: string) => boolean = () => false): string {
  if (typeof icon !== "string" || !(icon in GLYPHS)) return "trophy";
  return has(`ogc-${icon}`) ? `ogc-${icon}` : GLYPHS[icon];
}

/** Hands the sidebar its menu reader and icons. */
export function installChallengeMenu(): void {
  seams.loadChallengeMenu = async (brand: string) => {
    await refreshOgcMenu(brand);
    return { items: ogcMenu.items.map((i) => ({ ...i })), offset: ogcMenu.offset };
  };
  seams.challengeIcon = (icon: unknown) => ogcMenuIcon(icon);
}

installChallengeMenu();
