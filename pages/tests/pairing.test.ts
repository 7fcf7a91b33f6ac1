import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import PairPanel from "../src/screens/exam/PairPanel.vue";
import JoinCam from "../src/screens/exam/JoinCam.vue";
import { shellKey } from "../src/looks/shellContext";
import { cameraGrant, installFakeShell, pairingCode, recorderSnapshot, removeFakeShell, slotStatus, uploadTotals, type FakeShell } from "../src/shell/fake";

const NOW = Date.UTC(2026, 9, 1, 12, 0, 0);
const iso = (ms: number) => new Date(ms).toISOString();
const code = pairingCode({ codeExpiresAt: iso(NOW + 30_000), expiresAt: iso(NOW + 600_000), codeAddress: "fonmarra.example/hop-in" });
const grant = cameraGrant({ grantExpiresAt: iso(NOW + 3_600_000) });
const provide = { [shellKey as symbol]: { platform: "linux", brand: "fonmarra", brandName: "Fonmarra", appearance: "light" } };

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.spyOn(console, "error").mockImplementation(() => {});
  document.body.innerHTML = "";
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("the pairing panel", () => {
  it("polls the status every 4 s until its slot is connected, then stops and says so", async () => {
    let connected = false;
    shell = installFakeShell({
      handlers: {
        pair_slot: code,
        pair_status: () => [slotStatus({ slot: "cam-2", connected, lastHeartbeatAt: iso(Date.now() - 1000) })],
      },
    });
    const panel = mount(PairPanel, { props: { slotId: "cam-2", applicationId: "app1", organization: "fonmarra", label: "Second camera" } });
    await flushPromises();
    expect(shell.callsOf("pair_slot")[0].args).toEqual({ slot: "cam-2", label: "Second camera", applicationId: "app1", organization: "fonmarra" });
    expect(panel.find("img").attributes("src")).toBe(code.qr);
    expect(panel.text()).toContain("ABCD 2345");
    expect(panel.text()).toContain("Expires in 0:30");
    expect(panel.text()).toContain("fonmarra.example/hop-in");

    await vi.advanceTimersByTimeAsync(8_000);
    expect(shell.callsOf("pair_status")).toHaveLength(2);
    expect(panel.emitted("connected")).toBeUndefined();
    connected = true;
    await vi.advanceTimersByTimeAsync(4_000);
    expect(panel.emitted("connected")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shell.callsOf("pair_status")).toHaveLength(3);
    expect(panel.text()).toContain("The typed code has expired — the QR still works");
    panel.unmount();
  });

  it("with a server offset, a heartbeat six minutes old is no connection", async () => {
    shell = installFakeShell({
      handlers: {
        pair_slot: code,
        pair_status: () => [slotStatus({ slot: "cam-2", connected: true, lastHeartbeatAt: iso(Date.now() - 360_000) })],
      },
    });
    const withOffset = mount(PairPanel, { props: { slotId: "cam-2", applicationId: "app1", organization: "fonmarra", serverOffsetMs: 0 } });
    await vi.advanceTimersByTimeAsync(8_000);
    expect(withOffset.emitted("connected")).toBeUndefined();
    expect(shell.callsOf("pair_status")[0].args.serverNowMs).toBe(NOW + 4_000);
    withOffset.unmount();
    const without = mount(PairPanel, { props: { slotId: "cam-2", applicationId: "app1", organization: "fonmarra" } });
    await vi.advanceTimersByTimeAsync(4_000);
    expect(without.emitted("connected")).toHaveLength(1);
    without.unmount();
  });
});

describe("the join-as-camera screen", () => {
  const snapshot = (state: Record<string, unknown>, more: Record<string, unknown> = {}) =>
    recorderSnapshot({ running: true, applicationId: "app1", slots: [{ id: "cam-2", label: "Second camera", state, ...more }] });

  it("claims the typed code, starts, and leaves", async () => {
    shell = installFakeShell({
      handlers: {
        joincam_grant: null,
        recording_state: recorderSnapshot(),
        joincam_claim: grant,
        joincam_start: snapshot({ state: "starting" }),
        joincam_leave: {},
      },
    });
    const screen = mount(JoinCam, { global: { provide } });
    await flushPromises();
    const button = () => screen.findAll("button").find((b) => /Join this exam|Joining/.test(b.text()))!;
    await screen.find("input").setValue("ab-cd 2345x");
    expect((screen.find("input").element as HTMLInputElement).value).toBe("ABCD2345");
    expect(button().attributes("disabled")).toBeUndefined();
    await button().trigger("click");
    await flushPromises();
    expect(shell.callsOf("joincam_claim")[0].args).toEqual({ humanCode: "ABCD2345", organization: "", disclosure: "rec-2026-10" });
    expect(shell.callsOf("joincam_start")).toHaveLength(1);
    expect(screen.text()).toContain("Second camera");

    shell.emit("recording:state", snapshot({ state: "recording" }));
    await flushPromises();
    expect(screen.text()).toContain("Recording. Leave this window open and the computer plugged in.");

    await screen.findAll("button").find((b) => b.text() === "Leave")!.trigger("click");
    await flushPromises();
    expect(shell.callsOf("joincam_leave")).toHaveLength(1);
    expect(screen.find("input").exists()).toBe(true);
    expect((screen.find("input").element as HTMLInputElement).value).toBe("");
    screen.unmount();
  });

  it("shows the core's sentence when the claim is refused", async () => {
    shell = installFakeShell({ handlers: { joincam_grant: null, recording_state: recorderSnapshot() } });
    shell.fail("joincam_claim", "That code has already been used or has expired. Ask for a new one on the other device.");
    const screen = mount(JoinCam, { global: { provide } });
    await flushPromises();
    await screen.find("input").setValue("ABCD2345");
    await screen.find("input").trigger("keydown.enter");
    await flushPromises();
    expect(screen.find("[role=alert]").text()).toBe("That code has already been used or has expired. Ask for a new one on the other device.");
    expect(shell.callsOf("joincam_start")).toHaveLength(0);
    screen.unmount();
  });

  it("after the exam's hand-in counts the upload up while it drains, then says it is saved", async () => {
    let totals = uploadTotals(10, 4);
    shell = installFakeShell({
      handlers: {
        joincam_grant: grant,
        recording_state: snapshot({ state: "draining" }),
        recording_progress: () => totals,
      },
    });
    const screen = mount(JoinCam, { global: { provide } });
    await flushPromises();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(screen.text()).toContain("Uploading your recording — do not close this app");
    expect(screen.text()).toContain("40%");
    expect(screen.text()).toContain("6 of 10 parts still to send.");
    totals = uploadTotals(10, 10);
    shell.emit("recording:state", snapshot({ state: "draining" }, { finalize: { status: "completed", bytes: 1, parts: 10, dropped: 0 } }));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(screen.text()).toContain("Your recording is saved.");
    screen.unmount();
  });
});
