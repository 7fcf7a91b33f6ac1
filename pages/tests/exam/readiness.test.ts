import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, type mount } from "@vue/test-utils";
import Readiness from "../../src/screens/exam/Readiness.vue";
import { willTakeover, outboxListing, sessionStatus, clockOffset, pairStatusAnswer, cameraItem, environmentReport, examWindowAnswer, permissionItem, recorderSnapshot, installFakeShell, type FakeShell } from "../../src/shell/fake";
import { resetExamStore } from "../../src/screens/exam/store";
import { resetTelemetry } from "../../src/screens/exam/telemetry";
import { resetSetupMemory } from "../../src/screens/exam/readiness";
import { noticeKey, resetNotice } from "../../src/screens/exam/notice";
import { resetRecorderClient } from "../../src/screens/exam/recorder";
import { Portal, mountExamScreen } from "./portal";
import { router } from "../../src/router";

const A = "app42";
let shell: FakeShell;
let rec: Record<string, any>;

const slot = (id: string, state: Record<string, unknown>, over: Record<string, unknown> = {}) =>
  ({ id, label: id === "screen" ? "Your screen" : id === "cam-1" ? "This computer's camera" : "Phone camera", state, required: true, canSkip: true, ...over });

const mountSetup = () => mountExamScreen(Readiness, "readiness", { application: A, organization: "fonmarra" });
const lines = () => shell.callsOf("telemetry_enqueue").map((c) => c.args.row);
const card = (w: ReturnType<typeof mount>, id: string) => w.find(`[data-slot="${id}"]`);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  document.body.innerHTML = "";
  localStorage.clear();
  localStorage.setItem(noticeKey("u1"), "acked");
  resetExamStore();
  resetTelemetry();
  resetSetupMemory();
  resetNotice();
  resetRecorderClient();
  rec = {
    running: false, recordStarted: false, applicationId: A,
    slots: [slot("cam-1", { state: "idle" }, { deviceId: "c1", device: "Built-in" }), slot("screen", { state: "recording" }), slot("cam-2", { state: "idle" }, { deviceId: "c2", device: "USB cam" })],
  };
  shell = installFakeShell({
    label: "exam",
    handlers: {
      session: sessionStatus({ signedIn: true, svoUserId: "u1" }),
      arena_signature: "sig",
      exam_window: () => examWindowAnswer({ opensAt: Date.now() - 60_000, closesAt: Date.now() + 3_600_000, examEndsAt: Date.now() + 3_000_000 }),
      exam_draft_get: null, exam_outbox_pending: outboxListing(),
      exam_will_take: willTakeover({ prev: null, launchId: "L", windowGen: 1 }), exam_will_tick: null,
      telemetry_enqueue: null, telemetry_context: null,
      clock_offset_ms: clockOffset(0, false),
      recording_state: () => recorderSnapshot(rec),
      recording_prepare: () => recorderSnapshot(rec),
      recording_preview: null,
      recording_thumbnail: null,
      recording_environment: environmentReport(),
      recording_cameras: [cameraItem({ id: "c1", label: "Built-in" }), cameraItem({ id: "c2", label: "USB cam", kind: "usb" }), cameraItem({ id: "c3", label: "Spare", kind: "usb" })],
      recording_choose_camera: () => recorderSnapshot(rec),
      permissions_status: [permissionItem()],
      permissions_required_satisfied: true,
    },
  });
  const portal = new Portal(shell);
  portal.on("GET", `/api/exam/arena-v2/application/${A}`, {
    application: { paid: true, exam: { _id: "e1", session: { s: 1 } } },
    questions: [{ _id: "q1" }],
  });
});

afterEach(() => vi.restoreAllMocks());

