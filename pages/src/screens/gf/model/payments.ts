// What a place costs, what is paid and what is still due.

import { isNum, isoTime, isRec, list, MONTHS, text, type Rec } from "./values";
import { longDate } from "./dates";
import { isGfV2 } from "./registration";

/* ---------------------------------------------------------------- prices */

export function formatMoney(amount: unknown, currency: string | null | undefined = "EUR"): string {
  if (!isNum(amount)) return "";
  const code = text(currency) || "EUR";
  try {
    return new Intl.NumberFormat(undefined, { style: "currency", currency: code }).format(amount / 100);
  } catch {
    return `${(amount / 100).toFixed(2)} ${code}`;
  }
}

/** Deposit amounts in due-date lines: British English, no decimals for whole units. */
export function depositAmount(amount: number, currency: string): string {
  const whole = amount % 100 === 0;
  const digits = whole ? 0 : 2;
  try {
    return new Intl.NumberFormat("en-GB", {
      style: "currency",
      currency,
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
    }).format(amount / 100);
  } catch {
    return `${(amount / 100).toFixed(digits)} ${currency}`;
  }
}

export interface Price {
  total: number;
  deposit: number | null;
  base: number;
  discount: Rec | null;
  isEarlyBird?: boolean;
  earlyBirdReason?: unknown;
}

export function programPrice(program: Rec): Price | null {
  const p = program?.gfPricing;
  if (isRec(p) && isNum(p.total)) {
    return {
      total: p.total,
      deposit: isNum(p.deposit) ? p.deposit : null,
      base: isNum(p.base) ? p.base : p.total,
      discount: isRec(p.discount) && isNum(p.discount.amount) && p.discount.amount > 0 ? p.discount : null,
      isEarlyBird: p.isEarlyBird === true,
      earlyBirdReason: p.earlyBirdReason,
    };
  }
  const old = isRec(program?.validPrice) ? program.validPrice : isRec(program?.price) ? program.price : null;
  if (!old || !isNum(old.base)) return null;
  return { total: old.base, base: old.base, deposit: isNum(old.depositAmount) ? old.depositAmount : null, discount: null };
}

export function flexyPrice(season: Rec, discount?: Rec | null): Price | null {
  const v2 = isGfV2(season);
  let base: number;
  const student = season?.gfV2?.pricing?.flexyStudent;
  if (v2 && isNum(student)) base = student;
  else {
    const part = season?.flexyParticipationPrice;
    const dep = season?.flexyDepositPrice;
    if (!isNum(part) && !isNum(dep)) return null;
    base = (isNum(part) ? part : 0) + (isNum(dep) ? dep : 0);
  }
  let cut = 0;
  if (v2 && isNum(discount?.pct)) cut = Math.max(0, Math.min(base, Math.round((discount!.pct / 100) * base)));
  const total = Math.max(0, base - cut);
  const v2Deposit = season?.gfV2?.deposit?.flexy;
  const deposit = v2 && isNum(v2Deposit) ? Math.min(v2Deposit, total) : isNum(season?.flexyDepositPrice) ? season.flexyDepositPrice : null;
  return {
    total,
    base,
    deposit,
    discount: cut > 0 ? { rank: discount?.rank, pct: discount?.pct, amount: cut } : null,
  };
}

export function discountBadge(discount: Rec | null | undefined, currency: string, free?: boolean): string {
  if (!isRec(discount) || !isNum(discount.amount) || discount.amount <= 0) return "";
  if (free) return "Free";
  const amount = formatMoney(discount.amount, currency);
  const source = discount.source;
  return source === undefined || source === null || source === "top3" ? `Top-3 discount −${amount}` : `Discount −${amount}`;
}

export function placePrice(gfState: Rec | null | undefined, currency: string): { net: string; gross: string | null; free: boolean } | null {
  const price = gfState?.price;
  if (!isRec(price) || !isNum(price.net)) return null;
  const free = gfState!.free === true;
  const net = free ? 0 : price.net;
  return {
    net: formatMoney(net, currency),
    gross: isNum(price.gross) && price.gross !== net ? formatMoney(price.gross, currency) : null,
    free,
  };
}

