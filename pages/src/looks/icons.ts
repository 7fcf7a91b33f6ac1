// The icon set: 37 names, each with one picture per platform, drawn in the current text colour
// on a 16 × 16 grid. The platforms share the shapes and differ in stroke, corners and, where
// their own icon families draw a thing differently, in the shape itself.

import type { Platform } from "../client/platform";

export const iconNames = [
  "exams", "results", "cert", "calendar", "book", "ann", "bell", "devices", "person", "info",
  "trophy", "camera", "screen", "qr", "plus", "down", "right", "left", "check", "x", "warn",
  "alert", "refresh", "ext", "clock", "lock", "card", "download", "max", "inbox", "folder",
  "wifi_off", "play", "search", "gear", "upload", "signout",
] as const;

export type IconName = (typeof iconNames)[number];

// Shapes on a 16 × 16 grid, as SVG elements without styling.
const shapes: Record<IconName, string> = {
  exams: "", // per platform below
  results: '<path d="M2.5 13.5h11"/><path d="M4.5 11V7.5M8 11V4.5M11.5 11V6"/>',
  cert: '<rect x="2" y="2.5" width="12" height="8.5" rx="1"/><path d="M5 5.5h6M5 8h3.5"/><path d="M10.5 10.5v4l1.25-1 1.25 1v-4"/>',
  calendar: '<rect x="2" y="3" width="12" height="11" rx="1.5"/><path d="M2 6.5h12M5.5 1.5v3M10.5 1.5v3"/>',
  book: '<path d="M2 3.5c2-1 4-1 6 .5 2-1.5 4-1.5 6-.5v9.5c-2-1-4-1-6 .5-2-1.5-4-1.5-6-.5z"/><path d="M8 4v9.5"/>',
  ann: '<path d="M2.5 6.5v3h2l5 3v-9l-5 3z"/><path d="M12 5.5c1 1.3 1 3.7 0 5"/>',
  bell: '<path d="M4 11.5V7a4 4 0 0 1 8 0v4.5l1 1H3z"/><path d="M6.5 14h3"/>',
  devices: '<rect x="1.5" y="3" width="9.5" height="7" rx="1"/><path d="M4 12.5h4.5"/><rect x="11.5" y="6" width="3" height="7" rx=".75"/>',
  person: '<circle cx="8" cy="5" r="2.75"/><path d="M2.5 14c.6-3 2.8-4.5 5.5-4.5s4.9 1.5 5.5 4.5"/>',
  info: '<circle cx="8" cy="8" r="6.25"/><path d="M8 7.25v4"/><circle cx="8" cy="4.9" r=".4"/>',
  trophy: '<path d="M4.5 2.5h7v3.5a3.5 3.5 0 0 1-7 0z"/><path d="M4.5 4H2.5a2 2 0 0 0 2 2.5M11.5 4h2a2 2 0 0 1-2 2.5"/><path d="M8 9.5v2.5M5.5 13.5h5"/>',
  camera: '<rect x="1.5" y="4" width="9.5" height="8" rx="1.25"/><path d="M11 7l3.5-2v6L11 9"/>',
  screen: '<rect x="1.5" y="2.5" width="13" height="8.5" rx="1"/><path d="M5.5 13.5h5M8 11v2.5"/>',
  qr: '<rect x="2" y="2" width="4.5" height="4.5"/><rect x="9.5" y="2" width="4.5" height="4.5"/><rect x="2" y="9.5" width="4.5" height="4.5"/><path d="M9.5 9.5h2v2M14 9.5v1M9.5 14h4.5v-2"/>',
  plus: '<path d="M8 3v10M3 8h10"/>',
  down: '<path d="M4 6l4 4 4-4"/>',
  right: '<path d="M6 4l4 4-4 4"/>',
  left: '<path d="M10 4L6 8l4 4"/>',
  check: '<path d="M3 8.5l3.25 3.25L13 5"/>',
  x: '<path d="M4 4l8 8M12 4l-8 8"/>',
  warn: '<path d="M8 2L1.75 13.5h12.5z"/><path d="M8 6.5v3.5"/><circle cx="8" cy="11.9" r=".4"/>',
  alert: '<circle cx="8" cy="8" r="6.25"/><path d="M8 4.75v4"/><circle cx="8" cy="11.1" r=".4"/>',
  refresh: '<path d="M13 8a5 5 0 1 1-1.5-3.55"/><path d="M12 1.75V4.5H9.25"/>',
  ext: '<path d="M9 2.5h4.5V7M13.5 2.5L7.5 8.5"/><path d="M11.5 9.5v3a1 1 0 0 1-1 1h-7a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1h3"/>',
  clock: '<circle cx="8" cy="8" r="6.25"/><path d="M8 4.5V8l2.5 1.5"/>',
  lock: '<rect x="3" y="7" width="10" height="7" rx="1.25"/><path d="M5 7V5a3 3 0 0 1 6 0v2"/>',
  card: '<rect x="1.5" y="3.5" width="13" height="9" rx="1.25"/><path d="M1.5 6.5h13M4 10h3"/>',
  download: '<path d="M8 2v8.5M4.5 7L8 10.5 11.5 7"/><path d="M2.5 13.5h11"/>',
  max: '<rect x="3" y="3" width="10" height="10" rx="1"/>',
  inbox: '<path d="M2 9.5l1.75-6h8.5L14 9.5v4H2z"/><path d="M2 9.5h3.5l1 1.5h3l1-1.5H14"/>',
  folder: '<path d="M1.75 4.25a1 1 0 0 1 1-1H6l1.5 1.5h5.75a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1H2.75a1 1 0 0 1-1-1z"/>',
  wifi_off: '<path d="M2 2l12 12"/><path d="M1.5 6a9 9 0 0 1 3-1.9M7 3.6A9 9 0 0 1 14.5 6M3.75 8.5a5.5 5.5 0 0 1 2.5-1.3M10 7.6a5.5 5.5 0 0 1 2.25.9M6 11a3 3 0 0 1 4 0"/><circle cx="8" cy="13.25" r=".5"/>',
  play: '<path d="M5 3v10l8-5z"/>',
  search: '<circle cx="7" cy="7" r="4.5"/><path d="M10.5 10.5L14 14"/>',
  gear: '<circle cx="8" cy="8" r="2.25"/><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4"/>',
  upload: '<path d="M8 10.5V2M4.5 5.5L8 2l3.5 3.5"/><path d="M2.5 13.5h11"/>',
  signout: '<path d="M6.5 2.5h-3a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h3"/><path d="M10 5l3 3-3 3M13 8H6"/>',
};

