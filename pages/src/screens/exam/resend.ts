// When the answers that did not reach the portal are sent again while the exam runs: a while
// after a write failed, on a back-off that grows while the portal stays out of reach, and at
// once when the portal is heard from again. The decisions are pure; the store keeps the state,
// runs the rounds and sets the timer (on the exam window's timers, which tests drive).

import type { WriteState } from "./store/state";

/** Waits before the next round; the n-th entry after n rounds in a row failed, the last repeats. */
export const RESEND_DELAYS_MS = [2_000, 5_000, 10_000, 15_000] as const;

export const resendDelay = (failures: number): number =>
  RESEND_DELAYS_MS[Math.min(Math.max(0, failures), RESEND_DELAYS_MS.length - 1)];

export interface ResendState {
  /** Rounds in a row that ended on an answer the portal did not take. */
  failures: number;
  /** A round is sending. */
  running: boolean;
  /** The timer is set. */
  armed: boolean;
}

export const idleResend = (): ResendState => ({ failures: 0, running: false, armed: false });

export type ResendEvent =
  /** A write ended without reaching the portal: an answer waits on this computer. */
  | { kind: "failed" }
  /** The portal answered a request of this window: the link is back. */
  | { kind: "reachable" }
  /** The timer ran out. */
  | { kind: "due" }
  /** A round ended; `reached` is false when it stopped at an answer that did not get through. */
  | { kind: "roundEnded"; reached: boolean };

export interface ResendContext {
  /** Answers whose last write failed. */
  unsent: number;
  /** This window may send answers now (an exam loaded, writable, not displaced, not handed in). */
  allowed: boolean;
}

export interface ResendStep {
  state: ResendState;
  /** Start a round now. */
  start: boolean;
  /** Set the timer to this many ms (any earlier setting is replaced). */
  armMs: number | null;
  /** Clear the timer. */
  disarm: boolean;
}

const step = (state: ResendState, more: Partial<Omit<ResendStep, "state">> = {}): ResendStep => ({
  state, start: false, armMs: null, disarm: false, ...more,
});

export function resendStep(s: ResendState, e: ResendEvent, ctx: ResendContext): ResendStep {
  const running = e.kind === "roundEnded" ? false : s.running;
  // Nothing to send, or no right to: rest until a write fails again or the link comes back.
  if (ctx.unsent <= 0 || !ctx.allowed) {
    return step({ failures: ctx.unsent <= 0 ? 0 : s.failures, running, armed: false }, { disarm: s.armed });
  }
  switch (e.kind) {
    case "failed":
      if (s.running || s.armed) return step(s);
      return step({ ...s, armed: true }, { armMs: resendDelay(s.failures) });
    case "due":
      if (s.running) return step({ ...s, armed: false });
      return step({ ...s, running: true, armed: false }, { start: true });
    case "reachable":
      // The round that is sending finds out for itself; otherwise do not wait for the timer.
      if (s.running) return step(s);
      return step({ ...s, running: true, armed: false }, { start: true, disarm: s.armed });
    case "roundEnded": {
      // Answers still unsent after a round that got through failed while it ran: a fresh start.
      const failures = e.reached ? 0 : s.failures + 1;
      return step({ failures, running: false, armed: true }, { armMs: resendDelay(failures) });
    }
  }
}

/** The answers to send again, oldest given first (then by question id, for a stable order). */
export function resendQueue(writes: Record<string, WriteState>, givenAt: Record<string, number>): string[] {
  const order = (q: string) => givenAt[q] ?? Number.MAX_SAFE_INTEGER;
  return Object.keys(writes)
    .filter((q) => writes[q] === "failed")
    .sort((a, b) => order(a) - order(b) || (a < b ? -1 : a > b ? 1 : 0));
}
