// The permission items as the permissions screen draws them: reading the core's rows
// defensively, the state pill, the glyph, the action button and the way out once every
// required item is granted.

export type PermissionState = "granted" | "denied" | "undetermined" | "awaitingRelaunch" | "notApplicable" | "unknown";
export type PermissionAction = "request" | "openSettings" | "relaunch" | "none" | "unknown";

export interface PermissionItem {
  id: string;
  required: boolean;
  state: PermissionState;
  action: PermissionAction;
  title: string;
  why: string;
  sentence: string;
}

const states: readonly string[] = ["granted", "denied", "undetermined", "awaitingRelaunch", "notApplicable"];
const actions: readonly string[] = ["request", "openSettings", "relaunch", "none"];

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** One row of the core's answer; null when it has no id. */
export function readItem(value: unknown): PermissionItem | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const id = text(v.id);
  if (id === "") return null;
  return {
    id,
    required: v.required === true,
    state: (states.includes(v.state as string) ? v.state : "unknown") as PermissionState,
    action: (actions.includes(v.action as string) ? v.action : "unknown") as PermissionAction,
    title: text(v.title),
    why: text(v.why),
    sentence: text(v.sentence),
  };
}

/** The list of the core's answer, in its order, without unreadable rows. */
export function readItems(value: unknown): PermissionItem[] {
  if (!Array.isArray(value)) return [];
  return value.map(readItem).filter((i): i is PermissionItem => i !== null);
}

export type Tone = "ok" | "bad" | "warn" | "none";

const pills: Record<string, [string, Tone]> = {
  granted: ["Allowed", "ok"],
  denied: ["Not allowed", "bad"],
  undetermined: ["Not asked yet", "none"],
  awaitingRelaunch: ["Reopen to apply", "warn"],
  notApplicable: ["Nothing to allow now", "none"],
};

/** The state pill's text and tone; null for a state the pages do not know. */
export function statePill(state: string): { text: string; tone: Tone } | null {
  const p = pills[state];
  return p ? { text: p[0], tone: p[1] } : null;
}

export function itemGlyph(id: string): "camera" | "screen" | "lock" | "bell" {
  if (id === "camera" || id === "screen") return id;
  if (id === "lockdown") return "lock";
  return "bell";
}

export interface ActionButton {
  label: string;
  busy: string;
  external: boolean;
}

const requestLabels: Record<string, string> = {
  camera: "Allow the camera",
  screen: "Allow screen recording",
  notifications: "Allow notifications",
};

/** The card's button, or null when the item has nothing to do. */
export function actionButton(item: Pick<PermissionItem, "id" | "action">): ActionButton | null {
  switch (item.action) {
    case "request":
      return { label: requestLabels[item.id] ?? "Allow", busy: "Waiting for your answer…", external: false };
    case "openSettings":
      return { label: "Open System Settings", busy: "Open System Settings", external: true };
    case "relaunch":
      return { label: "Quit and reopen", busy: "Reopening…", external: false };
  }
  return null;
}

/** What the student reads when the system settings did not open. */
export function byHandSentence(id: string): string {
  const place = id === "screen" ? "Screen & System Audio Recording" : "Camera";
  return `System Settings did not open. Open it yourself and go to Privacy & Security, then ${place}, and turn on Corvantis.`;
}

export function allRequiredGranted(items: readonly PermissionItem[]): boolean {
  return items.filter((i) => i.required).every((i) => i.state === "granted");
}

export function anyRequiredDenied(items: readonly PermissionItem[]): boolean {
  return items.some((i) => i.required && i.state === "denied");
}

/** The recording notice's gate sentence is shown while the camera or the screen is not granted. */
export function showsRecordingGate(items: readonly PermissionItem[]): boolean {
  return items.some((i) => (i.id === "camera" || i.id === "screen") && i.state !== "granted");
}

/** Where leaving goes: "boot" runs the boot, else the route to navigate to. */
export function leaveTarget(back: unknown, hasSessionView: boolean): "boot" | string {
  const b = typeof back === "string" ? back : Array.isArray(back) && typeof back[0] === "string" ? back[0] : "";
  if (b === "" || b === "/" || b.startsWith("/restoring") || !hasSessionView) return "boot";
  return b;
}

export const POLL_MS = 5000;
