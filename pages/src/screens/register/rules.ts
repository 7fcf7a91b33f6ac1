// The registration's rules on text: the letters a record keeps, names from a provider, e-mail
// addresses, the date of birth, the guardian age rule, subdivision names, the code boxes and the
// send cool-down. No state; the screen holds that.

/** Everything but A–Z, a–z, 0–9, the blank and . , ? " ! @ # $ % ^ & ( ) - = + ; : < > / \ | [ ] { } ` ~
 *  is removed, then the rest is upper-cased. */
export function toRecordLetters(value: string): string {
  return value.replace(/[^A-Za-z0-9 .,?"!@#$%^&()\-=+;:<>/\\|[\]{}`~]/g, "").toUpperCase();
}

const letterMap: [RegExp, string][] = [
  [/[ßẞ]/g, "SS"],
  [/ı/g, "I"],
  [/[øØ]/g, "O"],
  [/[æÆ]/g, "AE"],
  [/[œŒ]/g, "OE"],
  [/[đĐðÐ]/g, "D"],
  [/[łŁ]/g, "L"],
  [/[þÞ]/g, "TH"],
];

/** A provider's name in record letters; empty when a letter outside the Latin alphabet remains. */
export function transliterateName(value: string): string {
  let s = value.normalize("NFKD").replace(/[\u0300-\u036f]/g, "");
  for (const [from, to] of letterMap) s = s.replace(from, to);
  if (/[^A-Za-z]/u.test(s.replace(/[^\p{L}]/gu, ""))) return "";
  return toRecordLetters(s).trim();
}

/** One run without blanks or @, an @, and a part with a dot; at most 254 characters. */
export function isEmailAddress(value: string): boolean {
  const s = value.trim();
  return s.length >= 1 && s.length <= 254 && /^[^\s@]+@[^\s@]*\.[^\s@]*$/.test(s);
}

/** Whether the account's own address may be offered for the guardian. */
export function usableForGuardian(address: string, privateEmail: boolean, relayDomain: string): boolean {
  if (privateEmail || !isEmailAddress(address)) return false;
  return !address.trim().toLowerCase().endsWith(relayDomain.toLowerCase());
}

export function isLeapYear(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

export interface Day {
  year: number;
  month: number;
  day: number;
}

export function today(now: Date = new Date()): Day {
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

/** Under 16 on `on` (a birth of 29 February turns 16 on 1 March in a common year), or a
 *  guardian the service demanded for exactly this date of birth. */
export function needsGuardian(birth: string, on: Day, forcedFor = ""): boolean {
  if (forcedFor !== "" && forcedFor === birth) return true;
  const [d, m, y] = birth.split("/").map((part) => (part === undefined || part === "" ? 0 : Number(part)));
  if (!d || !m || !y || [d, m, y].some((n) => !Number.isInteger(n))) return false;
  let bd = d;
  let bm = m;
  const by = y + 16;
  if (m === 2 && d === 29 && !isLeapYear(by)) {
    bd = 1;
    bm = 3;
  }
  return on.year * 10_000 + on.month * 100 + on.day < by * 10_000 + bm * 100 + bd;
}

export function isBirthDate(value: string): boolean {
  return /^\d{2}\/\d{2}\/\d{4}$/.test(value);
}

/** What the date-of-birth field shows while typing: digits only, at most 8, as DD/MM/YYYY. */
export function formatBirthInput(value: string): string {
  const digits = value.replace(/\D/g, "").slice(0, 8);
  if (digits.length <= 2) return digits;
  if (digits.length <= 4) return `${digits.slice(0, 2)}/${digits.slice(2)}`;
  return `${digits.slice(0, 2)}/${digits.slice(2, 4)}/${digits.slice(4)}`;
}

const smallWords = new Set(["of", "the", "and"]);

/** Lower-cased, each word capitalised except "of", "the" and "and" after the first. */
export function titleCase(value: string): string {
  let first = true;
  return value
    .toLowerCase()
    .split(/(\s+)/)
    .map((word) => {
      if (word.trim() === "") return word;
      const keep = !first && smallWords.has(word);
      first = false;
      return keep ? word : word.charAt(0).toUpperCase() + word.slice(1);
    })
    .join("");
}

export function subdivisionLabel(label: unknown): string {
  return typeof label === "string" && label.trim() !== "" ? label : "State";
}

export const CODE_COOLDOWN_MS = 120_000;

/** Seconds left of the cool-down after a send at `sentAt`, rounded up; 0 when over. */
export function cooldownSeconds(sentAt: number | null, now: number): number {
  if (sentAt === null) return 0;
  const left = CODE_COOLDOWN_MS - (now - sentAt);
  return left > 0 ? Math.ceil(left / 1000) : 0;
}

/** Typing or pasting into code box `index`: digits only, spread over the following boxes (never
 *  past the sixth); the focus goes to the box after the last digit written, at most the sixth. */
export function spreadDigits(boxes: readonly string[], index: number, typed: string): { boxes: string[]; focus: number } {
  const out = [...boxes];
  const digits = typed.replace(/\D/g, "");
  if (digits === "") {
    out[index] = "";
    return { boxes: out, focus: index };
  }
  let at = index;
  for (const d of digits) {
    if (at > 5) break;
    out[at] = d;
    at++;
  }
  return { boxes: out, focus: Math.min(at, 5) };
}
