// Paying for one olympiad exam: the three consents, a discount or teacher code checked before it
// is used, and the start of a card payment that the portal's own page finishes in the payment
// window. Nothing here decides whether a payment succeeded; the exams list reads the truth.

import { api } from "../../client/call";
import { isApiError } from "../../client/failure";
import { buildSettings, sitePage } from "../../app/buildSettings";

export type Phase = "idle" | "consent" | "opening" | "open" | "finished" | "nothingToPay" | "blocked" | "noPayment" | "failed";

export type ConsentKey = "terms" | "refunds" | "guardian";
export const CONSENT_ORDER: readonly ConsentKey[] = ["terms", "refunds", "guardian"];

export type Run = { text: string } | { text: string; link: string };

export function consentRuns(key: ConsentKey): Run[] {
  switch (key) {
    case "terms":
      return [
        { text: "I accept the " }, { text: "Terms of use", link: sitePage("/terms-of-use") }, { text: " of " },
        { text: buildSettings.organiserLegalName }, { text: " and have read the " },
        { text: "Privacy policy", link: sitePage("/privacy-policy") }, { text: "." },
      ];
    case "refunds":
      return [
        { text: "I understand that the exam fee is non-refundable: a paid registration cannot be canceled for a refund, unless the law requires one (" },
        { text: "Fees and payment", link: `${sitePage("/terms-of-use")}#fees-and-payment` },
        { text: ")." },
      ];
    case "guardian":
      return [{ text: "My parent or guardian agrees to this payment." }];
  }
}

// ---- the code preview ----

export interface PreviewLine {
  paymentId: string;
  amountCents: number;
  discountCents: number;
  netCents: number;
  waivedCents: number;
}

export interface Preview {
  discount: { _id: string; discountCode: string; teacherCode: boolean; discountAmount: number };
  currency: string;
  lines: PreviewLine[];
  target: { paymentId: string } | null;
  excessCents: number | null;
}

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Rec) : null);
const txt = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function readPreview(v: unknown): Preview {
  const o = rec(v) ?? {};
  const d = rec(o.discount) ?? {};
  const t = rec(o.target);
  return {
    discount: { _id: txt(d._id), discountCode: txt(d.discountCode), teacherCode: d.teacherCode === true, discountAmount: num(d.discountAmount) },
    currency: txt(o.currency),
    lines: (Array.isArray(o.lines) ? o.lines : [])
      .map(rec)
      .filter((l): l is Rec => l !== null)
      .map((l) => ({
        paymentId: txt(l.paymentId), amountCents: num(l.amountCents), discountCents: num(l.discountCents),
        netCents: num(l.netCents), waivedCents: num(l.waivedCents),
      })),
    target: t ? { paymentId: txt(t.paymentId) } : null,
    excessCents: typeof o.excessCents === "number" && Number.isFinite(o.excessCents) ? o.excessCents : null,
  };
}

export const hasExcess = (p: Preview | null): boolean => p !== null && p.target !== null && p.excessCents !== null && p.excessCents > 0;
export const lineFor = (p: Preview | null, paymentId: string): PreviewLine | null => p?.lines.find((l) => l.paymentId === paymentId) ?? null;

/** The code as it is sent and shown: trimmed and in capitals. */
export const normaliseCode = (typed: string): string => typed.trim().toUpperCase();

export function previewCode(code: string, paymentId: string): Promise<Preview> {
  return api<unknown>("tenant", "GET", "/api/payment/discounts/preview", { query: { code: normaliseCode(code), paymentIds: paymentId } }).then(readPreview);
}

// ---- what blocks paying ----

export type Blocker = "consents" | "applying" | "unapplied" | "understand" | null;

export function payBlocker(s: {
  consents: Record<ConsentKey, boolean>;
  applying: boolean;
  typed: string;
  preview: Preview | null;
  understood: boolean;
}): Blocker {
  if (!CONSENT_ORDER.every((k) => s.consents[k])) return "consents";
  if (s.applying) return "applying";
  if (normaliseCode(s.typed) !== "" && s.preview === null) return "unapplied";
  if (hasExcess(s.preview) && !s.understood) return "understand";
  return null;
}

export const NEEDS_UNDERSTANDING = "Tick \u201cI understand\u201d to continue with this code, or remove it.";

export function blockerLine(b: Blocker): string | null {
  switch (b) {
    case "consents":
      return "Tick all three boxes to continue.";
    case "unapplied":
      return "Press Apply to use this code, or clear the field to pay without it.";
    case "understand":
      return NEEDS_UNDERSTANDING;
    default:
      return null;
  }
}

// ---- failures ----

