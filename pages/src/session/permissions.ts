// Whether the operating-system permissions an exam needs are granted, asked of the core at most
// once per 2000 ms and shared by concurrent callers.

import { call, reportError } from "../client/call";
import { inShell } from "../shell/host";

export const PERMISSION_ANSWER_MS = 2000;

let noneRequired = false;
let kept: { answer: boolean; at: number } | null = null;
let running: Promise<boolean> | null = null;
let generation = 0;

export function permissionsSatisfied(): Promise<boolean> {
  if (!inShell() || noneRequired) return Promise.resolve(true);
  if (kept && Date.now() - kept.at < PERMISSION_ANSWER_MS) return Promise.resolve(kept.answer);
  if (running) return running;
  const gen = generation;
  let check: Promise<boolean> | null = null;
  check = (async () => {
    let answer: boolean;
    try {
      const items = await call("permissions_status");
      const required = (Array.isArray(items) ? items : []).filter(
        (i) => typeof i === "object" && i !== null && i.required === true,
      );
      if (required.length === 0) noneRequired = true;
      answer = required.every((i) => i.state === "granted");
    } catch (failure) {
      void reportError("permissions", failure);
      answer = false;
    }
    if (gen === generation) kept = { answer, at: Date.now() };
    if (running === check) running = null;
    return answer;
  })();
  running = check;
  return check;
}

/** Drops the kept answer and any running check; a later check asks the core again. */
export function forgetPermissionCheck(): void {
  kept = null;
  running = null;
  generation++;
}

/** For tests: the state of a fresh page. */
export function resetPermissionCheck(): void {
  forgetPermissionCheck();
  noneRequired = false;
}
