// What every part of the Grand Final model reads records with: the loose record type, the
// guards over values the service sends and the date names.

/* eslint-disable @typescript-eslint/no-explicit-any */
export type Rec = Record<string, any>;

export const DAY_MS = 86_400_000;
export const MONTHS = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

export const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
export const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const text = (v: unknown): string => (typeof v === "string" ? v : "");
export const list = (v: unknown): any[] => (Array.isArray(v) ? v : []);

export function isoTime(value: unknown): number | null {
  if (typeof value !== "string" || !value) return null;
  const t = Date.parse(value);
  return Number.isNaN(t) ? null : t;
}

