// When a season runs and how its dates read.

import { DAY_MS, isoTime, MONTHS, text, type Rec } from "./values";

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

