// The fake shell's recording answers hold to the records the core writes (tests/record/golden).
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { FakeShell } from "../src/shell/fake";
import {
  cameraGrant, cameraItem, environmentReport, pairingCode, finishRecord, recorderSnapshot, recordingAnswerProblems, recordingEventProblems,
  pairStatusAnswer, slotView, uploadTotals,
} from "../src/shell/recording-records";

const golden = resolve(__dirname, "..", "..", "tests", "record", "golden");
const read = (name: string) => JSON.parse(readFileSync(join(golden, name), "utf8"));

describe("the recording records of the fake shell", () => {
  it("take every golden file as what its command answers", () => {
    const commandOf: Record<string, string> = {
      "recorder_snapshot_empty.json": "recording_state",
      "recorder_snapshot_prepared.json": "recording_prepare",
      "upload_totals.json": "recording_progress",
      "camera_list.json": "recording_cameras",
      "environment.json": "recording_environment",
      "environment_wayland.json": "recording_environment",
      "pair_status.json": "pair_status",
      "recording_finish.json": "recording_finish",
      "camera_grant.json": "joincam_claim",
    };
    const parts = new Set(["slot_view_idle.json", "slot_view_full.json", "slot_states.json", "pairing_codes.json"]);
    for (const name of readdirSync(golden).filter((n) => n.endsWith(".json"))) {
      if (parts.has(name)) continue;
      expect(commandOf[name], `${name} has no command here`).toBeDefined();
      expect(recordingAnswerProblems(commandOf[name], read(name)), name).toEqual([]);
    }
    for (const code of read("pairing_codes.json")) expect(recordingAnswerProblems("pair_slot", code)).toEqual([]);
    const states = read("slot_states.json").map((state: unknown) => ({ ...read("slot_view_idle.json"), state }));
    expect(recordingEventProblems("recording:state", recorderSnapshot({ slots: [read("slot_view_full.json"), ...states] }))).toEqual([]);
  });

  it("builders give what the core writes, deciding what the core decides", () => {
    const snap = recorderSnapshot({ slots: [{ id: "screen", state: { state: "recording" }, finalize: finishRecord() }, { id: "cam-1", state: { state: "skipped" } }] });
    expect(recordingAnswerProblems("recording_state", snap)).toEqual([]);
    expect(snap.slots.map((s: any) => s.id)).toEqual(["cam-1", "screen"]);
    expect([snap.allSettled, snap.ready]).toEqual([true, true]);
    expect(recorderSnapshot({ slots: [{ state: { state: "skipped" } }] })).toMatchObject({ allSettled: true, ready: false });
    expect(uploadTotals(5, 5)).toEqual({ total: 5, uploaded: 5, pending: false, sweeping: false });
    for (const [command, answer] of [
      ["recording_progress", uploadTotals(4, 1, true)],
      ["recording_environment", environmentReport({ sessionType: "wayland" })],
      ["recording_cameras", [cameraItem(), cameraItem({ id: "v", virtual: true })]],
      ["pair_status", pairStatusAnswer([{ slot: "cam-2", connected: true, lastHeartbeatAt: "2026-03-07T12:00:00Z" }])],
      ["recording_finish", { screen: finishRecord(), "cam-1": finishRecord({ dropped: 2, message: "Two parts were lost." }) }],
      ["pair_slot", pairingCode({ codeAddress: "x.example/in" })],
      ["joincam_grant", cameraGrant({ slot: "cam-1" })],
      ["joincam_grant", null],
    ] as const) {
      expect(recordingAnswerProblems(command, answer), command).toEqual([]);
    }
  });

  it.each([
    ["a count where the core writes a flag", "recording_progress", { total: 0, uploaded: 0, pending: 0, sweeping: false }, "recording_progress.pending is number"],
    ["a key left out", "recording_progress", { total: 1, uploaded: 0, pending: true }, "recording_progress.sweeping is missing"],
    ["an empty object for a snapshot", "recording_verify", {}, "recording_verify.slots is missing"],
    ["null for a snapshot", "recording_start", null, "recording_start is null"],
    ["a grant with its secret", "joincam_claim", { ...cameraGrant(), grantSecret: "s" }, "joincam_claim.grantSecret is never written"],
    ["a code without its expiry", "pair_slot", { humanCode: "A", qr: "q", slot: "cam-1" }, "pair_slot.codeExpiresAt is missing"],
    ["a state the core has not", "recording_state", recorderSnapshot({ slots: [{ state: { state: "paused" } }] }), "recording_state.slots[0].state.state is \"paused\""],
    ["a state without its message", "recording_state", recorderSnapshot({ slots: [{ state: { state: "failed" } }] }), "recording_state.slots[0].state.message is missing"],
    ["a made-up slot key", "recording_state", recorderSnapshot({ slots: [slotView({ paused: true })] }), "recording_state.slots[0].paused is never written"],
    ["a flag where the core writes a name", "recording_environment", environmentReport({ vm: true }), "recording_environment.vm is boolean"],
    ["a finish record without its status", "recording_finish", { screen: { dropped: 0 } }, "recording_finish.screen.status is missing"],
    ["a slot's finish record without its counts", "recording_state", recorderSnapshot({ slots: [{ finalize: { status: "completed", dropped: 0 } }] }),
      "recording_state.slots[0].finalize.bytes is missing"],
    ["a slot status without its slot", "pair_status", [{ connected: true }], "pair_status[0].slot is missing"],
  ])("refuse %s", (_what, command, answer, problem) => {
    expect(recordingAnswerProblems(command, answer).join("; ")).toContain(problem);
  });

  it("are held by the fake when scripted, when a scripted function answers, and when emitted", async () => {
    const shell = new FakeShell();
    expect(() => shell.handle("recording_progress", { pending: 0 })).toThrow("recording_progress.total is missing");
    expect(() => shell.emit("recording:state", { slots: [] })).toThrow("recording:state.ready is missing");
    shell.handle("recording_state", () => recorderSnapshot({ running: true }));
    await expect(shell.invoke("recording_state", {})).resolves.toMatchObject({ running: true, diskLow: false });
    shell.handle("api", { anything: 1 });
    await expect(shell.invoke("api", {})).resolves.toEqual({ anything: 1 });
  });
});
