// The rows of the olympiad picker: the olympiads of the account, then every olympiad of the
// maker that the account could still join.

import { brandById, brandMarks } from "../../looks/brands";

export interface OlympiadRow {
  organization: string;
  brand: string | null;
  name: string | null;
  join: boolean;
}

export const joinableOlympiadList: readonly { slug: string; name: string }[] = [
  { slug: "fonmarra", name: "International Fonmarra Olympiad" },
  { slug: "dovrani", name: "Dovrani Language Competition" },
  { slug: "estrelia", name: "Estrelia Science Olympiad" },
  { slug: "brevolt", name: "Brevolt Olympiad" },
  { slug: "caskene", name: "Caskene Olympiad" },
];

function optText(v: unknown): string | null {
  return typeof v === "string" && v !== "" ? v : null;
}

/** The answer's entries (unreadable ones dropped) followed by the joinable olympiads it lacks. */
export function withJoinable(answer: unknown): OlympiadRow[] {
  const rows: OlympiadRow[] = [];
  for (const e of Array.isArray(answer) ? answer : []) {
    if (typeof e !== "object" || e === null) continue;
    const organization = optText((e as Record<string, unknown>).organization);
    if (!organization) continue;
    rows.push({
      organization,
      brand: optText((e as Record<string, unknown>).brand),
      name: optText((e as Record<string, unknown>).name),
      join: false,
    });
  }
  const have = new Set(rows.map((r) => r.organization));
  for (const o of joinableOlympiadList) {
    if (!have.has(o.slug)) rows.push({ organization: o.slug, brand: o.slug, name: o.name, join: true });
  }
  return rows;
}

/** The bold name of a row: its own, else the brand table's for its brand, else the maker's. */
export function rowName(row: OlympiadRow): string {
  return row.name ?? brandById(row.brand ?? "svo").name;
}

/** The mark of a brand, or the maker's for none. */
export function markOf(brand: string | null | undefined): string {
  return (brand && brandMarks[brand]) || brandMarks.svo;
}
