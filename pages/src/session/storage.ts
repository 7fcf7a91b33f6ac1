// Web storage of the pages: every read tolerates a missing, unparsable or wrongly shaped value
// as empty.

export const RECORDING_OUTCOMES_KEY = "corvantis.recording-outcomes.v1";
export const DELETION_NOTICES_KEY = "corvantis.deletion-notices.v1";
export const AUTH_PROVIDERS_KEY = "corvantis.authProviders.v1";

function store(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readJson(key: string): unknown {
  try {
    const raw = store()?.getItem(key);
    return raw === null || raw === undefined ? null : JSON.parse(raw);
  } catch {
    return null;
  }
}

/** An object value, or an empty object for anything else. */
export function readObject(key: string): Record<string, unknown> {
  const v = readJson(key);
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function writeJson(key: string, value: unknown): void {
  try {
    store()?.setItem(key, JSON.stringify(value));
  } catch {
    /* a full or refused storage loses only this remembrance */
  }
}
