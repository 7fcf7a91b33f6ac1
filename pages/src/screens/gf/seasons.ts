// Rules of the Grand Final seasons list: grouping by period, the venue teasers announced before
// their season is published, a card's pill and the programme address a card may open.

import { compareSeasons, countryLimit, seasonPeriod, readSeasonDate, type SeasonPeriod } from "./grandfinal";

/* eslint-disable @typescript-eslint/no-explicit-any */
type Rec = Record<string, any>;

export interface Teaser {
  id: string;
  city: string;
  dates: string;
  image: string;
  match: string;
}

export const TEASERS: readonly Teaser[] = [
  { id: "orlando", city: "Orlando", dates: "February 1-6, 2027", image: "/gf-teasers/orlando.jpg", match: "orlando" },
  { id: "barcelona", city: "Barcelona", dates: "8-13 April 2027", image: "/gf-teasers/barcelona.jpg", match: "barcelona" },
  { id: "berlin", city: "Berlin", dates: "5-9 May 2027", image: "/gf-teasers/berlin.jpg", match: "berlin" },
  { id: "lisbon", city: "Lisbon", dates: "24-30 June 2027", image: "/gf-teasers/lisbon.jpg", match: "lisbon" },
  { id: "new-york", city: "New York", dates: "July 22-28, 2027", image: "/gf-teasers/new-york.jpg", match: "new york" },
];

const squash = (v: unknown) => (typeof v === "string" ? v.toLowerCase().replace(/\s+/g, " ").trim() : "");

function matchesTeaser(season: Rec, teaser: Teaser): boolean {
  if (season?.status === "deleted") return false;
  const start = readSeasonDate(season?.startDate);
  if (start === null || new Date(start).getUTCFullYear() !== 2027) return false;
  return squash(season.location).includes(teaser.match) || squash(season.name).includes(teaser.match);
}

/** Teasers shown only on the first page of an unsearched list, for venues no season matches yet. */
export function visibleTeasers(seasons: Rec[], page: number, search: string): Teaser[] {
  if (page !== 1 || search.trim() !== "") return [];
  return TEASERS.filter((t) => !seasons.some((s) => matchesTeaser(s, t)));
}

export interface SeasonGroup {
  period: SeasonPeriod;
  seasons: Rec[];
}

/** Sorted seasons in runs of the same period. */
export function groupSeasons(seasons: Rec[], now: number): SeasonGroup[] {
  const sorted = [...seasons].sort((a, b) => compareSeasons(a, b, now));
  const groups: SeasonGroup[] = [];
  for (const season of sorted) {
    const period = seasonPeriod(season, now);
    const last = groups[groups.length - 1];
    if (last && last.period === period) last.seasons.push(season);
    else groups.push({ period, seasons: [season] });
  }
  return groups;
}

export type Tone = "ok" | "info" | "warn";

export function seasonPill(season: Rec, now: number, country?: string | null, subdivision?: string | null): { tone: Tone | null; text: string } {
  if (season?.status === "open" && countryLimit(season, country, subdivision)?.isRegistrationActive === false) {
    return { tone: "warn", text: "Closed where you are" };
  }
  const period = seasonPeriod(season, now);
  if (period === "running") return { tone: "ok", text: "Happening now" };
  if (period === "past") return { tone: null, text: "Finished" };
  if (season?.status === "open") return { tone: "ok", text: "Registration open" };
  if (season?.status === "pending") return { tone: "info", text: "Not announced yet" };
  return { tone: "warn", text: "Registration closed" };
}

/** An address with the secure web scheme, a host and no user name or password; else null. */
export function safeWebAddress(raw: unknown): string | null {
  if (typeof raw !== "string" || raw === "") return null;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.hostname === "" || url.username !== "" || url.password !== "") return null;
  return url.href;
}

/** The season's programme address (v2 seasons only). */
export function programUrl(season: Rec): string | null {
  return season?.gfV2?.enabled === true ? safeWebAddress(season.gfV2?.content?.programUrl) : null;
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil((Number.isFinite(total) ? total : 0) / 100));
}

export function clampPage(page: number, total: number): number {
  const pages = pageCount(total);
  return Math.min(pages, Math.max(1, Math.floor(page) || 1));
}
