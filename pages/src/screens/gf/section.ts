// What every Grand Final screen shares: the look attributes of its root element, the student's
// place in the world for the country rules, and the organisers' support address.

import { computed } from "vue";
import { reportError } from "../../client/call";
import { openExternal } from "../../client/commands";
import { effectiveAppearance } from "../../looks/appearance";
import { useShell } from "../../looks/shellContext";
import { sessionState } from "../../session/store";
import { gfErrorText } from "./grandfinal";
import { buildSettings } from "../../app/buildSettings";

export { safeWebAddress } from "./seasons";

/* eslint-disable @typescript-eslint/no-explicit-any */
export type Rec = Record<string, any>;

export const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
export const txt = (v: unknown): string => (typeof v === "string" ? v : "");
export const arr = (v: unknown): any[] => (Array.isArray(v) ? v : []);

/** The attributes of a Grand Final screen's root: the platform look, the appearance, the brand. */
export function useGfLook() {
  const shell = useShell();
  return computed(() => ({
    "data-platform": shell.platform,
    "data-appearance": effectiveAppearance.value,
    "data-brand": "gf",
  }));
}

export function supportAddress(): string {
  return buildSettings.supportAddress;
}

export function gradeContactLine(): string {
  return `If the grade on your account is wrong, please contact us at ${supportAddress()}.`;
}

/** The student's country name and subdivision code, as the country limits compare them. */
export function studentPlace(): { country: string | null; subdivision: string | null } {
  const profile: Rec = (sessionState.view?.profile as Rec | null | undefined) ?? {};
  const raw = profile.country;
  const country = txt(raw) || txt(isRec(raw) ? raw.name : null) || txt(sessionState.country?.name) || null;
  const sub = sessionState.subdivision;
  const subdivision = txt(sub?.code) || txt(isRec(profile.subdivision) ? profile.subdivision.code : null) || null;
  return { country, subdivision };
}

export function svoUserId(): string | null {
  return txt(sessionState.view?.svoUserId) || null;
}

/** Opens an outside address in the system browser; false (after logging) when it failed. */
export async function openOutside(url: string, scope: string): Promise<boolean> {
  try {
    await openExternal(url, "other");
    return true;
  } catch (failure) {
    void reportError(scope, failure);
    return false;
  }
}

/**
 * One change of a place: ignored while another runs (`busy`); on success `after` runs and the
 * season is read again; a failure is logged under `scope` and its sentence handed to `shown`.
 */
export async function runChange(
  busy: { value: boolean },
  scope: string,
  change: () => Promise<unknown>,
  after: () => void,
  reload: () => Promise<void>,
  shown: (sentence: string) => void,
): Promise<void> {
  if (busy.value) return;
  busy.value = true;
  try {
    await change();
    after();
    await reload();
  } catch (failure) {
    void reportError(scope, failure);
    shown(gfErrorText(failure));
  } finally {
    busy.value = false;
  }
}
