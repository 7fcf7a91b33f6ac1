// Rules of the season screen that are not the section's model: package contents, which
// organisation and programme an application goes under, and the blocks a student sees.

import { isGfV2, isGradeBlocked, registrationWindow, waitingEntry, canJoinWaitingList } from "./grandfinal";
import { arr, isRec, txt, type Rec } from "./section";

/** The contents of a package of a v2 season: {flexy} or {programId}; null when nothing is listed. */
export function packageContents(season: Rec | null | undefined, key: { flexy: true } | { programId: string }): Rec | null {
  if (!season || !isGfV2(season)) return null;
  const pkg = arr(season.gfV2?.content?.packages).find((p) =>
    isRec(p) && ("flexy" in key ? p.kind === "flexy" : p.kind === "program" && p.programId === key.programId),
  );
  if (!isRec(pkg)) return null;
  const items = arr(pkg.items).filter((i) => isRec(i) && txt(i.text) !== "");
  return items.length ? { ...pkg, items } : null;
}

export function packageDialogTitle(pkg: Rec): string {
  return txt(pkg.title) ? `What the ${pkg.title} package includes` : "What's included";
}

/** The organisation slug or id an application goes under, in the order the rules name. */
export function applicationOrganization(season: Rec, eligibility: Rec | null, chosen: string | null, sessionOrg: string | null): Rec | null {
  const orgs = arr(season.organizations).filter(isRec);
  const fixed = txt(eligibility?.fixedOrganization);
  const bySlug = (slug: string) => orgs.find((o) => txt(o.slug) === slug) ?? null;
  if (fixed && bySlug(fixed)) return bySlug(fixed);
  if (chosen) {
    const hit = orgs.find((o) => txt(o._id) === chosen || txt(o.slug) === chosen);
    if (hit) return hit;
  }
  if (sessionOrg && bySlug(sessionOrg)) return bySlug(sessionOrg);
  return orgs[0] ?? null;
}

export function hasFixedOrganization(season: Rec, eligibility: Rec | null): boolean {
  const fixed = txt(eligibility?.fixedOrganization);
  return fixed !== "" && arr(season.organizations).some((o) => isRec(o) && txt(o.slug) === fixed);
}

export function showsFlexyCard(season: Rec): boolean {
  return !(isGfV2(season) && season.isFlexyActive === false && season.gfV2?.groupFlexy?.enabled !== true);
}

export interface SeasonBlocks {
  waiting: boolean;
  grade: boolean;
  howTo: boolean;
  notEligible: boolean;
  /** The agreement panel, letters, package and "Your place" blocks. */
  place: boolean;
}

export function seasonBlocks(season: Rec, participation: Rec | null, eligibility: Rec | null, country: string | null, subdivision: string | null, now: number): SeasonBlocks {
  const grade = isGradeBlocked(eligibility);
  const waiting = !grade && waitingEntry(eligibility) !== null;
  const notEligible =
    !participation && canJoinWaitingList(eligibility) &&
    registrationWindow(season, "individual", country, now, eligibility, subdivision).reason === "not-eligible";
  return { waiting, grade, howTo: !waiting && !grade && !participation, notEligible, place: !waiting && !grade && !notEligible };
}

export function placePackageName(participation: Rec): string {
  const own = participation.gfState?.package;
  if ((typeof own === "string" ? own : participation.gfPackage) === "flexy") return "Flexy";
  return txt(participation.program?.name) || "Your programme";
}
