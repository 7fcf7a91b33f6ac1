// The service calls and what the screens say when one fails.

import { api, call, reportError } from "../../../client/call";
import { errorText } from "../../../errors/errorText";
import { isNum, isRec, list, text, type Rec } from "./values";
import type { Track } from "./registration";

/* ---------------------------------------------------------------- errors, poster, session */

const BROKEN_SERVICE = /cannot read propert|is not a function|is not defined|is not iterable|^\s*(TypeError|ReferenceError|RangeError)/i;

/** Hides the organisers' system's own programming faults behind one plain sentence. */
export function friendlyGfError(sentence: string): string {
  return BROKEN_SERVICE.test(sentence)
    ? "The organisers’ system could not do that. Reload this season and try again — if it keeps happening, tell your supervisor."
    : sentence;
}

export function gfErrorText(failure: unknown): string {
  return friendlyGfError(errorText(failure));
}

const flags = { poster: false, renewal: false };

/** Forgets that an older core lacked a command (for tests and a fresh page). */
export function resetGfFlags(): void {
  flags.poster = false;
  flags.renewal = false;
}

function failureMessageText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (isRec(failure) && typeof failure.message === "string") return failure.message;
  return String(failure);
}

export async function loadPoster(season: Rec | null | undefined): Promise<string | null> {
  const upload = season?.poster?.upload;
  if (flags.poster || !isRec(upload)) return null;
  const { fileName, entityType, entityId } = upload;
  if (!text(fileName) || !text(entityType) || !text(entityId)) return null;
  try {
    const picture = await call("gf_image", { fileName, entityType, entityId });
    return typeof picture === "string" ? picture : null;
  } catch (failure) {
    void reportError("grandfinal.poster", failure);
    if (failureMessageText(failure).includes("gf_image")) flags.poster = true;
    return null;
  }
}

export async function renewSessionView<T = unknown>(): Promise<T | null> {
  if (flags.renewal) return null;
  try {
    return ((await call("refresh_session")) as T) ?? null;
  } catch (failure) {
    void reportError("grandfinal.refresh", failure);
    if (failureMessageText(failure).includes("refresh_session")) flags.renewal = true;
    return null;
  }
}

/* ---------------------------------------------------------------- service calls */

const seg = (id: string) => encodeURIComponent(id);

export async function fetchOrganizations(): Promise<Rec[]> {
  try {
    return list(await api("gf", "GET", "/api/utils/organization/organization-data")).filter(isRec);
  } catch (failure) {
    void reportError("gf.organizations", failure);
    return [];
  }
}

export async function fetchSeasons(page = 1, search = ""): Promise<{ total: number; result: Rec[] }> {
  const query: Record<string, string> = { page: String(Math.max(1, Math.floor(page) || 1)), limit: "100", type: "valid" };
  if (search.trim()) query.search = search.trim();
  const answer = await api<Rec>("gf", "GET", "/api/gf/season/all-seasons/supervisor", { query });
  return { total: isNum(answer?.total) ? answer.total : 0, result: list(answer?.result).filter(isRec) };
}

export function fetchSeason(seasonId: string): Promise<Rec> {
  return api<Rec>("gf", "GET", `/api/gf/season/fetch/${seg(seasonId)}`);
}

export async function fetchPrograms(seasonId: string): Promise<Rec[]> {
  try {
    const programs = list(await api("gf", "GET", `/api/gf/${seg(seasonId)}/program/fetch`)).filter(isRec);
    return programs.filter((p) => p.isActive !== false);
  } catch (failure) {
    void reportError("gf.programs", failure);
    return [];
  }
}

export async function fetchMyPlace(seasonId: string, userId: string): Promise<Rec | null> {
  const answer = await api<Rec>("gf", "GET", `/api/gf/${seg(seasonId)}/participant/${seg(userId)}/my-participation`);
  return isRec(answer?.participation) ? answer.participation : null;
}

export async function fetchEligibility(seasonId: string): Promise<Rec | null> {
  try {
    const answer = await api<unknown>("gf", "GET", `/api/gf/${seg(seasonId)}/eligibility/me`);
    return isRec(answer) ? answer : null;
  } catch (failure) {
    void reportError("gf.eligibility", failure);
    return null;
  }
}

export function applyForPlace(seasonId: string, type: Track, programId: string | null, organization: string | null): Promise<unknown> {
  return api("gf", "POST", `/api/gf/${seg(seasonId)}/ind-participant/add-me`, {
    body: { type, programId, organization },
  });
}

export function answerPlace(seasonId: string, userId: string, participantId: string, action: "accept" | "decline"): Promise<unknown> {
  return api(
    "gf",
    "POST",
    `/api/gf/${seg(seasonId)}/participant/user/${seg(userId)}/participant-id/${seg(participantId)}/set-response`,
    { query: action === "accept" ? { openPayment: "true" } : null, body: { action } },
  );
}

export function joinWaitingList(seasonId: string, organization?: string | null): Promise<unknown> {
  const body: Rec = { accept: true };
  if (organization) body.organization = organization;
  return api("gf", "POST", `/api/gf/${seg(seasonId)}/waiting-list/join`, { body });
}

export function leaveWaitingList(seasonId: string): Promise<unknown> {
  return api("gf", "DELETE", `/api/gf/${seg(seasonId)}/waiting-list/leave`);
}

export interface PaymentIntent {
  noPayment?: boolean;
  clientSecret?: string;
  publishableKey?: string;
  txid?: string;
  amount?: number;
  currency?: string;
  baseAmount?: number;
  transactionFee?: number;
  transactionFeeRate?: number;
}

export function createPaymentIntent(seasonId: string, paymentIds: string[]): Promise<PaymentIntent> {
  return api<PaymentIntent>("gf", "POST", "/api/payment/stripe/payment-intent", {
    query: { seasonId },
    body: { paymentIds, appliedDiscount: null, isGf: true },
  });
}