export const LOYALTY_TEXTS: Record<string, string> = {
  LOYALTY_CODE_EXCESS: "This code is worth more than the exam price; the rest will be lost",
  LOYALTY_CODE_IN_USE: "This code is in an open checkout, please try again later",
  LOYALTY_CODE_NOT_ALLOWED: "This code cannot be used for this payment",
  LOYALTY_CODE_ONE_EXAM: "A teacher code covers one exam. Pay for this exam on its own.",
  LOYALTY_CODE_NOT_ACTIVE: "This code was already used or cancelled",
  LOYALTY_FX_STALE: "The exchange rate is out of date, points cannot be used right now",
};

const CHECK_FAILED = "The code could not be checked. Try again in a moment.";
export const START_FAILED = "The payment could not be started. Try again in a moment.";

/** The server's own words when they say more than "The server answered 4xx.". */
export function usableMessage(failure: unknown): string | null {
  if (!isApiError(failure)) return null;
  const m = typeof failure.serverMessage === "string" ? failure.serverMessage.trim() : "";
  if (m === "" || /^The server answered \d+\.$/.test(m)) return null;
  return m;
}

function loyaltyText(failure: unknown): string | null {
  if (!isApiError(failure) || typeof failure.code !== "string" || !Object.prototype.hasOwnProperty.call(LOYALTY_TEXTS, failure.code)) return null;
  return usableMessage(failure) ?? LOYALTY_TEXTS[failure.code];
}

const clientStatus = (f: unknown): number | null =>
  isApiError(f) && f.kind === "server" && typeof f.status === "number" && f.status >= 400 && f.status <= 499 ? f.status : null;

export function codeCheckFailureText(failure: unknown): string {
  const loyal = loyaltyText(failure);
  if (loyal) return loyal;
  if (isApiError(failure) && failure.kind === "offline") return "You are offline.";
  if (clientStatus(failure) !== null) return usableMessage(failure) ?? CHECK_FAILED;
  return CHECK_FAILED;
}

/** How a failed start is told: a code-related message sends the student back to the code. */
export function startFailure(failure: unknown, codeUsed: boolean): { codeMessage: string | null; lines: string[] } {
  const charged = "Nothing has been charged.";
  const loyal = loyaltyText(failure);
  if (loyal) return { codeMessage: loyal, lines: [loyal, charged] };
  const status = clientStatus(failure);
  if (codeUsed && status !== null && status !== 403) {
    const m = usableMessage(failure);
    if (m) return { codeMessage: m, lines: [m, charged] };
  }
  const big = isApiError(failure) && (failure.kind === "server" || failure.kind === "not-json") && typeof failure.status === "number" && failure.status >= 500;
  if (codeUsed && big) return { codeMessage: null, lines: [START_FAILED, charged] };
  return { codeMessage: null, lines: ["Nothing has been charged. This is a network problem, not a card problem."] };
}

// ---- starting the payment ----

export type Start = { kind: "nothing"; alreadyPaid: boolean } | { kind: "open"; url: string } | { kind: "blocked" };

export function readStart(v: unknown): Start {
  const o = rec(v) ?? {};
  if (o.noPayment === true) return { kind: "nothing", alreadyPaid: o.alreadyPaid === true };
  if (typeof o.url === "string" && o.url.trim() !== "") return { kind: "open", url: o.url };
  return { kind: "blocked" };
}

export function startBody(paymentId: string, preview: Preview | null, understood: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = {
    paymentIds: [paymentId],
    appliedDiscount: preview && preview.discount._id !== "" ? preview.discount._id : null,
    isGf: false,
    errorCallback: "/velthra/payment-failed",
  };
  if (preview && understood && hasExcess(preview)) {
    body.acceptCodeExcess = { paymentId: preview.target!.paymentId, excessCents: preview.excessCents };
  }
  return body;
}

export async function startPayment(paymentId: string, preview: Preview | null, understood: boolean): Promise<Start> {
  return readStart(await api<unknown>("tenant", "POST", "/api/payment/stripe/init", { body: startBody(paymentId, preview, understood) }));
}

export function nothingToPayText(alreadyPaid: boolean, preview: Preview | null, paymentId: string): string {
  if (alreadyPaid) return preview ? "This exam is already paid, so your code was not used." : "This exam is already covered.";
  return lineFor(preview, paymentId)?.netCents === 0
    ? "Your code covers this exam. Your exams will show it as paid once the olympiad has confirmed it."
    : "This exam is already covered.";
}

/** Cents as a currency amount in the student's locale; an unknown currency gets two decimals and its code. */
export function centsText(cents: number, currency: string): string {
  try {
    return new Intl.NumberFormat(undefined, { style: "currency", currency }).format(cents / 100);
  } catch {
    return `${(cents / 100).toFixed(2)} ${currency}`;
  }
}

export function majorText(amount: number, currency: string): string {
  return centsText(Math.round(amount * 100), currency);
}
