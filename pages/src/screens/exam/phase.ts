// The exam's phase from its time window and the application's state, and the extra-time model.
// Pure functions: the exam store feeds them its own data, the desk screens theirs.

import { iso, nonBlank, num, obj, pad2, parseTime, plural } from "./clock";

/** The core's exam time window (`exam_window` answer), as far as the pages read it. */
export interface ExamWindow {
  opensAt?: number;
  closesAt?: number;
  examEndsAt?: number;
  submitDeadline?: number;
  canStart?: boolean;
  closed?: boolean;
  awaitingOpen?: boolean;
  canWrite?: boolean;
  canSubmit?: boolean;
  extraMinutes?: number | null;
  [key: string]: unknown;
}

export type ExamPhase =
  | { kind: "loading" }
  | { kind: "waiting"; opensAt: number }
  | { kind: "preparing" }
  | { kind: "ended" }
  | { kind: "missed" }
  | { kind: "awaitingPayment" }
  | { kind: "pendingRegistration"; provider: string }
  | { kind: "takenOver" }
  | { kind: "active" };

export interface PhaseInput {
  window: ExamWindow | null;
  paid?: unknown;
  participated?: unknown;
  submitted?: boolean;
  examStart?: string | null;
  registrationRequired?: string | null;
  reenterable?: boolean;
  pendingOpensAt?: number | null;
  extensionRunning?: boolean;
  recordStarted?: boolean;
  displaced?: boolean;
  now: number;
}

const PREPARE_AHEAD_MS = 1_800_000;

function waitFor(t: number, now: number): ExamPhase {
  return t - now > PREPARE_AHEAD_MS ? { kind: "waiting", opensAt: t } : { kind: "preparing" };
}

/** Startable: the core says so, or a window awaiting its opening has reached it. */
export function isStartable(window: ExamWindow | null, now: number): boolean {
  if (!window) return false;
  if (window.canStart === true) return true;
  const opens = num(window.opensAt);
  const closes = num(window.closesAt);
  return window.awaitingOpen === true && opens !== null && closes !== null && opens <= now && now < closes;
}

export function examPhase(input: PhaseInput): ExamPhase {
  const w = input.window;
  const now = input.now;
  if (!w) return { kind: "loading" };
  const pending = num(input.pendingOpensAt);
  if (w.closed === true && !input.reenterable) {
    if (pending !== null) return waitFor(pending, now);
    return input.participated === true ? { kind: "ended" } : { kind: "missed" };
  }
  if (input.paid === false) return { kind: "awaitingPayment" };
  if (input.submitted && !input.reenterable) {
    return pending !== null ? waitFor(pending, now) : { kind: "ended" };
  }
  const provider = nonBlank(input.registrationRequired);
  if (provider) return { kind: "pendingRegistration", provider: provider.trim() };
  if (!isStartable(w, now) && w.canWrite === false) {
    const opens = num(w.opensAt);
    return opens !== null && opens - now > PREPARE_AHEAD_MS ? { kind: "waiting", opensAt: opens } : { kind: "preparing" };
  }
  if ((!input.examStart && !input.extensionRunning) || input.recordStarted === false) return { kind: "preparing" };
  if (input.displaced) return { kind: "takenOver" };
  return { kind: "active" };
}

export function mayPrepare(phase: ExamPhase): boolean {
  return phase.kind === "preparing" || phase.kind === "active" || phase.kind === "takenOver";
}

// ---- extra time ----

export interface ExtraTime {
  _id: string | null;
  state: string | null;
  minutes: number;
  reason: string | null;
  startsAt: string | null;
  endsAt: string | null;
}

export function readExtensions(value: unknown): ExtraTime[] {
  if (!Array.isArray(value)) return [];
  const out: ExtraTime[] = [];
  for (const raw of value) {
    const e = obj(raw);
    if (!e) continue;
    const startsAt = nonBlank(e.effectiveFrom);
    const start = parseTime(startsAt);
    const entry = num(e.entryWindowMinutes);
    out.push({
      _id: nonBlank(e._id),
      state: nonBlank(e.state),
      minutes: num(e.minutes) ?? 0,
      reason: nonBlank(e.reason),
      startsAt,
      endsAt: start !== null && entry !== null ? iso(start + entry * 60_000) : null,
    });
  }
  return out;
}

export interface RunningExtension {
  _id: string | null;
  minutes: number;
  reason: string | null;
  running: boolean;
  endsAt: string | null;
}

