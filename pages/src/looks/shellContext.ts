// The shell context the App provides to every screen: platform, brand and appearance.

import { inject, type InjectionKey } from "vue";
import type { Platform } from "../client/platform";
import type { Theme } from "../shell/host";

export interface ShellContext {
  readonly platform: Platform;
  readonly brand: string;
  readonly brandName: string;
  readonly appearance: Theme;
}

export const shellKey: InjectionKey<ShellContext> = Symbol("shell");

export function useShell(): ShellContext {
  const ctx = inject(shellKey, null);
  if (!ctx) throw new Error("useShell() outside the app shell");
  return ctx;
}
