import { reactive } from "vue";
import { call } from "./call";
import type { VersionInfo } from "./commands";

export type Platform = "windows" | "macos" | "linux";

let asked: Promise<Platform> | null = null;

/** The desktop the page runs on, asked once per page; "macos" when the core cannot be asked. */
export function hostPlatform(): Promise<Platform> {
  if (!asked) {
    asked = call("host").then(
      (info) => {
        const p = info?.platform;
        return p === "windows" || p === "macos" || p === "linux" ? p : "macos";
      },
      () => "macos" as Platform,
    );
  }
  return asked;
}

/** What the core says about the product, once it has answered. */
export const product = reactive({ version: null as VersionInfo | null });

export async function loadVersionInfo(): Promise<VersionInfo | null> {
  try {
    product.version = await call("app_version");
  } catch {
    /* logged by call; the About screen shows what it has */
  }
  return product.version;
}

/** For tests: ask the core again. */
export function resetHostPlatform(): void {
  asked = null;
  product.version = null;
}