// The few things each platform's own icon family draws differently.
const variants: Partial<Record<IconName, Record<Platform, string>>> = {
  exams: {
    // a bulleted document
    windows: '<path d="M3.5 1.5h6l3 3v10h-9z"/><path d="M9.5 1.5v3h3"/><path d="M6 7.5h4M6 10h4M6 12.5h2.5"/><circle cx="4.9" cy="7.5" r=".35"/>',
    // a checked list
    macos: '<path d="M2 4l1.25 1.25L5.5 3M2 9l1.25 1.25L5.5 8"/><path d="M7.5 4.25h6.5M7.5 9.25h6.5M7.5 13.25h6.5"/><circle cx="3.5" cy="13.25" r=".6"/>',
    // a bulleted list
    linux: '<circle cx="3" cy="4" r="1"/><circle cx="3" cy="8" r="1"/><circle cx="3" cy="12" r="1"/><path d="M6 4h8M6 8h8M6 12h8"/>',
  },
  gear: {
    windows: '<circle cx="8" cy="8" r="2.25"/><path d="M6.75 1.75h2.5l.4 1.9 1.6.9 1.85-.6 1.25 2.15-1.45 1.3v1.8l1.45 1.3-1.25 2.15-1.85-.6-1.6.9-.4 1.9h-2.5l-.4-1.9-1.6-.9-1.85.6-1.25-2.15 1.45-1.3V7.15L1.65 5.85 2.9 3.7l1.85.6 1.6-.9z"/>',
    macos: shapes.gear,
    linux: '<circle cx="8" cy="8" r="2"/><circle cx="8" cy="8" r="5.25"/><path d="M8 1.25v1.5M8 13.25v1.5M1.25 8h1.5M13.25 8h1.5"/>',
  },
};

const styles: Record<Platform, string> = {
  windows: 'stroke-width="1.1" stroke-linecap="square" stroke-linejoin="miter"',
  macos: 'stroke-width="1.35" stroke-linecap="round" stroke-linejoin="round"',
  linux: 'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"',
};

const platforms: Platform[] = ["windows", "macos", "linux"];

/** The picture of a name for a platform as SVG markup, or null for an unknown name or platform. */
export function iconSvg(name: string, platform: string): string | null {
  if (!(iconNames as readonly string[]).includes(name)) return null;
  if (!(platforms as string[]).includes(platform)) return null;
  const n = name as IconName;
  const p = platform as Platform;
  const body = variants[n]?.[p] ?? shapes[n];
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" ${styles[p]} aria-hidden="true" focusable="false">${body}</svg>`;
}
