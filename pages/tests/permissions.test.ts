import { describe, expect, it } from "vitest";
import {
  actionButton, allRequiredGranted, anyRequiredDenied, byHandSentence, itemGlyph, leaveTarget, readItems,
  showsRecordingGate, statePill, type PermissionItem,
} from "../src/screens/permissions/items";

const item = (id: string, state: string, required = true, action = "none"): PermissionItem =>
  readItems([{ id, state, required, action, title: id, why: "", sentence: "" }])[0];

describe("permission rows", () => {
  it.each([
    ["granted", "Allowed", "ok"],
    ["denied", "Not allowed", "bad"],
    ["undetermined", "Not asked yet", "none"],
    ["awaitingRelaunch", "Reopen to apply", "warn"],
    ["notApplicable", "Nothing to allow now", "none"],
  ])("state %s reads %s (%s)", (state, text, tone) => {
    expect(statePill(state)).toEqual({ text, tone });
  });

  it("reads unknown states and actions as unknown, drops rows without an id, and draws no pill or button for them", () => {
    const rows = readItems([{ id: "camera", state: "weird", action: "dance", required: "yes" }, { state: "granted" }, null, "x"]);
    expect(rows).toEqual([{ id: "camera", required: false, state: "unknown", action: "unknown", title: "", why: "", sentence: "" }]);
    expect(statePill(rows[0].state)).toBeNull();
    expect(actionButton(rows[0])).toBeNull();
    expect(readItems({ id: "camera" })).toEqual([]);
  });

  it.each([
    ["camera", "request", "Allow the camera", "Waiting for your answer…", false],
    ["screen", "request", "Allow screen recording", "Waiting for your answer…", false],
    ["notifications", "request", "Allow notifications", "Waiting for your answer…", false],
    ["screen", "openSettings", "Open System Settings", "Open System Settings", true],
    ["camera", "relaunch", "Quit and reopen", "Reopening…", false],
  ])("%s with %s offers %s", (id, action, label, busy, external) => {
    expect(actionButton({ id, action: action as PermissionItem["action"] })).toEqual({ label, busy, external });
  });

  it("has no button for none", () => {
    expect(actionButton({ id: "lockdown", action: "none" })).toBeNull();
  });

  it.each([
    ["camera", "camera"], ["screen", "screen"], ["lockdown", "lock"], ["notifications", "bell"], ["other", "bell"],
  ])("glyph of %s is %s", (id, glyph) => expect(itemGlyph(id)).toBe(glyph));

  it("names the privacy setting to open by hand", () => {
    expect(byHandSentence("screen")).toBe(
      "System Settings did not open. Open it yourself and go to Privacy & Security, then Screen & System Audio Recording, and turn on Corvantis.",
    );
    expect(byHandSentence("camera")).toBe(
      "System Settings did not open. Open it yourself and go to Privacy & Security, then Camera, and turn on Corvantis.",
    );
  });
});

describe("when the screen leaves", () => {
  it("looks only at required items", () => {
    expect(allRequiredGranted([item("camera", "granted"), item("notifications", "denied", false)])).toBe(true);
    expect(allRequiredGranted([item("camera", "granted"), item("screen", "awaitingRelaunch")])).toBe(false);
    expect(anyRequiredDenied([item("notifications", "denied", false)])).toBe(false);
    expect(anyRequiredDenied([item("screen", "denied")])).toBe(true);
  });

  it("shows the recording sentence while the camera or the screen is not granted", () => {
    expect(showsRecordingGate([item("camera", "granted"), item("screen", "granted"), item("lockdown", "notApplicable")])).toBe(false);
    expect(showsRecordingGate([item("camera", "granted"), item("screen", "undetermined")])).toBe(true);
  });

  it.each([
    [undefined, true, "boot"],
    ["", true, "boot"],
    ["/", true, "boot"],
    ["/restoring?x=1", true, "boot"],
    ["/exams", false, "boot"],
    ["/exams", true, "/exams"],
    [["/account"], true, "/account"],
  ])("back %j with a session view %s goes to %s", (back, hasView, target) => {
    expect(leaveTarget(back, hasView)).toBe(target);
  });
});