describe("the set-up screen", () => {
  it("walks the sources in order: the screen, the phone camera, then this computer's camera", async () => {
    const w = await mountSetup();
    expect(shell.callsOf("recording_prepare")[0].args).toMatchObject({ applicationId: A, organization: "fonmarra" });
    expect(w.findAll("[data-slot]").map((c) => c.attributes("data-slot"))).toEqual(["screen", "cam-2", "cam-1"]);
    expect(card(w, "cam-1").text()).toContain("Connect or skip Phone camera first.");
    expect(w.text()).toContain("Step 2 of 3: connect Phone camera, or skip it.");
    const start = w.findAll("button").find((b) => b.text() === "Start recording")!;
    expect(start.attributes("disabled")).toBeDefined();
    await card(w, "cam-2").findAll("button").find((b) => b.text() === "Looks right")!.trigger("click");
    await flushPromises();
    expect(card(w, "cam-1").text()).not.toContain("first.");
    await card(w, "cam-1").findAll("button").find((b) => b.text() === "Looks right")!.trigger("click");
    await flushPromises();
    expect(start.attributes("disabled")).toBeUndefined();
    w.unmount();
  });

  it("a camera another source uses keeps the old choice and says why", async () => {
    const w = await mountSetup();
    await card(w, "cam-2").findAll("button").find((b) => b.text() === "Looks right")!.trigger("click");
    await flushPromises();
    const select = card(w, "cam-1").find("select");
    expect(select.findAll("option").map((o) => o.text())).toEqual(["Built-in", "USB cam — already used", "Spare"]);
    (select.element as HTMLSelectElement).value = "c2";
    await select.trigger("change");
    await flushPromises();
    expect(card(w, "cam-1").text()).toContain("This camera is already used for Phone camera. Choose another camera or skip this step.");
    expect(shell.callsOf("recording_choose_camera")).toHaveLength(0);
    (select.element as HTMLSelectElement).value = "c3";
    await select.trigger("change");
    await flushPromises();
    expect(shell.callsOf("recording_choose_camera")[0].args).toEqual({ slot: "cam-1", deviceId: "c3" });
    expect(lines().find((r) => r.action === "Recording readiness check")!.details.cameraChoice).toEqual({ slot: "cam-1", label: "This computer's camera", device: "Spare", deviceId: "c3" });
    w.unmount();
  });

  it("the camera list waits while the engine prepares, so that a choice lands in the preparation that stays", async () => {
    let finish!: () => void;
    shell.handle("recording_prepare", () => new Promise((resolve) => (finish = () => resolve(recorderSnapshot(rec)))));
    const w = await mountSetup();
    try {
      await card(w, "cam-2").findAll("button").find((b) => b.text() === "Looks right")!.trigger("click");
      await flushPromises();
      expect(card(w, "cam-1").find("select").attributes("disabled")).toBeDefined();
      finish();
      for (let i = 0; i < 5; i++) await flushPromises();
      expect(card(w, "cam-1").find("select").attributes("disabled")).toBeUndefined();
    } finally {
      w.unmount();
    }
  });

  it.each([
    ["wayland", true],
    ["x11", false],
  ])("on a %s desktop the advice on the system's share picker shows: %s", async (sessionType, shown) => {
    rec.slots = [slot("screen", { state: "idle" })];
    shell.handle("recording_environment", environmentReport({ sessionType }));
    const w = await mountSetup();
    expect(w.text().includes("Your system will ask you what to share.")).toBe(shown);
    w.unmount();
  });

  it("a Wayland desktop whose screen the core cannot record shows the screen's sentence, not the share picker's advice", async () => {
    const why = "Corvantis cannot record the screen of a Wayland desktop session. Sign out, choose an Xorg (X11) session on the sign-in screen, sign in again and reopen this exam.";
    rec.slots = [slot("screen", { state: "unavailable", message: why, settings: null })];
    shell.handle("recording_environment", environmentReport({ sessionType: "wayland" }));
    const w = await mountSetup();
    expect(card(w, "screen").text()).toContain(why);
    expect(card(w, "screen").findAll("button").some((b) => b.text() === "Open System Settings")).toBe(false);
    expect(w.text()).not.toContain("Your system will ask you what to share.");
    w.unmount();
  });

  it.each([
    [false, "does not offer the button again and writes the way out"],
    [true, "keeps the button and adds nothing"],
  ])("a camera refused by the system whose settings page opens: %s — %s", async (opens) => {
    rec.slots = [slot("screen", { state: "recording" }), slot("cam-1", { state: "unavailable", message: "Corvantis is not allowed to use your camera.", settings: "camera" })];
    shell.handle("recording_open_settings", opens);
    const w = await mountSetup();
    const button = () => card(w, "cam-1").findAll("button").find((b) => b.text() === "Open System Settings");
    const advice = "System Settings did not open. Open your system's settings yourself and go to Privacy, then Camera, and turn camera access on.";
    expect(button()).toBeDefined();
    expect(card(w, "cam-1").text()).not.toContain(advice);
    await button()!.trigger("click");
    await flushPromises();
    expect(shell.callsOf("recording_open_settings").map((c) => c.args)).toEqual([{ which: "camera" }]);
    expect(button() !== undefined).toBe(opens);
    expect(card(w, "cam-1").text().includes(advice)).toBe(!opens);
    w.unmount();
    if (!opens) {
      // The computer has no such page: the next set-up does not offer it at all.
      const again = await mountSetup();
      expect(card(again, "cam-1").findAll("button").some((b) => b.text() === "Open System Settings")).toBe(false);
      expect(card(again, "cam-1").text()).toContain(advice);
      again.unmount();
    }
  });

  it.each([
    ["camera", "permission"],
    [null, "readiness"],
  ])("a camera the system refuses at Start, settings page %s: the set-up goes to the %s screen", async (settings, route) => {
    const refusal = "Corvantis is not allowed to use your camera. This cannot be asked again from here — turn it on in System Settings, under Privacy & Security.";
    const screen = slot("screen", { state: "idle" }, { device: "Your whole screen", deviceId: "desktop" });
    rec.slots = [screen, slot("cam-1", { state: "idle" }, { deviceId: "c1", device: "Built-in" })];
    shell.handle("recording_start", () => {
      rec.slots = [{ ...screen, state: { state: "recording" } }, slot("cam-1", { state: "unavailable", message: refusal, settings }, { deviceId: "c1", device: "Built-in" })];
      rec.running = true;
      return recorderSnapshot(rec);
    });
    const w = await mountSetup();
    try {
      for (const id of ["screen", "cam-1"]) {
        await card(w, id).findAll("button").find((b) => b.text() === "Looks right")!.trigger("click");
        await flushPromises();
      }
      await w.findAll("button").find((b) => b.text() === "Start recording")!.trigger("click");
      for (let i = 0; i < 5; i++) await flushPromises();
      expect(router.currentRoute.value.name).toBe(route);
      if (settings === null) {
        // Nothing to open here: the card says what to do from the start, with no button that can only fail.
        expect(card(w, "cam-1").text()).toContain(refusal);
        expect(card(w, "cam-1").findAll("button").some((b) => b.text() === "Open System Settings")).toBe(false);
      }
    } finally {
      w.unmount();
    }
  });

  it("a phone that went away before Start does not start, and says so", async () => {
    rec.slots = [slot("screen", { state: "recording" }), slot("cam-2", { state: "paired", connected: true })];
    shell.handle("pair_status", pairStatusAnswer([{ slot: "cam-2", connected: false }]));
    shell.handle("recording_start", () => {
      throw "should not start";
    });
    const w = await mountSetup();
    rec.slots = [slot("screen", { state: "recording" }), slot("cam-2", { state: "paired", connected: false })];
    await w.findAll("button").find((b) => b.text() === "Start recording")!.trigger("click");
    for (let i = 0; i < 5; i++) await flushPromises();
    expect(shell.callsOf("recording_start")).toHaveLength(0);
    expect(card(w, "cam-2").text()).toContain("Your phone is no longer connected. Press New code and scan the new QR code with your phone.");
    expect(lines().find((r) => r.action === "Recording slot disconnected")!.details).toMatchObject({ slot: "cam-2", reason: "phone not connected at start" });
    w.unmount();
  });

  // Preparing again at Start would empty the engine's slots: the skipped camera would come back
  // as "This machine has no camera." and Start would lead nowhere.
  it("a camera skipped on a computer without one stays skipped, and one press of Start goes on to the rules once the screen records", async () => {
    const noCamera = { state: "unavailable", message: "This machine has no camera.", settings: null };
    rec.slots = [slot("screen", { state: "idle" }, { device: "Your whole screen", deviceId: "desktop" }), slot("cam-1", noCamera)];
    shell.handle("recording_prepare", () => {
      rec.slots = [slot("screen", { state: "idle" }, { device: "Your whole screen", deviceId: "desktop" }), slot("cam-1", noCamera)];
      return recorderSnapshot(rec);
    });
    shell.handle("recording_skip", () => {
      rec.slots = [rec.slots[0], slot("cam-1", { state: "skipped" })];
      return recorderSnapshot(rec);
    });
    shell.handle("recording_start", () => {
      rec.slots = [slot("screen", { state: "starting" }, { device: "Your whole screen", deviceId: "desktop" }), rec.slots[1]];
      rec.running = true;
      return recorderSnapshot(rec);
    });
    const w = await mountSetup();
    try {
      await card(w, "screen").findAll("button").find((b) => b.text() === "Looks right")!.trigger("click");
      await flushPromises();
      await card(w, "cam-1").findAll("button").find((b) => b.text() === "Skip it")!.trigger("click");
      await flushPromises();
      (document.querySelector(".dlg-confirm") as HTMLButtonElement).click();
      await flushPromises();
      const prepared = shell.callsOf("recording_prepare").length;
      await w.findAll("button").find((b) => b.text() === "Start recording")!.trigger("click");
      for (let i = 0; i < 5; i++) await flushPromises();
      expect(shell.callsOf("recording_prepare")).toHaveLength(prepared);
      expect(shell.callsOf("recording_start")).toHaveLength(1);
      expect(card(w, "cam-1").text()).not.toContain("This machine has no camera.");
      expect(router.currentRoute.value.name).toBe("readiness");
      rec.slots = [slot("screen", { state: "recording" }, { device: "Your whole screen", deviceId: "desktop" }), rec.slots[1]];
      rec.recordStarted = true;
      shell.emit("recording:state", recorderSnapshot(rec));
      for (let i = 0; i < 5; i++) await flushPromises();
      expect(router.currentRoute.value.name).toBe("terms");
    } finally {
      w.unmount();
    }
  });

  // Preparing again would empty the engine's slots: the phone's slot would lose its pairing, its
  // panel would ask for a new code, and the new code turns off the phone that records.
  it("a phone still connected at Start starts over the same preparation, and no new code is asked", async () => {
    rec.slots = [slot("screen", { state: "recording" }), slot("cam-2", { state: "paired", connected: true })];
    shell.handle("pair_status", pairStatusAnswer([{ slot: "cam-2", connected: true }]));
    shell.handle("pair_slot", () => {
      throw "should not ask for a new code";
    });
    shell.handle("recording_start", () => {
      rec.slots = [slot("screen", { state: "recording" }), slot("cam-2", { state: "paired", connected: true })];
      rec.running = true;
      rec.recordStarted = true;
      return recorderSnapshot(rec);
    });
    const w = await mountSetup();
    // Left mounted, a failed screen's timers would run into the tests after it.
    try {
      const prepared = shell.callsOf("recording_prepare").length;
      await w.findAll("button").find((b) => b.text() === "Start recording")!.trigger("click");
      for (let i = 0; i < 5; i++) await flushPromises();
      expect(shell.callsOf("recording_start")).toHaveLength(1);
      expect(shell.callsOf("recording_prepare")).toHaveLength(prepared);
      expect(shell.callsOf("pair_slot")).toHaveLength(0);
      expect(card(w, "cam-2").text()).toContain("Recording from your phone");
    } finally {
      w.unmount();
    }
  });
});

