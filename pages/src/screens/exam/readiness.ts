// The set-up screen's rules that need no screen: which source is done, the step order, the
// waiting stage, and what the screen remembers for the life of the exam window's page.

import { isBroken, isBusy, slotKind, slotOrder, type SlotView } from "./recorder";
import { byHandSentence } from "../permissions/items";

export const setupMemory = {
  startedHere: null as string | null,
  /** The application whose recording this page prepared: a start goes on from that preparation. */
  preparedFor: null as string | null,
  recordingLineSent: null as string | null,
  confirmed: new Set<string>(),
  dismissedPhone: new Set<string>(),
  instructionsShown: new Set<string>(),
  /** Applications on which this computer could not share its screen (read by the aftermath). */
  screenUnshareable: new Set<string>(),
};

export function resetSetupMemory(): void {
  setupMemory.startedHere = null;
  setupMemory.preparedFor = null;
  setupMemory.recordingLineSent = null;
  setupMemory.confirmed.clear();
  setupMemory.dismissedPhone.clear();
  setupMemory.instructionsShown.clear();
  setupMemory.screenUnshareable.clear();
}

/** The way to the setting by hand, for a settings page this computer could not open. */
export function settingsByHand(which: string, platform: string): string {
  if (platform !== "linux") return byHandSentence(which);
  return which === "camera"
    ? "System Settings did not open. Open your system's settings yourself and go to Privacy, then Camera, and turn camera access on."
    : "System Settings did not open. Open your system's settings yourself and allow Corvantis to record the screen.";
}

export const confirmKey = (application: string, s: SlotView) => `${application}:${s.id}:${s.deviceId ?? s.device ?? ""}`;

export const isPhone = (s: SlotView) => s.state.state === "paired";

export function slotDone(application: string, s: SlotView): boolean {
  const st = s.state.state;
  if (st === "skipped" || st === "recording") return true;
  if (isPhone(s)) return s.state.connected === true;
  if (isBroken(s)) return false;
  return (s.device !== null || s.deviceId !== null) && setupMemory.confirmed.has(confirmKey(application, s));
}

export function currentStep(application: string, slots: SlotView[], ordering: boolean): SlotView | null {
  if (!ordering) return null;
  return slotOrder(slots).find((s) => !slotDone(application, s)) ?? null;
}

export function slotLocked(application: string, s: SlotView, step: SlotView | null, ordering: boolean): boolean {
  return ordering && step !== null && s.id !== step.id && !slotDone(application, s);
}

export type Stage = "finding" | "preparing" | "firstFrame";

export function stage(slots: SlotView[]): Stage {
  if (slots.length === 0) return "finding";
  if (slots.some((s) => s.state.state === "idle" || s.state.state === "preparing")) return "preparing";
  return "firstFrame";
}

export const STALL_MS = 25_000;

export function waitingText(st: Stage): string {
  if (st === "finding") return "Finding your cameras…";
  if (st === "preparing") return "Getting your sources ready…";
  return "Waiting for the first frame — this takes a few seconds.";
}

export function stallText(st: Stage, slots: SlotView[]): string {
  if (st === "finding") return "This computer has not answered with your cameras. Nothing is recording yet, and nothing is lost.";
  const busy = slots.filter(isBusy);
  if (slots.some((s) => s.state.state === "recording") && busy.length > 0) {
    return `${busy.map((s) => s.label).join(" and ")} ${busy.length > 1 ? "have" : "has"} not started. What is already recording is still recording, and nothing is lost.`;
  }
  return "Your sources have not started. Nothing is recording yet, and nothing is lost.";
}

export function brokenBanner(slots: SlotView[]): string | null {
  const broken = slots.filter(isBroken);
  if (broken.length === 0) return null;
  const several = broken.length > 1;
  const head = `${broken.map((s) => s.label).join(" and ")} ${several ? "are" : "is"}`;
  const n = slots.filter((s) => s.state.state === "recording").length;
  if (n > 0) {
    return `${head} not recording. ${n} ${n > 1 ? "sources are" : "source is"} still running, so you can begin without ${several ? "them" : "it"}.`;
  }
  return `${head} not recording, and nothing else is. This exam cannot be sat unrecorded — try again, or skip a source you do not need.`;
}

/** The external camera slots that may use the phone panel. */
export const isExternal = (s: SlotView) => slotKind(s.id) === "external";

/** The countdown card's value and unit. */
export function countdownParts(target: number, now: number, startable: boolean): { value: string; unit: string } {
  const left = target - now;
  if (left <= 0) return { value: "0:00", unit: startable ? "the window has closed" : "opening now" };
  const days = Math.floor(left / 86_400_000);
  if (days >= 1) {
    const one = days === 1;
    return {
      value: String(days),
      unit: startable ? (one ? "day left to hand in" : "days left to hand in") : one ? "day until the window opens" : "days until the window opens",
    };
  }
  const s = Math.floor(left / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return { value: `${h}:${String(m).padStart(2, "0")}`, unit: startable ? "hours left to hand in" : "hours until the window opens" };
  return { value: `${m}:${String(s % 60).padStart(2, "0")}`, unit: startable ? "until the window closes" : "until the window opens" };
}
