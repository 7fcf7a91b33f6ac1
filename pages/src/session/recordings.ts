// Recordings seen from the session: the sweep of those an earlier run left, and whether an exam
// is under way.

import { call, reportError } from "../client/call";
import * as cmd from "../client/commands";
import { RECORDING_OUTCOMES_KEY, readObject } from "./storage";
import { nonBlank, obj } from "./read";

let drain: Promise<void> = Promise.resolve();

/** Sweeps recordings left by an earlier run, one sweep after the other. */
export function sweepAbandonedRecordings(): Promise<void> {
  drain = drain.then(async () => {
    try {
      const n = await call("recording_drain_abandoned");
      if (typeof n === "number" && n > 0) {
        void reportError("drain", `finalised ${n} abandoned stretch(es) from a previous run`);
      }
    } catch (failure) {
      void reportError("drain", failure);
    }
  });
  return drain;
}

const activeSlotStates = new Set(["starting", "recording", "draining"]);

export async function examInProgress(): Promise<boolean> {
  try {
    if ((await cmd.examWindowOpen()) === true) return true;
    const snap = await call("recording_state");
    const slots = Array.isArray(snap?.slots) ? snap.slots : [];
    return slots.some((s) => {
      const st = obj(s)?.state;
      const tag = typeof st === "string" ? st : obj(st)?.state;
      return typeof tag === "string" && activeSlotStates.has(tag);
    });
  } catch {
    return false;
  }
}

export async function heldApplicationIds(): Promise<string[]> {
  const ids = new Set(Object.keys(readObject(RECORDING_OUTCOMES_KEY)));
  try {
    const marker = obj(await cmd.surveyMarkerGet());
    const id = nonBlank(marker?.applicationId);
    if (id) ids.add(id);
  } catch (failure) {
    void reportError("deletion.survey", failure);
  }
  return [...ids];
}

/** For tests: a fresh page has no sweep under way. */
export function resetRecordingSweeps(): void {
  drain = Promise.resolve();
}
