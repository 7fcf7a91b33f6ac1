// The olympiad brands the pages dress themselves in.

export { brandMarks } from "./brandMarks";

export interface Brand {
  slug: string;
  name: string;
}

export const brands: readonly Brand[] = [
  { slug: "fonmarra", name: "Fonmarra Olympiad" },
  { slug: "brevolt", name: "Brevolt Olympiad" },
  { slug: "caskene", name: "Caskene" },
  { slug: "dovrani", name: "Dovrani" },
  { slug: "estrelia", name: "Estrelia Science" },
  { slug: "svo", name: "Selvane" },
];

/** The brand's row; the first row for an unknown slug. */
export function brandById(slug: unknown): Brand {
  return brands.find((b) => b.slug === slug) ?? brands[0];
}

export function brandCurrency(slug: unknown): "USD" | "EUR" {
  return slug === "estrelia" ? "USD" : "EUR";
}
