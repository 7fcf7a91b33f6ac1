// The account screen's readings of the maker's account service: the profile, the grade right
// and what it allows, the sign-in methods and the device sessions.

import { list, nonBlank, obj } from "../exam/clock";

export type Rec = Record<string, any>;

/** A text, or an object's `name`. */
export function textOf(v: unknown): string {
  if (typeof v === "string") return v;
  const n = obj(v)?.name;
  return typeof n === "string" ? n : typeof v === "number" ? String(v) : "";
}

export interface GradeRight {
  canChange: boolean;
  pendingResults: boolean;
  used: boolean;
}

export function readGradeRight(answer: unknown): GradeRight | null {
  const o = obj(answer);
  if (!o) return null;
  return { canChange: o.canChange === true, pendingResults: o.pendingResults === true, used: o.used === true };
}

/** The grades a student may move up to. */
export function upwardGrades(grade: unknown): string[] {
  const g = textOf(grade).trim().toUpperCase();
  if (g === "" || g === "GRADUATED") return [];
  const digits = g.replace(/\D/g, "");
  if (digits === "") return [];
  const n = Number(digits);
  if (!(n >= 1 && n <= 12)) return [];
  const out: string[] = [];
  for (let k = n + 1; k <= 12; k++) out.push(String(k));
  if (n >= 11) out.push("GRADUATED");
  return out;
}

export function gradeChangeBlockText(right: GradeRight | null): string | null {
  if (!right || right.canChange) return null;
  if (right.pendingResults) return "Grade change unavailable due to pending exam results.";
  if (right.used) return "You can change your grade only once, and that change has been used. Please contact us if it is wrong.";
  return null;
}

export function grandFinalGradeWarning(grade: string): string | null {
  if (grade === "GRADUATED") return "Graduated students cannot register for the Grand Final.";
  if (["1", "2", "12"].includes(grade)) return `Students in grade ${grade} cannot register for the Grand Final.`;
  return null;
}

export const gradeLabel = (g: string) => (g === "GRADUATED" ? "Graduated" : g);

export function titleCase(text: string): string {
  return text.toLowerCase().replace(/(^|[\s-])(\p{L})/gu, (_, a: string, b: string) => a + b.toUpperCase());
}

// ---- sign-in methods ----

export interface ProviderMethod {
  linked: boolean;
  removable: boolean;
  email: string | null;
  isPrivateEmail: boolean;
}

export interface Methods {
  passwordSet: boolean;
  google: ProviderMethod;
  apple: ProviderMethod;
  accountEmailIsApplePrivate: boolean;
}

function provider(v: unknown): ProviderMethod {
  const o = obj(v) ?? {};
  return { linked: o.linked === true, removable: o.removable === true, email: nonBlank(o.email), isPrivateEmail: o.isPrivateEmail === true };
}

export function readMethods(answer: unknown): Methods | null {
  const o = obj(answer);
  if (!o) return null;
  return {
    passwordSet: obj(o.password)?.set !== false,
    google: provider(o.google),
    apple: provider(o.apple),
    accountEmailIsApplePrivate: o.accountEmailIsApplePrivate === true,
  };
}

/** The status a provider row shows. Google's address is never shown. */
export function providerStatus(name: "google" | "apple", m: ProviderMethod): string {
  if (!m.linked) return "Not linked";
  if (name === "apple") {
    if (m.isPrivateEmail) return "Linked · private Apple address";
    if (m.email) return `Linked · ${m.email}`;
  }
  return "Linked";
}

// ---- devices ----

export interface DeviceRow {
  id: string;
  name: string;
  current: boolean;
  line: string;
  label: string;
}

export function deviceRows(answer: unknown): DeviceRow[] {
  const out: DeviceRow[] = [];
  for (const raw of list(obj(answer)?.sessions)) {
    const s = obj(raw);
    const id = nonBlank(s?.id);
    if (!s || !id) continue;
    const label = nonBlank(s.deviceModel) ?? nonBlank(s.platform);
    const seen = nonBlank(s.lastSeenAt) ? Date.parse(s.lastSeenAt) : NaN;
    const parts = [
      nonBlank(s.osVersion),
      nonBlank(s.appVersion) ? `app ${s.appVersion}` : null,
      Number.isFinite(seen) ? `last used ${new Date(seen).toLocaleDateString(undefined, { day: "numeric", month: "long" })}` : null,
    ].filter((p) => p !== null);
    out.push({
      id,
      name: (label ?? "Unknown device") + (s.current === true ? " · this computer" : ""),
      current: s.current === true,
      line: parts.join(" · "),
      label: label ?? "That device",
    });
  }
  return out;
}
