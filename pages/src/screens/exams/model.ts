// The exams list's reading of the overview: the merged application list, what each application
// is at a given moment (window, phase, extra time, what may be started), the sections, and the
// texts of cards and rows. Pure functions of the overview, the window table and now.

import { gradeText } from "../../errors/errorText";
import { brandCurrency } from "../../looks/brands";
import { list, nonBlank, num, obj, pad2, parseTime, plural } from "../exam/clock";
import {
  examPhase, examTimeZone, extraTimeOpening, isStartable, mayPrepare, pendingExtension, runningExtension,
  type ExamPhase, type ExamWindow, type ExtraTime, type PendingExtension, type RunningExtension,
} from "../exam/phase";

export type App = Record<string, any>;

export const LANGUAGE_CATEGORIES = ["English", "Français", "Español", "Deutsch", "Other"];

// ---- the application list ----

/** Active, then current, then old applications; the first of each id wins. */
export function mergeApplications(overview: unknown): { apps: App[]; old: Set<string> } {
  const o = obj(overview) ?? {};
  const seen = new Set<string>();
  const apps: App[] = [];
  const inCurrent = new Set<string>();
  const inOld = new Set<string>();
  for (const [key, bucket] of [["activeApplications", inCurrent], ["applications", inCurrent], ["oldApplications", inOld]] as const) {
    for (const raw of list(o[key])) {
      const app = obj(raw);
      const id = nonBlank(app?.applicationId);
      if (!app || !id) continue;
      bucket.add(id);
      if (seen.has(id)) continue;
      seen.add(id);
      apps.push(app);
    }
  }
  const old = new Set([...inOld].filter((id) => !inCurrent.has(id)));
  return { apps, old };
}

function nameOf(v: unknown): string {
  if (typeof v === "string") return v;
  const n = obj(v)?.name;
  return typeof n === "string" ? n : "";
}

// ---- labels ----

export function examDisplayLabel(brand: unknown, category: unknown, language: unknown): string | null {
  const cat = nameOf(category);
  const lang = nameOf(language);
  if (brand === "dovrani" && LANGUAGE_CATEGORIES.includes(cat)) return lang || null;
  if (!cat) return null;
  if (brand === "dovrani" && cat !== "English Essay Challenge" && lang) return `${cat} · ${lang}`;
  return cat;
}

export function examTitle(app: App, brand: unknown): string {
  const cat = nameOf(app.category);
  if (brand === "dovrani" && LANGUAGE_CATEGORIES.includes(cat)) return nameOf(app.language) || "Exam";
  return cat;
}

/** The subtitle prefix of dovrani's subject exams: the answer language. */
function languagePrefix(app: App, brand: unknown): string {
  const cat = nameOf(app.category);
  const lang = nameOf(app.language);
  return brand === "dovrani" && !LANGUAGE_CATEGORIES.includes(cat) && lang ? `${lang} · ` : "";
}

// ---- formatting ----

export function displayZone(countryTz: unknown): string {
  return examTimeZone(countryTz);
}

