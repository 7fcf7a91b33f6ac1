// The data loader every list screen uses: one surface of data with its loading, ready, stale
// and failed states.

import { getCurrentScope, onScopeDispose, shallowReactive } from "vue";
import { reportError } from "./call";
import { isApiError } from "./failure";
import { errorText } from "../errors/errorText";

export type SurfaceState = "loading" | "ready" | "stale" | "failed";

export interface Surface<T> {
  state: SurfaceState;
  data: T | null;
  problem: string | null;
  errorKind: string | null;
  retryable: boolean;
  fetchedAt: number | null;
  reload: () => Promise<void>;
}

export interface SurfaceOptions {
  scope: string;
  pollMs?: number;
}

/** None, an empty list or an object without keys counts as empty. */
export function isEmptyData(data: unknown): boolean {
  if (data === null || data === undefined) return true;
  if (Array.isArray(data)) return data.length === 0;
  if (typeof data === "object") return Object.keys(data as object).length === 0;
  return false;
}

export function useSurface<T>(fetch: () => Promise<T>, options: SurfaceOptions): Surface<T> {
  let latest = 0;
  let running = 0;
  let gone = false;
  let timer: ReturnType<typeof setInterval> | null = null;

  const surface = shallowReactive<Surface<T>>({
    state: "loading",
    data: null,
    problem: null,
    errorKind: null,
    retryable: false,
    fetchedAt: null,
    reload: () => load(),
  });

  async function load(): Promise<void> {
    if (gone) return;
    const mine = ++latest;
    running++;
    if (surface.data === null) surface.state = "loading";
    try {
      const answer = await fetch();
      if (mine !== latest || gone) return;
      surface.data = answer;
      surface.fetchedAt = Date.now();
      surface.problem = null;
      surface.errorKind = null;
      surface.retryable = false;
      surface.state = "ready";
    } catch (failure) {
      if (mine !== latest || gone) return;
      void reportError(options.scope, failure);
      surface.problem = errorText(failure);
      surface.errorKind = isApiError(failure) ? String(failure.kind) : "client";
      surface.retryable = isApiError(failure) ? failure.retryable === true : false;
      surface.state = surface.data === null ? "failed" : "stale";
    } finally {
      running--;
    }
  }

  function stop(): void {
    gone = true;
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  void load();
  const pollMs = options.pollMs ?? 0;
  if (pollMs > 0) {
    timer = setInterval(() => {
      // A tick that finds a load still running lets it finish instead of piling up another.
      if (running === 0) void load();
    }, pollMs);
  }
  if (getCurrentScope()) onScopeDispose(stop);
  return surface;
}