function isTop3(discount: unknown): boolean {
  if (!isRec(discount)) return false;
  const s = discount.source;
  if (s === undefined || s === null || s === "top3") return true;
  if (s !== "combined") return false;
  const parts = discount.parts;
  return !Array.isArray(parts) || parts.length === 0 || parts.some((p) => isRec(p) && p.source === "top3");
}

export function priceNote(gfState: Rec | null | undefined, earlyBirdUntil?: unknown): string {
  if (!isRec(gfState) || gfState.v2 !== true) return "";
  if (gfState.earlyBirdLocked === true) return "Early-bird price, kept because your deposit is paid.";
  if (gfState.isEarlyBird === true && isTop3(gfState.discount)) {
    return "Early-bird price, which top-3 students keep after the cut-off.";
  }
  if (gfState.isEarlyBird === true) {
    const date = longDate(earlyBirdUntil);
    return date ? `Early-bird price until ${date}.` : "Early-bird price.";
  }
  return "Regular price.";
}

export const FREE_TEXT = "Free";
export const FREE_PLACE_TEXT = "Your place is free: nothing to pay.";

/* ---------------------------------------------------------------- payments */

export function isDepositPayment(payment: Rec): boolean {
  return (
    payment?.kind === "deposit" ||
    payment?.kind === "flexy-deposit" ||
    payment?.paymentTitle === "Deposit Payment" ||
    payment?.paymentTitle === "Flexy Deposit Payment"
  );
}

export function isRemainingPayment(payment: Rec): boolean {
  return (
    payment?.kind === "remaining" ||
    payment?.kind === "flexy" ||
    payment?.paymentTitle === "Remaining Balance" ||
    payment?.paymentTitle === "Flexy Payment"
  );
}

export function paymentTitle(payment: Rec, fallback = "Payment"): string {
  if (payment?.paymentTitle === "Flexy Payment" && (payment.kind === undefined || payment.kind === null || payment.kind === "flexy")) {
    return "Flexy Remaining Payment";
  }
  return text(payment?.paymentTitle) || fallback;
}

const KIND_BY_TITLE: Record<string, string> = {
  "Deposit Payment": "deposit",
  "Remaining Balance": "remaining",
  "Flexy Deposit Payment": "flexy-deposit",
  "Flexy Payment": "flexy",
};

export function isCreditedAfterSwitch(payment: Rec, gfState: Rec | null | undefined): boolean {
  if (gfState?.v2 !== true || payment?.status !== "paid") return false;
  const pkg = gfState.package;
  if (pkg !== "program" && pkg !== "flexy") return false;
  const kind = text(payment.kind) || KIND_BY_TITLE[text(payment.paymentTitle)] || "";
  const other = pkg === "program" ? ["flexy-deposit", "flexy"] : ["deposit", "remaining"];
  return other.includes(kind);
}

export function isVisiblePayment(payment: Rec): boolean {
  return payment?.status !== "canceled" || Boolean(payment?.completedTransaction);
}

export function paymentStatusNote(payment: Rec, gfState?: Rec | null): string {
  const ticket = text(payment?.ticketNo) ? ` · ${payment.ticketNo}` : "";
  let note: string;
  if (payment?.status === "paid") note = `Paid${ticket}`;
  else if (payment?.status === "canceled") note = "Cancelled";
  else {
    const due = longDate(payment?.dueAt);
    note = `Not paid yet${ticket}${due ? ` · Due ${due}` : ""}`;
  }
  if (gfState && isCreditedAfterSwitch(payment, gfState)) note += " · Credited to your new package";
  return note;
}

const warningsOf = (gfState: Rec | null | undefined): unknown[] => list(gfState?.warnings);

export function isOverdue(payment: Rec, gfState: Rec | null | undefined): boolean {
  if (payment?.status === "paid" || payment?.status === "canceled") return false;
  const w = warningsOf(gfState);
  if (w.includes("depositOverdue") && isDepositPayment(payment)) return true;
  return w.includes("remainingOverdue") && (isDepositPayment(payment) || isRemainingPayment(payment));
}

