// Settings of the build that the screens show or open (names, addresses, the site). A release build
// sets them through the environment of the pages' build (VITE_CORVANTIS_*); a development
// build gets the stand-ins below.

const env = import.meta.env as Record<string, string | undefined>;

export function setting(name: string, fallback: string): string {
  const v = env[name];
  return typeof v === "string" && v.trim() !== "" ? v.trim() : fallback;
}

export const buildSettings = {
  /** The organiser's legal name, in the registration's terms sentence. */
  organiserLegalName: setting("VITE_CORVANTIS_LEGAL_NAME", "Selvane"),
  /** Where a student writes to correct a name. */
  supportAddress: setting("VITE_CORVANTIS_SUPPORT_ADDRESS", "support@selvane.example"),
  /** The maker's public site; the terms and privacy pages live under it. */
  siteOrigin: setting("VITE_CORVANTIS_SITE", "https://www.selvane.example"),
  /** The sign-in service's web address: the supervisors' web panel. */
  webPanelAddress: setting("VITE_CORVANTIS_WEB_PANEL", "https://accounts.selvane.example"),
  /** Apple's private-relay mail domain. */
  appleRelayDomain: setting("VITE_CORVANTIS_APPLE_RELAY_DOMAIN", "privaterelay.appleid.com"),
};

export function sitePage(path: "/terms-of-use" | "/privacy-policy"): string {
  return buildSettings.siteOrigin.replace(/\/+$/, "") + path;
}
