// Reading the reports, certificates, calendar and study materials the portal answers.

import { list, nonBlank, num, obj } from "../exam/clock";
import { examDisplayLabel } from "../exams/model";

export type Rec = Record<string, any>;

function nameOf(v: unknown): string {
  if (typeof v === "string") return v;
  const n = obj(v)?.name;
  return typeof n === "string" ? n : "";
}

/** A report's or certificate's exam title, or null. */
export function examLabel(application: unknown, brand: unknown): string | null {
  const exam = obj(obj(application)?.exam);
  if (!exam) return null;
  return examDisplayLabel(brand, exam.category, exam.language) ?? (nameOf(exam.name) || null);
}

export function reportTitle(report: unknown, brand: unknown): string {
  return examLabel(obj(report)?.application, brand) ?? "Exam report";
}

export function certificateTitle(cert: unknown, brand: unknown): string {
  const c = obj(cert);
  // Trimmed: the title also names the saved copy.
  return nonBlank(c?.title)?.trim() ?? examLabel(c?.application, brand) ?? "Certificate";
}

export function longDate(value: unknown): string | null {
  const t = typeof value === "string" ? Date.parse(value) : NaN;
  if (!Number.isFinite(t)) return null;
  return new Date(t).toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" });
}

export interface UploadRef {
  fileName: string;
  entityType: string;
  entityId: string;
}

export function uploadOf(record: unknown): UploadRef | null {
  const u = obj(obj(obj(record)?.file)?.upload);
  const fileName = nonBlank(u?.fileName);
  if (!u || !fileName) return null;
  return { fileName, entityType: nonBlank(u.entityType) ?? "", entityId: nonBlank(u.entityId) ?? "" };
}

const FULL_ROW = new Set(["NULL", "NOTE", "RESULT"]);

export interface DetailRow {
  label: string | null;
  caption: string | null;
  value: string;
  na: boolean;
}

/** The report's detail rows: every plain, non-empty value but the title, in the answer's order. */
export function detailRows(detail: unknown): DetailRow[] {
  const out: DetailRow[] = [];
  for (const [key, v] of Object.entries(obj(detail) ?? {})) {
    if (key === "title") continue;
    if (typeof v !== "string" && typeof v !== "number" && typeof v !== "boolean") continue;
    const value = String(v);
    if (value.trim() === "") continue;
    const full = FULL_ROW.has(key);
    out.push({ label: full ? null : key, caption: key === "RESULT" ? "Result" : null, value, na: !full && value === "NA" });
  }
  return out;
}

export interface ResultTable {
  columns: string[];
  rows: string[][];
}

const cell = (v: unknown) => (typeof v === "string" || typeof v === "number" || typeof v === "boolean" ? String(v) : "");

export function resultTables(value: unknown): ResultTable[] {
  const out: ResultTable[] = [];
  for (const raw of list(value)) {
    const t = obj(raw);
    const names = list(t?.columns).map((c) => (typeof c === "string" ? c : nameOf(c) || cell(obj(c)?.key)));
    if (names.length === 0) continue;
    const rows = list(t?.rows).map((r) => {
      const row = obj(r);
      if (Array.isArray(r)) return names.map((_, i) => cell(r[i]));
      return names.map((n) => cell(row?.[n]));
    });
    out.push({ columns: names.map((n) => (n === "_blank" ? "" : n)), rows });
  }
  return out;
}

export const CALENDAR_TITLES: Record<string, string> = {
  calendar: "Calendar",
  "calendar-calendar": "Calendar",
  "calendar-math-sci-tech": "Mathematics, Science and Technology & Engineering",
  "calendar-brevolt": "Brevolt exams",
  "calendar-grand-final": "Grand Final",
  "calendar-other-events": "Other events",
};

export interface CalendarGroup {
  key: string;
  title: string;
  rows: { id: string; title: string; description: string; date: string }[];
}

export function calendarGroups(answer: unknown): CalendarGroup[] {
  const out: CalendarGroup[] = [];
  for (const [key, value] of Object.entries(obj(answer) ?? {})) {
    const rows = list(value)
      .map(obj)
      .filter((r) => r !== null && nonBlank(obj(r.data)?.title) !== null)
      .map((r, i) => ({ r: r!, i }))
      .sort((a, b) => (num(a.r.order) ?? 0) - (num(b.r.order) ?? 0) || a.i - b.i)
      .map(({ r, i }) => {
        const d = obj(r.data)!;
        const raw = nonBlank(d.date);
        return {
          id: nonBlank(r._id) ?? `${key}-${i}`,
          title: d.title as string,
          description: nonBlank(d.description) ?? "",
          date: raw === null ? "" : longDate(raw) ?? raw,
        };
      });
    if (rows.length > 0) out.push({ key, title: CALENDAR_TITLES[key] ?? key, rows });
  }
  return out;
}