const fmt = (zone: string, o: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat("en-GB", { timeZone: zone, ...o });

export const dayMonth = (ms: number, zone: string) => fmt(zone, { day: "numeric", month: "short" }).format(ms);
export const time24 = (ms: number, zone: string) =>
  fmt(zone, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(ms);
export const dayMonthTime = (ms: number, zone: string) => `${dayMonth(ms, zone)}, ${time24(ms, zone)}`;
export const fullDate = (ms: number, zone: string) =>
  fmt(zone, { weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(ms);
const ymd = (ms: number, zone: string) => fmt(zone, { year: "numeric", month: "2-digit", day: "2-digit" }).format(ms);

/** A span as a clock: "hh:mm:ss", with "Nd " ahead from one whole day on. */
export function clockText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const days = Math.floor(s / 86_400);
  const rest = s % 86_400;
  const hms = `${pad2(rest / 3600)}:${pad2((rest % 3600) / 60)}:${pad2(rest % 60)}`;
  return days > 0 ? `${days}d ${hms}` : hms;
}

/** A price in minor units in the brand's currency; "" for none. */
export function priceText(minor: unknown, brand: unknown): string {
  const n = num(minor);
  if (n === null || n <= 0) return "";
  const currency = brandCurrency(brand);
  try {
    return new Intl.NumberFormat(undefined, { style: "currency", currency }).format(n / 100);
  } catch {
    return `${(n / 100).toFixed(2)} ${currency}`;
  }
}

// ---- one application now ----

export interface ExamRow {
  app: App;
  id: string;
  title: string;
  old: boolean;
  submitted: boolean;
  started: boolean;
  ineligible: boolean;
  window: ExamWindow | null;
  startable: boolean;
  running: RunningExtension | null;
  pending: PendingExtension | null;
  phase: ExamPhase;
  enterable: boolean;
  past: boolean;
  paymentDue: boolean;
  resultsPending: boolean;
  mayStart: boolean;
  trialOffered: boolean;
  trialWaits: boolean;
}

/** The application's extra time as the list carries it. */
function extensionsOf(app: App): ExtraTime[] {
  const out: ExtraTime[] = [];
  for (const raw of list(app.extraTime)) {
    const e = obj(raw);
    if (!e) continue;
    out.push({
      _id: nonBlank(e._id),
      state: nonBlank(e.state),
      minutes: num(e.minutes) ?? 0,
      reason: nonBlank(e.reason),
      startsAt: nonBlank(e.startsAt),
      endsAt: nonBlank(e.endsAt),
    });
  }
  return out;
}

/** The grade as a number: one or two digits with an optional leading word "grade". */
export function gradeNumber(grade: unknown): number | null {
  const raw = typeof grade === "number" ? String(grade) : typeof grade === "string" ? grade : nameOf(grade);
  const m = /^\s*(?:grade\s*)?(\d{1,2})\s*$/i.exec(raw);
  return m ? Number(m[1]) : null;
}

export function resultsDays(app: App): number {
  const type = app.examType ?? obj(app.native)?.exam?.examType;
  return type === "essay" ? 18 : 12;
}

export function resultsPendingSentence(app: App): string {
  return `The exam results will be announced within ${resultsDays(app)} days after the exam date.`;
}

export interface Context {
  brand: unknown;
  grade: unknown;
  now: number;
  old: Set<string>;
  windows: Record<string, ExamWindow>;
}

export function examRow(app: App, ctx: Context): ExamRow {
  const id = String(app.applicationId);
  const native = obj(app.native) ?? {};
  const submitted = native.examSubmitted === true;
  const examStart = nonBlank(native.examStart);
  const started = examStart !== null;
  const ineligible = app.gradeEligible === false;
  const window = ctx.windows[id] ?? null;
  const now = ctx.now;
  const startable = isStartable(window, now);
  const extensions = extensionsOf(app);
  const running = runningExtension(null, extensions, now);
  const pending = pendingExtension(extensions, { submitted, window }, now);
  const phase = examPhase({
    window,
    paid: app.paid,
    participated: native.participated,
    submitted,
    examStart,
    reenterable: running !== null,
    pendingOpensAt: pending?.opensAt ?? null,
    extensionRunning: running?.running === true,
    recordStarted: false,
    now,
  });
  const enterable = mayPrepare(phase);
  const past = window === null ? app.examStatus === "past" : phase.kind === "ended" || phase.kind === "missed";
  const old = ctx.old.has(id);
  let gradeOk = true;
  if (ctx.brand === "caskene") {
    const g = gradeNumber(app.gradeName) ?? gradeNumber(ctx.grade);
    gradeOk = g !== 2 && g !== 12;
  }
  const resultsPending =
    app.examStatus === "past" && app.participated === true && !nonBlank(app.report) &&
    app.sessionAlias !== "Trial Exam" && !old && gradeOk;
  const trialId = nonBlank(app.simulationExamId);
  const mayStart =
    !ineligible && (enterable || pending !== null) && app.paid !== false &&
    (trialId === null || running !== null || pending !== null || started);
  return {
    app, id, title: examTitle(app, ctx.brand), old, submitted, started, ineligible, window, startable, running, pending,
    phase, enterable, past, paymentDue: app.paid === false, resultsPending, mayStart,
    trialOffered: trialId !== null && app.isWaiting !== true && !ineligible,
    trialWaits: trialId !== null && app.isWaiting === true,
  };
}

// ---- sections ----

export interface Sections {
  heading: "Extra time" | "Open now" | "Coming up next";
  cards: ExamRow[];
  comingUp: ExamRow[];
  earlier: ExamRow[];
}

export function sections(rows: ExamRow[]): Sections {
  const openNow = rows.filter((r) => (r.startable && !r.submitted) || r.running !== null || r.pending !== null);
  const rest = rows.filter((r) => !openNow.includes(r));
  const coming = rest.filter((r) => !r.submitted && !r.startable && r.window?.closed !== true);
  const earlier = rest.filter((r) => !coming.includes(r));
  const cards = openNow.length > 0 ? openNow : coming.slice(0, 2);
  const heading =
    openNow.length > 0 && openNow.every((r) => r.pending !== null) ? "Extra time" : openNow.length > 0 ? "Open now" : "Coming up next";
  return { heading, cards, comingUp: coming.filter((r) => !cards.includes(r)), earlier };
}

// ---- texts ----

export interface Countdown {
  value: string;
  unit: string;
}

export function countdown(target: number, opening: boolean, now: number, zone: string): Countdown {
  const remaining = Math.max(0, target - now);
  const hours = Math.floor(remaining / 3_600_000);
  if (hours >= 48) {
    return { value: dayMonth(target, zone), unit: `${opening ? "opens in " : "closes in "}${Math.round(hours / 24)} days` };
  }
  if (opening && hours < 24) return { value: clockText(remaining), unit: "until it opens" };
  const minutes = Math.floor((remaining % 3_600_000) / 60_000);
  if (hours >= 1) return { value: `${hours}:${pad2(minutes)}`, unit: opening ? "until it opens" : "hours left" };
  const seconds = Math.floor((remaining % 60_000) / 1000);
  return { value: `${pad2(minutes)}:${pad2(seconds)}`, unit: opening ? "until it opens" : "left in the window" };
}

/** What a card counts to, or null. */
export function cardCountdown(r: ExamRow, now: number, zone: string): Countdown | null {
  if (r.pending) return countdown(r.pending.opensAt, true, now, zone);
  if (!r.window) return null;
  if (!r.startable && r.running) return null;
  const target = num(r.startable ? r.window.closesAt : r.window.opensAt);
  return target === null ? null : countdown(target, !r.startable, now, zone);
}

export interface ClosingStrip {
  headline: string;
  line: string;
}

export function closingStrip(r: ExamRow, now: number, zone: string): ClosingStrip | null {
  if (!r.startable || r.submitted || r.running || r.pending) return null;
  const end = parseTime(r.app.examWindowEnd);
  if (end === null) return null;
  const startAt = parseTime(r.app.examStartTime);
  if (startAt !== null && now < startAt) return null;
  const z = examTimeZone(nonBlank(r.app.displayTimeZone) ?? zone);
  const headline = now >= end ? "Exam closed" : `Exam closes in ${clockText(end - now)}`;
  return { headline, line: `You can start until ${time24(end, z)}, ${dayMonth(end, z)}` };
}

function paperLength(app: App): string {
  const minutes = num(obj(app.native)?.exam?.examTime);
  return minutes !== null && minutes > 0 ? ` · ${minutes}-minute paper` : "";
}

export function subtitle(r: ExamRow, kind: "card" | "coming" | "earlier", now: number, zone: string, brand: unknown): string {
  const head = languagePrefix(r.app, brand);
  const w = r.window;
  if (kind === "earlier") {
    if (r.submitted) {
      const at = parseTime(obj(r.app.native)?.submitDate) ?? parseTime(obj(r.app.native)?.examStart);
      return head + (at !== null ? `${dayMonth(at, zone)} · submitted` : "Submitted");
    }
    const closes = num(w?.closesAt);
    return head + (closes !== null ? `${dayMonth(closes, zone)} · closed` : "Closed");
  }
  if (r.pending) return head + extraTimeOpening(r.pending, zone, now).lead;
  if (r.running && !r.startable) return head + `${r.running.minutes} extra ${plural(r.running.minutes, "minute")} open now`;
  if (r.startable) {
    const closes = num(w?.closesAt);
    if (closes === null) return head + paperLength(r.app).replace(/^ · /, "");
    const text = ymd(closes, zone) === ymd(now, zone) ? `Today, closes ${time24(closes, zone)}` : `Closes ${dayMonthTime(closes, zone)}`;
    return head + text + paperLength(r.app);
  }
  const opens = num(w?.opensAt);
  let text = "";
  if (opens !== null) {
    text = kind === "coming" && opens - now < 86_400_000 && opens > now ? `Starts in ${clockText(opens - now)}` : dayMonthTime(opens, zone);
  }
  const paper = paperLength(r.app);
  return head + (text ? text + paper : paper.replace(/^ · /, ""));
}

export function platformName(app: App): string | null {
  if (app.categoryPoweredBy === "codecombat") return "CodeCombat";
  if (app.categoryPoweredBy === "codementum") return "Codementum";
  return null;
}

export function isRescheduled(app: App): boolean {
  const k = obj(app.rescheduled)?.kind;
  return k === "reset" || k === "extra";
}

export function paymentPill(r: ExamRow, brand: unknown): string {
  if (r.paymentDue) {
    const price = priceText(r.app.price, brand);
    return price ? `Payment due · ${price} (incl. VAT)` : "Payment due";
  }
  return r.app.free === true ? "Free" : "Paid";
}

/** The one line under a card's footer, or null. */
export function cardNote(r: ExamRow, zone: string, now: number): string | null {
  if (r.ineligible) return gradeText(nonBlank(r.app.gradeName), nonBlank(r.app.examGradesLabel));
  if (r.pending) {
    const entry = extraTimeOpening(r.pending, zone, now).entry;
    if (entry) return entry;
  }
  if (r.trialOffered && r.paymentDue) return TRIAL_FEE;
  if (r.trialWaits) return "You can start the trial exam after you finish the previous exam.";
  return null;
}

export const TRIAL_FEE = "The Trial Exam is free once the category fee has been paid.";

export function earlierPill(r: ExamRow): { text: string; tone: string } {
  if (isRescheduled(r.app)) {
    const outcome = obj(r.app.rescheduled)?.outcome;
    if (outcome === "P") return { text: "Rescheduled · Participated", tone: "ok" };
    if (outcome === "M") return { text: "Rescheduled · Missed", tone: "bad" };
    return { text: "Rescheduled", tone: "info" };
  }
  if (r.submitted) return { text: "Submitted", tone: "ok" };
  if (r.started) return { text: "Not handed in", tone: "warn" };
  return { text: "Missed", tone: "bad" };
}

/** Why the exam cannot be entered now, by phase. */
export function refusalText(phase: ExamPhase): string {
  switch (phase.kind) {
    case "waiting":
      return "This exam has not opened yet. The list refreshes every ten seconds; it can be entered half an hour before it starts.";
    case "awaitingPayment":
      return "This exam is not paid for yet.";
    case "pendingRegistration":
      return `This exam opens on ${phase.provider}, not here.`;
    case "ended":
    case "missed":
      return "This exam has closed.";
  }
  return "This exam cannot be entered right now. The list refreshes every ten seconds.";
}

// ---- add-exam catalogue ----

export const STEPS = ["category", "session", "language"] as const;
export type Step = (typeof STEPS)[number];

export interface CatalogueEntry {
  id: string;
  label: string;
  when: string | null;
}

const MONTH_NAMES = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

/** "day-month-year time" as "5 March · 10:00"; a text without a date part shown raw. */
export function catalogueTime(value: unknown): string | null {
  const t = nonBlank(value);
  if (!t) return null;
  const m = /^(\d{1,2})[-./](\d{1,2})[-./](\d{2,4})(?:\s+(\S.*))?$/.exec(t.trim());
  if (!m) return t;
  const month = MONTH_NAMES[Number(m[2]) - 1];
  if (!month) return t;
  return `${Number(m[1])} ${month}${m[4] ? ` · ${m[4].trim()}` : ""}`;
}

export function catalogueEntries(answer: unknown): CatalogueEntry[] {
  const out: CatalogueEntry[] = [];
  for (const raw of list(answer)) {
    const e = obj(raw);
    if (!e) continue;
    const item = obj(e.item) ?? {};
    const id = nonBlank(item._id) ?? nonBlank(e._id);
    if (!id) continue;
    out.push({
      id,
      label: nonBlank(item.name) ?? nonBlank(item.sessionName) ?? nonBlank(item.code) ?? "—",
      when: catalogueTime(item.startTime),
    });
  }
  return out;
}

/** A study material's label and grades line; null for one that cannot be opened. */
export function materialRow(raw: unknown): { label: string; grades: string; link: string; auth: boolean; type: string } | null {
  const m = obj(raw);
  const link = nonBlank(m?.link);
  if (!m || !link) return null;
  const label = [m.year, m.language, m.directory]
    .map((v) => (typeof v === "number" ? String(v) : nameOf(v)).replace(/-/g, " ").trim())
    .filter((v) => v !== "")
    .join(" · ");
  const grades = list(m.grades).map((g) => String(typeof g === "object" ? nameOf(g) : g)).filter((g) => g !== "");
  return { label, grades: grades.length > 0 ? `Grades ${grades.join(", ")}` : "", link, auth: m.requireAuth === true, type: String(m.type ?? "") };
}

/** The save name of a paper: the address's last path segment without query or fragment. */
export function saveNameOf(link: string, title: string): string {
  const path = link.split(/[?#]/)[0];
  const last = path.split("/").pop() ?? "";
  let name = last;
  try {
    const decoded = decodeURIComponent(last);
    // A decoded separator or control character would make the name more than one segment.
    if (!/[/\\\u0000-\u001f\u007f]/.test(decoded)) name = decoded;
  } catch {
    /* keep it as written */
  }
  return name.trim() !== "" && name !== "." && name !== ".." ? name : `${title}.pdf`;
}
