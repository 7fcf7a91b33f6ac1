// Opening a study paper: one that needs the student's session goes to the viewer through the
// core, any other to the system browser.

import { openDocument, openExternal } from "../../client/commands";
import { saveNameOf, type materialRow } from "./model";

export type Material = NonNullable<ReturnType<typeof materialRow>>;

export async function openStudyMaterial(m: Material): Promise<void> {
  const title = m.label || "Study material";
  if (m.auth) await openDocument({ kind: "url", url: m.link }, title, saveNameOf(m.link, title));
  else await openExternal(m.link, "other");
}
