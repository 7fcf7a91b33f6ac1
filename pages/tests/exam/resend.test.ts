import { describe, expect, it } from "vitest";
import {
  idleResend, RESEND_DELAYS_MS, resendDelay, resendQueue, resendStep, type ResendEvent, type ResendState,
} from "../../src/screens/exam/resend";

const state = (over: Partial<ResendState> = {}): ResendState => ({ ...idleResend(), ...over });
const open = { unsent: 1, allowed: true };

describe("the resend decision", () => {
  it.each<[string, ResendState, ResendEvent, { unsent: number; allowed: boolean }, Partial<ReturnType<typeof resendStep>>]>([
    ["a first failure waits the first delay", state(), { kind: "failed" }, open,
      { start: false, armMs: 2_000, state: state({ armed: true }) }],
    ["a failure while the timer is set changes nothing", state({ armed: true, failures: 2 }), { kind: "failed" }, open,
      { start: false, armMs: null, state: state({ armed: true, failures: 2 }) }],
    ["a failure during a round leaves it to the round", state({ running: true }), { kind: "failed" }, open,
      { start: false, armMs: null }],
    ["the timer starts a round", state({ armed: true, failures: 1 }), { kind: "due" }, open,
      { start: true, state: state({ running: true, failures: 1 }) }],
    ["the timer during a round starts no second one", state({ running: true, armed: true }), { kind: "due" }, open,
      { start: false, state: state({ running: true }) }],
    ["the link coming back does not wait for the timer", state({ armed: true, failures: 3 }), { kind: "reachable" }, open,
      { start: true, disarm: true, state: state({ running: true, failures: 3 }) }],
    ["the link coming back during a round starts no second one", state({ running: true }), { kind: "reachable" }, open,
      { start: false }],
    ["a round stopped by an answer that did not get through backs off further", state({ running: true, failures: 1 }),
      { kind: "roundEnded", reached: false }, open, { start: false, armMs: 10_000, state: state({ armed: true, failures: 2 }) }],
    ["a round that got through, with answers failed meanwhile, starts over", state({ running: true, failures: 3 }),
      { kind: "roundEnded", reached: true }, open, { armMs: 2_000, state: state({ armed: true }) }],
    ["nothing left unsent: rest and forget the failures", state({ running: true, failures: 3 }),
      { kind: "roundEnded", reached: true }, { unsent: 0, allowed: true }, { start: false, armMs: null, state: state() }],
    ["not allowed to write (displaced, handed in, time over): the timer goes", state({ armed: true, failures: 1 }),
      { kind: "due" }, { unsent: 2, allowed: false }, { start: false, disarm: true, state: state({ failures: 1 }) }],
    ["the link back with nothing unsent starts nothing", state(), { kind: "reachable" }, { unsent: 0, allowed: true },
      { start: false, armMs: null }],
  ])("%s", (_what, s, e, ctx, want) => {
    expect(resendStep(s, e, ctx)).toMatchObject(want);
  });

  it("the back-off grows to its last delay and stays there", () => {
    expect([0, 1, 2, 3, 4, 50].map(resendDelay)).toEqual([2_000, 5_000, 10_000, 15_000, 15_000, 15_000]);
    expect(RESEND_DELAYS_MS.at(-1)).toBeLessThanOrEqual(15_000);
  });

  it("the queue holds only failed answers, oldest given first", () => {
    const writes = { q1: "failed", q2: "clean", q3: "failed", q4: "pending", q5: "failed", q6: "expired" } as const;
    expect(resendQueue({ ...writes }, { q1: 7, q3: 2, q5: 4 })).toEqual(["q3", "q5", "q1"]);
    expect(resendQueue({ b: "failed", a: "failed", c: "failed" }, { c: 1 })).toEqual(["c", "a", "b"]);
  });
});
