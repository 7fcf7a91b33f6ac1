// The Grand Final section's model: the service calls, the records as the screens read them and
// the pure rules every Grand Final screen applies. Rules take the records and the current time
// and are recomputed by the screens on every change.

import { api, call, reportError } from "../../client/call";
import { errorText } from "../../errors/errorText";

/* eslint-disable @typescript-eslint/no-explicit-any */
type Rec = Record<string, any>;

const DAY_MS = 86_400_000;
const MONTHS = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): any[] => (Array.isArray(v) ? v : []);

/* ---------------------------------------------------------------- dates */

/** A season's own "DD/MM/YYYY" date as midnight UTC, or null when it does not read. */
export function readSeasonDate(value: unknown): number | null {
  if (typeof value !== "string") return null;
  const parts = value.split("/");
  if (parts.length !== 3) return null;
  const [d, m, y] = parts.map((p) => (/^\s*\d+\s*$/.test(p) ? Number(p) : NaN));
  if (!(d > 0 && m > 0 && y > 0)) return null;
  if (m > 12 || d > 31 || y < 1900) return null;
  return Date.UTC(y, m - 1, d);
}

export type SeasonPeriod = "running" | "upcoming" | "undated" | "past";

export function seasonPeriod(season: Rec, now: number): SeasonPeriod {
  const start = readSeasonDate(season?.startDate);
  const end = readSeasonDate(season?.endDate);
  if (start === null && end === null) return "undated";
  if (end !== null && now > end + DAY_MS - 1) return "past";
  if (start !== null && now < start) return "upcoming";
  return "running";
}

const PERIOD_RANK: Record<SeasonPeriod, number> = { running: 0, upcoming: 1, undated: 2, past: 3 };

export function compareSeasons(a: Rec, b: Rec, now: number): number {
  const pa = seasonPeriod(a, now);
  const pb = seasonPeriod(b, now);
  if (pa !== pb) return PERIOD_RANK[pa] - PERIOD_RANK[pb];
  const key = (s: Rec) => readSeasonDate(s?.startDate) ?? readSeasonDate(s?.endDate);
  const ka = key(a);
  const kb = key(b);
  if (ka === null && kb === null) return text(a?.name).localeCompare(text(b?.name));
  if (ka === null) return 1;
  if (kb === null) return -1;
  return pa === "past" ? kb - ka : ka - kb;
}

function dayMonthYear(value: unknown): string {
  const t = readSeasonDate(value);
  if (t === null) return text(value);
  const d = new Date(t);
  return `${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
}

export function seasonDates(season: Rec): string {
  const start = text(season?.startDate) ? dayMonthYear(season.startDate) : "";
  const end = text(season?.endDate) ? dayMonthYear(season.endDate) : "";
  if (start && end) return `${start} – ${end}`;
  return start || end;
}

export const periodHeadings: Record<SeasonPeriod, string> = {
  running: "Happening now",
  upcoming: "Coming up",
  undated: "No dates yet",
  past: "Finished",
};

export function archiveHeading(count: number): string {
  return `Archive (${count})`;
}

export function seasonStatusText(season: Rec, now: number): string {
  const period = seasonPeriod(season, now);
  if (period === "past") return "Finished";
  if (period === "running") return "Happening now";
  if (season?.status === "open") return "Registration open";
  if (season?.status === "pending") return "Not announced yet";
  if (period === "undated") return "Dates to be announced";
  return "Registration closed";
}

export function isOpenable(season: Rec): boolean {
  return season?.status === "open" || season?.status === "closed";
}

function isoTime(value: unknown): number | null {
  if (typeof value !== "string" || !value) return null;
  const t = Date.parse(value);
  return Number.isNaN(t) ? null : t;
}

/** "February 1, 2027", in UTC; null when the time does not read. */
export function longDate(value: unknown): string | null {
  const t = isoTime(value);
  if (t === null) return null;
  const d = new Date(t);
  return `${MONTHS[d.getUTCMonth()]} ${d.getUTCDate()}, ${d.getUTCFullYear()}`;
}

/** "February 1, 2027 at 09:05 GMT", for the registration close time. */
export function closeTime(value: unknown): string | null {
  const day = longDate(value);
  if (day === null) return null;
  const d = new Date(isoTime(value) as number);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${day} at ${two(d.getUTCHours())}:${two(d.getUTCMinutes())} GMT`;
}

/* ---------------------------------------------------------------- registration */

export type Track = "individual" | "flexy";

export function isGfV2(season: Rec): boolean {
  return season?.gfV2?.enabled === true;
}

export function countryLimit(season: Rec, country: string | null | undefined, subdivision?: string | null): Rec | null {
  const c = text(country).toUpperCase();
  const s = text(subdivision).toUpperCase();
  if (c && s) {
    const hit = list(season?.subdivisionLimits).find(
      (l) => isRec(l) && text(l.country?.name).toUpperCase() === c && text(l.subdivision?.code).toUpperCase() === s,
    );
    if (hit) return hit;
  }
  if (!c) return null;
  return list(season?.countryLimits).find((l) => isRec(l) && text(l.country?.name).toUpperCase() === c) ?? null;
}

