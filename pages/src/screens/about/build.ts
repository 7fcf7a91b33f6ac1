// The About screen's line for a build made for the local fake services: such a build reaches no
// real olympiad service, and a student or a maintainer must see that at a glance.
import type { VersionInfo } from "../../client/commands";

export interface Fact {
  label: string;
  value: string;
  caption: string | null;
}

export function buildFacts(version: Partial<VersionInfo> | null | undefined): Fact[] {
  const note = version?.buildNote;
  if (typeof note !== "string" || note.trim() === "") return [];
  return [{ label: "Build", value: "For the local fake services", caption: note }];
}
