// Whether an olympiad publishes a fair-exam policy: asked of its portal at most every ten
// minutes per brand within the page, one question per brand at a time.

import { api, reportError } from "../../client/call";

export const INTEGRITY_KEEP_MS = 600_000;
export const INTEGRITY_TIMEOUT_MS = 10_000;

const kept = new Map<string, { published: boolean; at: number }>();
const running = new Map<string, Promise<boolean>>();

function publishedIn(answer: unknown): boolean {
  const current = (answer as { current?: { version?: unknown } } | null)?.current;
  const version = current?.version;
  return typeof version === "number" && Number.isInteger(version) && version >= 1;
}

export function integrityPolicyPublished(brand: string): Promise<boolean> {
  if (brand === "" || brand === "svo") return Promise.resolve(false);
  const k = kept.get(brand);
  if (k && Date.now() - k.at < INTEGRITY_KEEP_MS) return Promise.resolve(k.published);
  const already = running.get(brand);
  if (already) return already;
  const check = (async () => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject("the fair-exam policy did not answer in time"), INTEGRITY_TIMEOUT_MS);
    });
    let published = false;
    try {
      published = publishedIn(await Promise.race([api("tenant", "GET", "/api/file/policy/v1/public/integrity"), late]));
    } catch (failure) {
      void reportError("about", failure);
    } finally {
      clearTimeout(timer);
    }
    kept.set(brand, { published, at: Date.now() });
    running.delete(brand);
    return published;
  })();
  running.set(brand, check);
  return check;
}

/** For tests: the state of a fresh page. */
export function resetIntegrityChecks(): void {
  kept.clear();
  running.clear();
}