describe("the set-up screen's holds and the skip", () => {
  // The screen's one-second tick and its 20-second refresh run on faked timers and date.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(Date.parse("2026-12-15T10:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());
  const button = (w: ReturnType<typeof mount>, label: string) => w.findAll("button").find((b) => b.text() === label);
  const after = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 3; i++) await flushPromises();
  };
  const second = "Disconnect the second display to continue. This exam records one screen.";

  it("a second display holds preparing until the 20-second refresh finds one display", async () => {
    shell.handle("recording_environment", environmentReport({ displays: 2, displaysMeasured: true }));
    const w = await mountSetup();
    expect(shell.callsOf("recording_prepare")).toHaveLength(0);
    expect(w.find(".banner.bad").text()).toBe(second);
    expect(button(w, "Start recording")!.attributes("disabled")).toBeDefined();
    shell.handle("recording_environment", environmentReport({ displays: 1, displaysMeasured: true }));
    await after(19_000);
    expect(shell.callsOf("recording_prepare")).toHaveLength(0);
    await after(1_000);
    expect(shell.callsOf("recording_prepare")).toHaveLength(1);
    expect(w.text()).not.toContain(second);
    w.unmount();
  });

  it("31 minutes before the opening nothing is prepared; at 30:00 the sources are set up without a click", async () => {
    const opensAt = Date.now() + 31 * 60_000;
    rec.slots = [];
    shell.handle("exam_window", () => examWindowAnswer({ opensAt, closesAt: opensAt + 3_600_000, examEndsAt: opensAt + 3_000_000, awaitingOpen: true, canStart: false, canWrite: false }));
    const w = await mountSetup();
    try {
      expect(shell.callsOf("recording_prepare")).toHaveLength(0);
      expect(w.text()).toContain("Your sources are set up thirty minutes before the exam opens.");
      expect(w.text()).toContain("This exam has not opened yet. Your cameras are set up thirty minutes before it does — nothing is recorded until then.");
      await after(59_000);
      expect(shell.callsOf("recording_prepare")).toHaveLength(0);
      await after(1_000);
      expect(Date.now()).toBe(opensAt - 30 * 60_000);
      expect(shell.callsOf("recording_prepare")).toHaveLength(1);
    } finally {
      w.unmount();
    }
  });

  it("two displays that were not measured hold nothing", async () => {
    shell.handle("recording_environment", environmentReport({ displays: 2, displaysMeasured: false }));
    const w = await mountSetup();
    expect(shell.callsOf("recording_prepare")).toHaveLength(1);
    expect(w.text()).not.toContain(second);
    w.unmount();
  });

  it("a source still starting 25 s after Start shows the stall and its Try again retries it", async () => {
    rec.slots = [slot("screen", { state: "recording" }), slot("cam-1", { state: "idle" }, { deviceId: "c1", device: "Built-in" })];
    shell.handle("recording_start", () => {
      rec.slots = [slot("screen", { state: "recording" }), slot("cam-1", { state: "starting" }, { deviceId: "c1", device: "Built-in" })];
      return recorderSnapshot(rec);
    });
    shell.handle("recording_retry", () => recorderSnapshot(rec));
    const w = await mountSetup();
    await button(w, "Looks right")!.trigger("click");
    await flushPromises();
    await button(w, "Start recording")!.trigger("click");
    for (let i = 0; i < 5; i++) await flushPromises();
    expect(shell.callsOf("recording_start")).toHaveLength(1);
    const stall = "This computer's camera has not started. What is already recording is still recording, and nothing is lost.";
    expect(w.text()).toContain("Waiting for the first frame — this takes a few seconds.");
    await after(25_000);
    expect(w.text()).not.toContain(stall);
    await after(1_000);
    expect(w.text()).toContain(stall);
    expect(button(w, "Back to my exams")).toBeDefined();
    await button(w, "Try again")!.trigger("click");
    for (let i = 0; i < 3; i++) await flushPromises();
    expect(shell.callsOf("recording_retry").map((c) => c.args)).toEqual([{ slot: "cam-1" }]);
    // Try again starts the stall clock again.
    expect(w.text()).not.toContain(stall);
    await after(26_000);
    expect(w.text()).toContain(stall);
    w.unmount();
  });

  it("Skip it asks first; Cancel skips nothing, confirming logs and skips the source", async () => {
    shell.handle("recording_skip", () => recorderSnapshot(rec));
    const w = await mountSetup();
    const dialogText = () => document.body.textContent ?? "";
    await card(w, "cam-2").findAll("button").find((b) => b.text() === "Skip it")!.trigger("click");
    await flushPromises();
    expect(dialogText()).toContain("Skip this source?");
    expect(dialogText()).toContain("“Phone camera” will not be recorded for this exam. This is logged. You can still connect it later.");
    (document.querySelector(".dlg-cancel") as HTMLButtonElement).click();
    await flushPromises();
    expect(shell.callsOf("recording_skip")).toHaveLength(0);
    expect(lines().some((r) => r.action === "Recording slot skipped")).toBe(false);
    await card(w, "cam-2").findAll("button").find((b) => b.text() === "Skip it")!.trigger("click");
    await flushPromises();
    (document.querySelector(".dlg-confirm") as HTMLButtonElement).click();
    await flushPromises();
    expect(shell.callsOf("recording_skip").map((c) => c.args)).toEqual([{ slot: "cam-2" }]);
    expect(lines().find((r) => r.action === "Recording slot skipped")!.details).toMatchObject({ slot: "cam-2", label: "Phone camera" });
    w.unmount();
  });
});
