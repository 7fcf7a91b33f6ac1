// The rules of the desk's navigation column: which entries show for a brand, a route and a
// profile, and the group-challenge entries.

import type { ChallengeMenuItem } from "../app/seams";

export interface NavEntry {
  kind: "entry";
  route: string;
  label: string;
  icon: string;
  hiddenFor?: string[];
  onlyFor?: string[];
  needsSeason?: boolean;
  badge?: "notifications";
  /** A group-challenge entry: the challenge's id. */
  challengeId?: string;
}

export interface NavHeading {
  kind: "heading";
  label: string;
}

export type NavRow = NavEntry | NavHeading;

const e = (route: string, label: string, icon: string, more: Partial<NavEntry> = {}): NavEntry => ({
  kind: "entry", route, label, icon, ...more,
});
const h = (label: string): NavHeading => ({ kind: "heading", label });

export const deskNav: readonly NavRow[] = [
  e("exams", "My exams", "exams"),
  e("results", "Reports", "results"),
  e("certificates", "Certificates", "cert"),
  h("This olympiad"),
  e("calendar", "Calendar", "calendar"),
  e("materials", "Study materials", "book", { hiddenFor: ["brevolt"] }),
  e("practice", "Brevolt practice", "ext", { onlyFor: ["brevolt"] }),
  e("announcements", "Announcements", "ann"),
  e("notifications", "Notifications", "bell", { badge: "notifications" }),
  h("Exam day"),
  e("joincam", "Join as a camera", "camera"),
  e("devices", "My devices", "devices"),
];

export const finalNav: readonly NavRow[] = [
  e("gf", "Seasons", "trophy"),
  h("This season"),
  e("gf-season", "Overview", "info", { needsSeason: true }),
  e("gf-challenges", "Challenges", "exams", { needsSeason: true }),
  e("gf-awards", "Certificates", "cert", { needsSeason: true }),
];

/** The footer: Settings first except on macOS, where it lives in the application menu. */
export function footerNav(platform: string): NavEntry[] {
  const rows = [e("account", "Account", "person"), e("about", "About", "info")];
  return platform === "macos" ? rows : [e("settings", "Settings", "gear"), ...rows];
}

export interface EntryContext {
  brand: string;
  hasRoute: (name: string) => boolean;
  seasonId: string | null;
}

/** Keeps the rows that apply, then drops every heading with no entry after it. */
export function visibleRows(rows: readonly NavRow[], ctx: EntryContext): NavRow[] {
  const kept = rows.filter((r) => {
    if (r.kind === "heading") return true;
    if (r.hiddenFor?.includes(ctx.brand)) return false;
    if (r.onlyFor && !r.onlyFor.includes(ctx.brand)) return false;
    if (!ctx.hasRoute(r.route)) return false;
    if (r.needsSeason && !ctx.seasonId) return false;
    return true;
  });
  return kept.filter((r, i) => r.kind === "entry" || kept[i + 1]?.kind === "entry");
}

/** The unread badge: none at 0, "99+" above 99. */
export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? "99+" : String(count);
}

/** Whether the profile may see the Grand Final: not a student in grade 1, 2, 12 or graduated. */
export function maySeeGrandFinal(profile: { userType?: unknown; grade?: unknown } | null | undefined): boolean {
  if (!profile || profile.userType !== "student") return true;
  let g: unknown = profile.grade;
  if (typeof g === "object" && g !== null) g = (g as { name?: unknown }).name;
  if (typeof g === "number") g = String(g);
  if (typeof g !== "string") return true;
  const norm = g.replace(/^\s*grade/i, "").replace(/\s+/g, "").toUpperCase();
  return !["1", "2", "12", "GRADUATED"].includes(norm);
}

/** Challenges the student may open now (server-corrected), soonest closing first. */
export function visibleChallenges(
  items: readonly ChallengeMenuItem[],
  offsetMs: number,
  nowMs: number,
): ChallengeMenuItem[] {
  const serverNow = nowMs + offsetMs;
  const end = (i: ChallengeMenuItem) => {
    const t = typeof i.windowEnd === "string" ? Date.parse(i.windowEnd) : Number.NaN;
    return Number.isFinite(t) ? t : null;
  };
  return items
    .filter((i) => i.role === "student")
    .filter((i) => {
      const t = end(i);
      return t === null || t > serverNow;
    })
    .sort((a, b) => {
      const ta = end(a);
      const tb = end(b);
      if (ta !== tb) {
        if (ta === null) return 1;
        if (tb === null) return -1;
        return ta - tb;
      }
      return String(a.name).localeCompare(String(b.name));
    });
}
