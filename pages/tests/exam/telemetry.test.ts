import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { willTakeover, installFakeShell, type FakeShell } from "../../src/shell/fake";
import {
  LINE, clearWill, logLine, pageQueue, resetTelemetry, restoreWill, tabId, useWill, willTick,
} from "../../src/screens/exam/telemetry";
import { Portal, driveExamClock, flush, restoreExamClock } from "./portal";

let shell: FakeShell;
let portal: Portal;
let wall = 1_800_000_000_000;
const mono = 10_000;
const rows = () => shell.callsOf("telemetry_enqueue").map((c) => c.args.row);

beforeEach(() => {
  driveExamClock({ wall: () => wall, mono: () => mono });
  shell = installFakeShell({
    label: "exam",
    handlers: {
      arena_signature: "sig",
      telemetry_enqueue: null,
      telemetry_context: null,
      telemetry_claim: true,
      telemetry_flush: null,
      exam_will_tick: null,
      exam_will_clear: null,
      exam_will_take: willTakeover({ prev: null, launchId: "L1", windowGen: 1 }),
    },
  });
  portal = new Portal(shell);
  resetTelemetry();
});

afterEach(restoreExamClock);

describe("making a line", () => {
  it("stamps the tab, counts lines and never lets enqueuedAt go back", async () => {
    await logLine("a", "app", { x: 1 });
    await logLine("b", "app");
    wall -= 60_000;
    await logLine("c", "app");
    const [a, b, c] = rows();
    expect(tabId()).toMatch(/^[0-9a-f]{16}$/);
    expect(a).toMatchObject({ action: "a", application: "app", tabId: tabId(), seq: 1, enqueuedAt: wall + 60_000 });
    expect(a.details).toMatchObject({ x: 1, platform: "desktop", os: "linux", osVersion: "Linux", appVersion: "1.6.8+1", signature: "sig", seq: 1, tabId: tabId() });
    expect(a.details.userAgent).toBe("Corvantis/1.6.8+1 (linux Linux)");
    expect(b.enqueuedAt).toBe(a.enqueuedAt);
    expect(c.enqueuedAt).toBe(a.enqueuedAt);
    expect(c.details.clientAt).toBe(new Date(wall).toISOString());
  });

  it("a restored-page line carries only the platform and the OS of the device", async () => {
    await logLine(LINE.PAGE_RESTORED, "app", { gapSec: 3 });
    expect(Object.keys(rows()[0].details).sort()).toEqual(["clientAt", "gapSec", "mono", "os", "platform", "seq", "tabId"]);
  });
});

describe("the in-page queue", () => {
  beforeEach(() => shell.fail("telemetry_enqueue", "the exam log is not available on this computer"));

  it("holds on retryable failures, 5, 10, 20, 40, 60, 60 s apart, then sends in order", async () => {
    let up = false;
    portal.on("POST", "/api/utils/log/set", () => {
      if (!up) throw { kind: "offline", message: "down", retryable: true };
      return {};
    });
    await logLine("one", "app");
    await logLine("two", "app");
    await flush();
    const posts = () => portal.sent("POST", "/api/utils/log/set").length;
    expect(posts()).toBe(1);
    for (const gap of [5_000, 10_000, 20_000, 40_000, 60_000, 60_000]) {
      await vi.advanceTimersByTimeAsync(gap - 1);
      const before = posts();
      await vi.advanceTimersByTimeAsync(1);
      expect(posts()).toBe(before + 1);
    }
    up = true;
    await vi.advanceTimersByTimeAsync(60_000);
    const sent = portal.sent("POST", "/api/utils/log/set");
    expect(sent.slice(-2).map((r) => r.body.action)).toEqual(["one", "two"]);
    expect(sent.at(-2)!.body.details.attempt).toBe(8);
    expect(pageQueue.lines).toHaveLength(0);
  });

  // The records as the core writes them: a refused certificate, and a portal that sends its
  // requests elsewhere for a while (a maintenance page).
  it.each([
    ["whose connection was not trusted", { kind: "untrusted", message: "not trusted", retryable: false }],
    [
      "the portal sent on to another site",
      {
        kind: "client",
        message: "The service sent this request on to another address, and Corvantis did not follow it. Try again later.",
        retryable: true,
      },
    ],
  ])("keeps a line %s, and sends it once the way is clear", async (_what, record) => {
    let up = false;
    portal.on("POST", "/api/utils/log/set", () => {
      if (!up) throw record;
      return {};
    });
    await logLine("one", "app");
    await flush();
    expect(pageQueue.lines).toHaveLength(1);
    up = true;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(portal.sent("POST", "/api/utils/log/set").map((r) => r.body.action)).toEqual(["one", "one"]);
    expect(pageQueue.lines).toHaveLength(0);
  });

  it("drops a refused line and goes on", async () => {
    portal.on("POST", "/api/utils/log/set", (r: any) => {
      if (r.body.action === "bad") throw { kind: "server", message: "no", retryable: false, status: 400 };
      return {};
    });
    await logLine("bad", "app");
    await logLine("good", "app");
    await flush();
    expect(portal.requests.map((r) => r.body.action)).toEqual(["bad", "good"]);
    expect(pageQueue.lines).toHaveLength(0);
  });

  it("at 400 lines the oldest navigation line goes first, else the oldest line; drops are reported", async () => {
    portal.on("POST", "/api/utils/log/set", () => {
      throw { kind: "offline", message: "down", retryable: true };
    });
    await logLine("first", "app");
    await flush();
    for (let i = 0; i < 398; i++) await logLine(i === 5 ? "User navigated to question Number: 3" : `l${i}`, "app");
    await logLine("last", "app");
    expect(pageQueue.lines).toHaveLength(400);
    await logLine("over", "app");
    expect(pageQueue.lines.some((l) => l.row.action.startsWith("User navigated"))).toBe(false);
    await logLine("over2", "app");
    expect(pageQueue.lines[0].row.action).toBe("l0");
    expect(pageQueue.dropped).toBe(2);
    portal.on("POST", "/api/utils/log/set", {});
    await vi.advanceTimersByTimeAsync(5_000);
    expect(portal.requests.find((r) => r.body.action === "l0")!.body.details.outboxDropped).toBe(2);
  });
});