export const GRADE_MESSAGE = "Only students in grades 3–11 are eligible to participate in the Grand Final program.";
export const GRADE_TITLE = "The Grand Final is not open to your grade";

export function isGradeBlocked(eligibility: Rec | null | undefined): boolean {
  return eligibility?.blockedGrade === true || eligibility?.notice?.reason === "grade";
}

export function gradeBlockedMessage(eligibility: Rec | null | undefined): string {
  return text(eligibility?.blockedMessage).trim() || GRADE_MESSAGE;
}

export interface RegistrationWindow {
  open: boolean;
  why: string;
  reason: "past" | "not-open" | "grade" | "closed" | "not-eligible" | "track" | "country" | null;
}

export function registrationWindow(
  season: Rec,
  track: Track,
  country: string | null | undefined,
  now: number,
  eligibility?: Rec | null,
  subdivision?: string | null,
): RegistrationWindow {
  const shut = (why: string, reason: RegistrationWindow["reason"]): RegistrationWindow => ({ open: false, why, reason });
  if (seasonPeriod(season, now) === "past") return shut("This Grand Final has already taken place.", "past");
  if (season?.status !== "open") {
    return shut(
      season?.status === "pending" ? "The organisers have not opened this season yet." : "Registration for this season has closed.",
      "not-open",
    );
  }
  if (isGfV2(season) && isRec(eligibility)) {
    if (isGradeBlocked(eligibility)) return shut(gradeBlockedMessage(eligibility), "grade");
    const closesAt = isoTime(season.gfV2?.registrationClosesAt);
    if ((closesAt !== null && now > closesAt) || eligibility.registration?.open === false) {
      return shut(
        eligibility.registration?.reason === "GF_SEASON_NOT_OPEN"
          ? "Registration for this Grand Final is not open."
          : "Registration for this Grand Final has closed.",
        "closed",
      );
    }
    if (eligibility.eligible === false) {
      return shut(
        "You are not on the Grand Final eligibility list for this season. You can join the waiting list instead.",
        "not-eligible",
      );
    }
  }
  const flag = track === "individual" ? "isIndividualActive" : "isFlexyActive";
  const trackName = track === "individual" ? "Individual" : "Flexy";
  if (season?.[flag] !== true) return shut(`${trackName} participation is not open for this season.`, "track");
  const limit = countryLimit(season, country, subdivision);
  if (limit) {
    const place = text(limit.subdivision?.name) || text(limit.country?.name) || text(country) || "your country";
    if (limit.isRegistrationActive === false) {
      return shut(`The organisers have closed Grand Final registration for ${place}.`, "country");
    }
    if (limit[flag] === false) return shut(`${trackName} participation is not open for ${place}.`, "country");
  }
  return { open: true, why: "", reason: null };
}

/** Students in grades 1, 2, 12 or graduated are refused; everyone else may take part. */
export function gradeAllowsGrandFinal(profile: Rec | null | undefined): boolean {
  if (!isRec(profile) || profile.userType !== "student") return true;
  const raw = isRec(profile.grade) ? profile.grade.name : profile.grade;
  if (typeof raw !== "string" && typeof raw !== "number") return true;
  const grade = String(raw).trim().replace(/^grade\s+/i, "").toUpperCase();
  return !["1", "2", "12", "GRADUATED"].includes(grade);
}

/* ---------------------------------------------------------------- waiting list */

export function waitingEntry(eligibility: Rec | null | undefined): Rec | null {
  const w = eligibility?.waiting;
  if (!isRec(w)) return null;
  return w.status === undefined || w.status === null || w.status === "waiting" ? w : null;
}

export function canJoinWaitingList(eligibility: Rec | null | undefined): boolean {
  return (
    isRec(eligibility) &&
    eligibility.eligible === false &&
    !isGradeBlocked(eligibility) &&
    waitingEntry(eligibility) === null &&
    eligibility.hasParticipation !== true
  );
}

export type WaitingReason = "below-threshold" | "no-exam";

export interface WaitingLayout {
  title: string;
  before: string[];
  checkbox: string;
  after: string[];
  exams: string[];
  note: string;
}

const NOTE =
  "Important: Students who participate in the Brevolt Olympiad's Arena Battles, Challenges, or AI Prompt Engineering categories are directly eligible for Grand Final participation, regardless of their exam scores. However, participation remains subject to registration, payment, and availability.";
const CHECKBOX = "I would like to be added to the waiting list under these conditions.";
const NOT_QUALIFIED = "You are not qualified for the Grand Final yet";