export function runningExtension(
  activeExtension: unknown,
  extensions: ExtraTime[],
  now: number,
): RunningExtension | null {
  const a = obj(activeExtension);
  if (a) {
    return { _id: nonBlank(a._id), minutes: num(a.minutes) ?? 0, reason: nonBlank(a.reason), running: true, endsAt: nonBlank(a.endsAt) };
  }
  const active = extensions.find((e) => e.state === "active");
  if (active) return { _id: active._id, minutes: active.minutes, reason: active.reason, running: true, endsAt: active.endsAt };
  const open = extensions.find((e) => {
    if (e.state !== "queued") return false;
    const starts = parseTime(e.startsAt);
    if (starts === null || now < starts) return false;
    const ends = parseTime(e.endsAt);
    return ends === null || ends > now;
  });
  return open ? { _id: open._id, minutes: open.minutes, reason: open.reason, running: false, endsAt: open.endsAt } : null;
}

export interface PendingExtension {
  _id: string | null;
  minutes: number;
  reason: string | null;
  opensAt: number;
  entryWindowMinutes: number | null;
}

export function pendingExtension(
  extensions: ExtraTime[],
  context: { submitted: boolean; window: ExamWindow | null },
  now: number,
): PendingExtension | null {
  const closes = num(context.window?.closesAt);
  const over = context.submitted || context.window?.closed === true || (closes !== null && now >= closes);
  if (!over) return null;
  for (const e of extensions) {
    if (e.state !== "queued") continue;
    const starts = parseTime(e.startsAt);
    if (starts === null || starts <= now) continue;
    const ends = parseTime(e.endsAt);
    if (ends !== null && ends <= now) continue;
    return {
      _id: e._id,
      minutes: e.minutes,
      reason: e.reason,
      opensAt: starts,
      entryWindowMinutes: ends === null ? null : Math.max(0, Math.round((ends - starts) / 60_000)),
    };
  }
  return null;
}

/** "You will have 20 minutes. Start within 10 minutes of it opening." */
export function extensionSentence(p: Pick<PendingExtension, "minutes" | "entryWindowMinutes">): string {
  let s = `You will have ${p.minutes} ${plural(p.minutes, "minute")}.`;
  if (p.entryWindowMinutes !== null) {
    s += ` Start within ${p.entryWindowMinutes} ${plural(p.entryWindowMinutes, "minute")} of it opening.`;
  }
  return s;
}

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

/** The exams list's opening texts of a pending extra time: a lead and an entry-window note. */
export function extraTimeOpening(p: PendingExtension, zone: string, now: number): { lead: string; entry: string } {
  const minutes = `${p.minutes} extra ${plural(p.minutes, "minute")}`;
  const left = p.opensAt - now;
  let lead: string;
  if (left < 86_400_000) {
    const s = Math.max(0, Math.floor(left / 1000));
    lead = `${minutes} open in ${pad2(s / 3600)}:${pad2((s % 3600) / 60)}:${pad2(s % 60)}`;
  } else {
    const parts = zonedParts(p.opensAt, zone);
    lead = `${minutes} open at ${pad2(parts.hour)}:${pad2(parts.minute)} on ${parts.day} ${MONTHS[parts.month - 1]}`;
  }
  const entry =
    p.entryWindowMinutes === null
      ? ""
      : `Start within ${p.entryWindowMinutes} ${plural(p.entryWindowMinutes, "minute")} of it opening`;
  return { lead, entry };
}

/** Hour, minute, day and month of an instant in a zone. */
export function zonedParts(ms: number, zone: string): { hour: number; minute: number; day: number; month: number } {
  const f = new Intl.DateTimeFormat("en-GB", {
    timeZone: examTimeZone(zone),
    hour: "2-digit",
    minute: "2-digit",
    day: "numeric",
    month: "numeric",
    hourCycle: "h23",
  });
  const get = (type: string) => Number(f.formatToParts(ms).find((p) => p.type === type)?.value ?? 0);
  return { hour: get("hour"), minute: get("minute"), day: get("day"), month: get("month") };
}

/** The trimmed zone when the date formatter accepts it, else "Europe/London". */
export function examTimeZone(zone: unknown): string {
  const z = typeof zone === "string" ? zone.trim() : "";
  if (z === "") return "Europe/London";
  try {
    new Intl.DateTimeFormat("en-GB", { timeZone: z });
    return z;
  } catch {
    return "Europe/London";
  }
}
