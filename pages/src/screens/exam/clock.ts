// The clocks the exam window reads. Kept in one place so tests can drive them: the wall clock
// (can be changed by the student) and the monotonic clock (cannot).

export const clock = {
  wall: (): number => Date.now(),
  mono: (): number => (typeof performance !== "undefined" && typeof performance.now === "function" ? performance.now() : 0),
};

/** Unix ms of an ISO text, or null when it does not parse. */
export function parseTime(value: unknown): number | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  const t = Date.parse(value);
  return Number.isFinite(t) ? t : null;
}

export function iso(ms: number): string {
  return new Date(ms).toISOString();
}

export function obj(v: unknown): Record<string, any> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, any>) : null;
}

export function text(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

export function nonBlank(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v : null;
}

export function num(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

export function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** "s" unless the number is 1. */
export function plural(n: number, word: string, many = word + "s"): string {
  return n === 1 ? word : many;
}

export const pad2 = (n: number): string => String(Math.max(0, Math.floor(n))).padStart(2, "0");
