// The student's light or dark appearance: the core's settings record, the system's scheme, and
// the effective appearance every window follows.

import { computed, reactive, watchEffect } from "vue";
import { call, listen, reportError } from "../client/call";
import { getHost, inShell, type Theme } from "../shell/host";

export type AppearanceChoice = "system" | "light" | "dark";

export interface SettingsRecord {
  appearance: AppearanceChoice;
  notifications: boolean;
  promotionalAccounts: string[] | null;
}

export const looks = reactive({
  settingsView: { appearance: "system", notifications: true, promotionalAccounts: null } as SettingsRecord,
  systemAppearance: "light" as Theme,
});

export const effectiveAppearance = computed<Theme>(() => {
  const a = looks.settingsView.appearance;
  return a === "light" || a === "dark" ? a : looks.systemAppearance;
});

function takeSettings(value: unknown): void {
  if (typeof value !== "object" || value === null) return;
  const v = value as Partial<SettingsRecord>;
  looks.settingsView = {
    appearance: v.appearance === "light" || v.appearance === "dark" ? v.appearance : "system",
    notifications: typeof v.notifications === "boolean" ? v.notifications : true,
    promotionalAccounts: Array.isArray(v.promotionalAccounts)
      ? v.promotionalAccounts.filter((a): a is string => typeof a === "string")
      : null,
  };
}

function preferredScheme(): Theme {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  } catch {
    return "light";
  }
}

/** Reads the system appearance again. */
export function readSystemAppearance(): void {
  if (!inShell()) {
    looks.systemAppearance = preferredScheme();
    return;
  }
  try {
    const t = getHost().theme();
    if (t === "dark" || t === "light") looks.systemAppearance = t;
  } catch (failure) {
    void reportError("settings.theme", failure);
  }
}

let initialised = false;

/** Once per page: keep the colour scheme in step and follow the system and the settings. */
export async function initAppearance(root: HTMLElement = document.documentElement): Promise<void> {
  if (initialised) return;
  initialised = true;
  watchEffect(() => {
    root.style.colorScheme = effectiveAppearance.value;
  });
  readSystemAppearance();
  if (!inShell()) {
    try {
      window
        .matchMedia("(prefers-color-scheme: dark)")
        .addEventListener("change", () => readSystemAppearance());
    } catch {
      /* no preference to follow */
    }
    return;
  }
  try {
    takeSettings(await call("settings_get"));
  } catch (failure) {
    void reportError("settings.get", failure);
  }
  try {
    getHost().onThemeChanged((t) => {
      if (t === "dark" || t === "light") looks.systemAppearance = t;
    });
  } catch (failure) {
    void reportError("settings.theme-listen", failure);
  }
  try {
    await listen("settings:changed", (e) => {
      if (e.payload !== null && e.payload !== undefined) takeSettings(e.payload);
      readSystemAppearance();
    });
  } catch (failure) {
    void reportError("settings.listen", failure);
  }
}

export async function setAppearance(appearance: AppearanceChoice): Promise<void> {
  takeSettings(await call("settings_set_appearance", { appearance }));
  readSystemAppearance();
}

export async function setNotifications(enabled: boolean): Promise<void> {
  takeSettings(await call("settings_set_notifications", { enabled }));
}

export async function setPromotionalNotifications(enabled: boolean, account: string): Promise<void> {
  takeSettings(await call("settings_set_promotional_notifications", { enabled, account }));
}

/** For tests: the state of a fresh page. */
export function resetAppearance(): void {
  initialised = false;
  looks.settingsView = { appearance: "system", notifications: true, promotionalAccounts: null };
  looks.systemAppearance = "light";
}
