// Which sign-in providers the account service offers on the desktop, shared by every set of
// provider buttons and kept in web storage for a day so that the buttons draw at once.

import { reactive } from "vue";
import { reportError } from "../../client/call";
import * as cmd from "../../client/commands";
import { isApiError } from "../../client/failure";
import { AUTH_PROVIDERS_KEY, readJson, writeJson } from "../../session/storage";
import type { Provider } from "./texts";

export const PROVIDER_CACHE_MS = 86_400_000;

export const signInProviders = reactive({
  known: false,
  apple: false,
  google: false,
  iphoneHint: false,
});

/** What the service offers when it has no list at all. */
export const DEFAULT_PROVIDERS = { password: true, apple: { desktop: false }, google: { desktop: true } };

/** The cached answer when the stored value is one and is between 0 and 24 hours old; else null. */
export function validProviderCache(stored: unknown, now: number): unknown | null {
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return null;
  const { at, providers } = stored as { at?: unknown; providers?: unknown };
  if (typeof at !== "number" || !Number.isFinite(at)) return null;
  if (providers === undefined || providers === null) return null;
  if (now < at || now - at > PROVIDER_CACHE_MS) return null;
  return providers;
}

function member(value: unknown, key: string): Record<string, unknown> | null {
  if (typeof value !== "object" || value === null) return null;
  const m = (value as Record<string, unknown>)[key];
  return typeof m === "object" && m !== null ? (m as Record<string, unknown>) : null;
}

/** The buttons an answer (or none) allows, given whether Google works in this client. */
export function offeredProviders(
  providers: unknown | null,
  googleWorks: boolean,
): { apple: boolean; google: boolean; iphoneHint: boolean } {
  if (providers === null || providers === undefined) return { apple: false, google: false, iphoneHint: false };
  const apple = member(providers, "apple")?.desktop === true;
  const google = member(providers, "google")?.desktop === true && googleWorks;
  const iphoneHint = member(providers, "apple")?.ios === true && !apple;
  return { apple, google, iphoneHint };
}

function apply(providers: unknown | null, googleWorks: boolean): void {
  Object.assign(signInProviders, { known: true, ...offeredProviders(providers, googleWorks) });
}

let googleWorks: Promise<boolean> | null = null;

/** Asked once per page; a failure counts as false and is kept. */
function googleAvailable(): Promise<boolean> {
  if (!googleWorks) {
    googleWorks = cmd.googleAvailable().then(
      (answer) => answer === true,
      () => false,
    );
  }
  return googleWorks;
}

let running: Promise<void> | null = null;

/** Reads the providers (one run at a time; a call during a run joins it). */
export function loadSignInProviders(): Promise<void> {
  if (!running) {
    running = load().finally(() => {
      running = null;
    });
  }
  return running;
}

async function load(): Promise<void> {
  const cached = validProviderCache(readJson(AUTH_PROVIDERS_KEY), Date.now());
  const google = await googleAvailable();
  if (cached !== null && !signInProviders.known) apply(cached, google);
  let result: unknown | null;
  try {
    result = await cmd.authProviders();
    writeJson(AUTH_PROVIDERS_KEY, { at: Date.now(), providers: result });
  } catch (failure) {
    void reportError("providers", failure);
    result = isApiError(failure) && failure.kind === "server" && failure.status === 404 ? DEFAULT_PROVIDERS : cached;
  }
  apply(result, google);
}

/** The service said the provider is not offered: forget the cache and hide its buttons. */
export function markProviderUnavailable(provider: Provider): void {
  try {
    window.localStorage.removeItem(AUTH_PROVIDERS_KEY);
  } catch {
    /* storage that cannot be reached changes nothing */
  }
  signInProviders[provider] = false;
}

export function isProviderUnavailable(failure: unknown, provider: Provider): boolean {
  if (!isApiError(failure)) return false;
  if (provider === "apple") return failure.code === "APPLE_NOT_AVAILABLE";
  return failure.kind === "server" && failure.status === 404;
}

/** For tests: the providers of a fresh page. */
export function resetSignInProviders(): void {
  Object.assign(signInProviders, { known: false, apple: false, google: false, iphoneHint: false });
  googleWorks = null;
  running = null;
}