describe("wills", () => {
  const source = (app: string | null, phase = "active") => ({ applicationId: () => app, phase: () => phase, q: () => 2 });

  it.each([
    [{ launchId: "L0", windowGen: 1 }, "relaunch", false],
    [{ launchId: "L1", windowGen: 0 }, "reenter", false],
    [{ launchId: "L1", windowGen: 1 }, "webview-reload", true],
  ])("an earlier will %j tells of a %s", async (prev, navType, sameTab) => {
    shell.handle("exam_will_take", willTakeover({
      prev: { tabId: "t0", aliveAt: wall - 10_000, cleanExit: false, q: 3, phase: "active", seq: 9, ...prev },
      launchId: "L1", windowGen: 1,
    }));
    await restoreWill("app");
    await flush();
    expect(shell.callsOf("telemetry_context")[0].args).toEqual({ ctx: { applicationId: "app", tabId: tabId() } });
    const line = rows().find((r) => r.action === LINE.PAGE_RESTORED)!;
    expect(line.details).toMatchObject({ prevTabId: "t0", gapSec: 10, navType, sameTab, prevQ: 3, prevSeq: 9, prevCleanExit: false });
  });

  it("ticks every 5 s only after the restore and until the will is cleared", async () => {
    const w = useWill(source("app"));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(shell.callsOf("exam_will_tick")).toHaveLength(0);
    await w.restore("app");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(shell.callsOf("exam_will_tick").at(-1)!.args.will).toMatchObject({ applicationId: "app", tabId: tabId(), q: 2, phase: "active", hidden: false });
    clearWill("app");
    const ticks = shell.callsOf("exam_will_tick").length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shell.callsOf("exam_will_tick")).toHaveLength(ticks);
    w.stop();
  });

  it("a page asleep for two minutes says so when it wakes", async () => {
    const w = useWill(source("app"));
    await w.restore("app");
    willTick();
    wall += 120_000;
    willTick();
    await flush();
    const line = rows().find((r) => r.action === LINE.PAGE_RESTORED)!;
    expect(line.details).toMatchObject({ navType: "resume", sameTab: true, gapSec: 120, prevPhase: "active" });
    w.stop();
  });

  it("a core line offered to the page is claimed and sent with its hand-over", async () => {
    await restoreWill("app");
    shell.emit("telemetry:own-line", { ref: "r1", action: "Screenshot taken", application: "app", details: { n: 1 } });
    await flush();
    expect(shell.callsOf("telemetry_claim")[0].args).toEqual({ handoff: "r1" });
    expect(rows().find((r) => r.handoff === "r1")).toMatchObject({ action: "Screenshot taken", details: { n: 1 } });
  });
});
