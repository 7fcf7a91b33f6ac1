// Settings of the build that the desk screens open or name; a release build sets them through
// the pages' build environment (VITE_CORVANTIS_*).

import { setting } from "../../app/buildSettings";

export const deskSettings = {
  /** Dovrani's own past-papers page. */
  dovraniPastPapers: setting("VITE_CORVANTIS_DOVRANI_PAST_PAPERS", "https://www.dovrani.example/past-papers"),
  /** The practice site's name in the practice note. */
  codeCombatName: setting("VITE_CORVANTIS_CODECOMBAT_NAME", "CodeCombat"),
};