export type GateReason = "inactive" | "contract" | "groupContract" | "accompanying" | "closed";
const GATE_REASONS: readonly string[] = ["inactive", "contract", "groupContract", "accompanying", "closed"];

export type PaymentGate = { open: true } | { open: false; reason: GateReason | null } | null;

export function paymentGate(gfState: Rec | null | undefined): PaymentGate {
  if (gfState?.v2 !== true || typeof gfState.paymentOpen !== "boolean") return null;
  if (gfState.paymentOpen) return { open: true };
  const r = gfState.paymentBlockedReason;
  return { open: false, reason: GATE_REASONS.includes(r) ? (r as GateReason) : null };
}

export interface PaymentState {
  status: "noPayments" | "paid" | "payableNow" | "awaitingOpen" | "blocked";
  payableIds: string[];
  payableAmount: number;
  waitingOn: string[];
  needsVisaDate: boolean;
  blockedReason: GateReason | null;
  heldOnVisa: boolean;
}

export function paymentState(participation: Rec | null | undefined): PaymentState {
  const state: PaymentState = {
    status: "noPayments",
    payableIds: [],
    payableAmount: 0,
    waitingOn: [],
    needsVisaDate: false,
    blockedReason: null,
    heldOnVisa: false,
  };
  if (!isRec(participation)) return state;
  const payments = list(participation.payments).filter((p) => isRec(p) && p.status !== "canceled");
  if (payments.length === 0) return state;
  if (payments.every((p) => p.status === "paid")) return { ...state, status: "paid" };

  const payable = payments.filter((p) => p.status === "pending" && p.payable === true && text(p._id));
  const isDepositKind = (p: Rec) => p.kind === "deposit" || p.kind === "flexy-deposit";
  const depositOpen = payments.some((p) => isDepositKind(p) && p.status !== "paid");
  const counted = depositOpen ? payable.filter(isDepositKind) : payable;
  const gfState: Rec = isRec(participation.gfState) ? participation.gfState : {};
  const payableNow = (needsVisaDate: boolean, heldOnVisa = false): PaymentState => ({
    ...state,
    status: "payableNow",
    payableIds: counted.map((p) => p._id as string),
    payableAmount: counted.reduce((sum, p) => sum + (isNum(p.amount) ? p.amount : 0), 0),
    needsVisaDate,
    heldOnVisa,
  });
  const visaDateNeed =
    gfState.visaMode !== "collect" && (gfState.visaDateRequired === true || gfState.paymentBlockedReason === "visaDate");

  const gate = paymentGate(gfState);
  if (gate) {
    if (!gate.open && gfState.paymentBlockedReason === "visaDate") {
      return counted.length ? payableNow(true, true) : { ...state, status: "awaitingOpen" };
    }
    if (gate.open) return counted.length ? payableNow(visaDateNeed) : { ...state, status: "awaitingOpen" };
    return { ...state, status: "blocked", blockedReason: gate.reason };
  }
  if (participation.paymentIsOpen === true && counted.length) {
    const waitingOn = list(participation.linkedParticipants)
      .filter((l) => isRec(l) && l.status !== "deleted" && l.status !== "declined" && l.user?.needsUpdate === true)
      .map((l) => `${text(l.user?.firstName)} ${text(l.user?.lastName)}`.trim())
      .filter((n) => n !== "");
    if (waitingOn.length) return { ...state, status: "blocked", waitingOn };
    return payableNow(visaDateNeed);
  }
  return { ...state, status: "awaitingOpen" };
}

export function blockedReasonText(reason: GateReason | null, participation?: Rec | null): string | null {
  switch (reason) {
    case "contract":
      return participation?.gfState?.contract?.scope === "flexy-teacher"
        ? "Payments open after the flexy teacher agreement is signed. If you cannot sign it in your panel yet, it is still being prepared and we will let you know when it is ready."
        : "To complete your registration, please read and sign the Grand Final agreement. Payments open after the agreement is signed.";
    case "groupContract":
      return "Payments open after your teacher signs the group agreement.";
    case "accompanying":
      return "Please add the person who will accompany you (a parent, a teacher or a relative) before making a payment.";
    case "closed":
      return "Registration for this Grand Final has closed.";
    case "inactive":
      return "This place is not active, so it cannot be paid.";
    default:
      return null;
  }
}