const builtInLayouts: Record<WaitingReason, WaitingLayout> = {
  "no-exam": {
    title: "Exceptional Grand Final Participation",
    before: [
      "In very limited and exceptional circumstances, a small number of students who have not participated in any Online Qualification Exams may be considered for Grand Final participation, subject to availability and approval by the Organizing Committee. Such participation is strictly exceptional and cannot be guaranteed.",
    ],
    checkbox: CHECKBOX,
    after: [
      "However, if you wish to secure your place at the Grand Final as soon as possible, we strongly recommend participating in one of the following upcoming Online Qualification Exams:",
    ],
    exams: [],
    note: NOTE,
  },
  "below-threshold": {
    title: NOT_QUALIFIED,
    before: [
      "Students who have not yet qualified or participated in the Online Exams may still have an opportunity to join the Grand Final. After reviewing country and group quotas, we may accept a limited number of students on an exceptional basis, subject to availability and approval by the Organizing Committee. However, participation cannot be guaranteed.",
    ],
    checkbox: CHECKBOX,
    after: [
      "In addition, if you wish to secure your place at the Grand Final as soon as possible, we strongly recommend participating in one of the following upcoming Online Qualification Exams:",
    ],
    exams: [],
    note: NOTE,
  },
};

const builtInParagraphs: Record<WaitingReason, string[]> = {
  "below-threshold": [
    "Students must score at least 40 points in the Online Exams to qualify for the Grand Final.",
    "Students who score below 40 points may be invited as an exception, subject to available quotas.",
    "If you wish to participate in the Grand Final, you may join the Waiting List. After reviewing the available quotas, we will notify you by email.",
  ],
  "no-exam": [
    "Students who have not participated in the Estrelia Science Olympiad or Brevolt Olympiad Online Exams may only be considered for the Grand Final in extremely rare cases, subject to very limited availability within existing groups.",
    "We strongly recommend participating in the upcoming Online Exams in any available category to qualify for the Grand Final in Orlando.",
    "You may join the Waiting List, but participation is not guaranteed. We will notify you by email if a place becomes available.",
  ],
};

const nonEmptyTexts = (v: unknown): string[] => list(v).filter((t) => typeof t === "string" && t.trim() !== "");

function mergeLayout(server: Rec, base: WaitingLayout): WaitingLayout | null {
  const pick = (key: "title" | "checkbox" | "note") => (typeof server[key] === "string" && server[key].trim() ? server[key] : base[key]);
  const pickList = (key: "before" | "after" | "exams") => {
    const got = nonEmptyTexts(server[key]);
    return got.length ? got : base[key];
  };
  const exams = pickList("exams");
  const layout: WaitingLayout = {
    title: pick("title"),
    before: pickList("before"),
    checkbox: pick("checkbox"),
    after: exams.length ? pickList("after") : [],
    exams,
    note: pick("note"),
  };
  return layout.title || layout.checkbox ? layout : null;
}

export interface WaitingNotice {
  reason: WaitingReason;
  examState: string | null;
  title: string;
  paragraphs: string[];
  question: string;
  yes: string;
  no: string;
  layout: WaitingLayout | null;
}

export function waitingNotice(eligibility: Rec | null | undefined, season: Rec | null | undefined): WaitingNotice {
  const notice: Rec = isRec(eligibility?.notice) ? eligibility!.notice : {};
  const examState = typeof notice.examState === "string" ? notice.examState : null;
  const reason: WaitingReason =
    notice.reason === "below-threshold" || notice.reason === "no-exam"
      ? notice.reason
      : examState === "none" || examState === null
        ? "no-exam"
        : "below-threshold";
  const paragraphs = nonEmptyTexts(notice.paragraphs);
  const base = builtInLayouts[reason];
  let layout: WaitingLayout | null = null;
  if (isRec(notice.layout)) layout = mergeLayout(notice.layout, base);
  else if (paragraphs.length === 0 && season && isGfV2(season)) {
    const key = reason === "no-exam" ? "noExam" : "belowThreshold";
    const student = season.gfV2?.content?.waiting?.[key]?.student;
    if (isRec(student)) layout = mergeLayout(student, base);
  }
  const nonEmpty = (v: unknown) => (typeof v === "string" && v.trim() ? v : "");
  return {
    reason,
    examState,
    title: layout?.title || nonEmpty(notice.title) || NOT_QUALIFIED,
    paragraphs: paragraphs.length ? paragraphs : builtInParagraphs[reason],
    question:
      nonEmpty(notice.question) || layout?.checkbox || "Do you accept these conditions and wish to join the Waiting List?",
    yes: layout ? "Continue" : nonEmpty(notice.yes) || "Yes",
    no: layout ? "Not now" : nonEmpty(notice.no) || "No",
    layout,
  };
}

export function examStatePill(examState: unknown, season: Rec | null | undefined): { tone: "ok" | "info" | "bad"; text: string } {
  const dovrani = text(season?.gfV2?.brand).trim().toLowerCase() === "dovrani";
  if (examState === "estrelia") {
    return { tone: "ok", text: dovrani ? "You took a Dovrani Language Competition online exam." : "You have taken a Estrelia exam" };
  }
  if (examState === "svo" || examState === "other") {
    return {
      tone: "info",
      text: dovrani
        ? "You took other Selvane online exams, but not a Dovrani Language Competition exam."
        : "You have taken an exam from another Selvane olympiad",
    };
  }
  return { tone: "bad", text: "No exam result found yet" };
}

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
    const picture = await call<unknown>("gf_image", { fileName, entityType, entityId });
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
    return (await call<T>("refresh_session")) ?? null;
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