/* ---------------------------------------------------------------- due dates and warnings */

export type GfWarning = "depositOverdue" | "remainingOverdue";

export function gfWarnings(gfState: Rec | null | undefined): GfWarning[] {
  const out: GfWarning[] = [];
  for (const w of warningsOf(gfState)) {
    if ((w === "depositOverdue" || w === "remainingOverdue") && !out.includes(w)) out.push(w);
  }
  return out;
}

export function warningText(warning: GfWarning, hasVisaAlready = false): string {
  if (warning === "remainingOverdue") {
    return "The remaining payment deadline has passed. Please pay the remaining balance as soon as you can.";
  }
  return hasVisaAlready
    ? "Your deposit was due within 3 days. Please pay it as soon as you can."
    : "Your deposit was due within 3 days of entering your appointment date. Please pay it as soon as you can.";
}

export interface DueDateRow {
  key: "deposit" | "remaining";
  label: string;
  date: string;
  overdue: boolean;
}

export function dueDateRows(
  participation: Rec | null | undefined,
  labels: { deposit: string; remaining: string } = { deposit: "Deposit due", remaining: "Remaining Payment Deadline" },
): DueDateRow[] {
  const gfState = participation?.gfState;
  if (!isRec(gfState)) return [];
  const open = list(participation!.payments).filter((p) => isRec(p) && p.status !== "canceled" && p.status !== "paid");
  const warnings = gfWarnings(gfState);
  const rows: DueDateRow[] = [];
  const deposit = longDate(gfState.depositDueAt);
  if (deposit && open.some(isDepositPayment)) {
    rows.push({ key: "deposit", label: labels.deposit, date: deposit, overdue: warnings.includes("depositOverdue") });
  }
  const remaining = longDate(gfState.remainingDueAt);
  if (remaining && open.some((p) => isDepositPayment(p) || isRemainingPayment(p))) {
    rows.push({ key: "remaining", label: labels.remaining, date: remaining, overdue: warnings.includes("remainingOverdue") });
  }
  return rows;
}

export const GMT_NOTE = "Dates are in GMT.";

function fullDate(value: unknown): string | null {
  const t = isoTime(value);
  if (t === null) return null;
  const d = new Date(t);
  return `${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
}

export function fixedDueDateLines(participation: Rec | null | undefined, season: Rec | null | undefined, currency: string, now: number): string[] {
  const gfState = participation?.gfState;
  if (!isRec(gfState) || gfState.visaMode !== "collect") return [];
  const dates = isRec(gfState.fixedDueDates) ? gfState.fixedDueDates : season?.gfV2?.dueDates;
  if (!isRec(dates)) return [];
  const open = list(participation!.payments).filter((p) => isRec(p) && p.status !== "canceled" && p.status !== "paid");
  const lines: string[] = [];
  const depositAt = isoTime(dates.deposit);
  const depositDay = fullDate(dates.deposit);
  if (depositDay && depositAt !== null && open.some(isDepositPayment) && now <= depositAt) {
    const early = season?.gfV2?.deposit?.program;
    const regular = season?.gfV2?.deposit?.programRegular;
    const programPlace = gfState.package !== "flexy";
    const withPrice = (p: unknown) => (programPlace && isNum(p) ? ` (${depositAmount(p, currency)})` : "");
    lines.push(
      `Deposit: by ${depositDay} for the early-bird price${withPrice(early)}; after that the regular deposit${withPrice(regular)} applies.`,
    );
  }
  const remainingDay = fullDate(dates.remaining);
  if (remainingDay && open.some((p) => isDepositPayment(p) || isRemainingPayment(p))) {
    lines.push(`Remaining balance: by ${remainingDay}.`);
  }
  return lines;
}

