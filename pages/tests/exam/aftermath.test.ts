import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import Aftermath from "../../src/screens/exam/Aftermath.vue";
import { resetAftermathFollow } from "../../src/screens/exam/aftermath";
import { finishRecord, installFakeShell, recorderSnapshot, uploadTotals, type FakeShell } from "../../src/shell/fake";
import { exam, resetExamStore } from "../../src/screens/exam/store";
import { outcomes } from "../../src/screens/exam/survey";
import { Portal, driveExamClock, mountExamScreen, restoreExamClock } from "./portal";

const A = "app123456";
const NOW = Date.parse("2026-12-15T11:00:00Z");
let shell: FakeShell;
// null: the command fails.
let progress: Record<string, unknown> | null = uploadTotals(10, 4);
let state = recorderSnapshot();

// Two sources while the upload is still going: the screen drains, the camera is closed already.
const sendingState = () => recorderSnapshot({
  applicationId: A,
  slots: [
    { id: "screen", label: "Your screen", state: { state: "draining" } },
    { id: "cam-1", label: "Camera", state: { state: "draining" }, finalize: finishRecord({ status: "completed" }) },
  ],
});
const settledState = (screen: Record<string, unknown>) => recorderSnapshot({
  applicationId: A,
  slots: [
    { id: "screen", label: "Your screen", state: { state: "draining" }, finalize: finishRecord(screen) },
    { id: "cam-1", label: "Camera", state: { state: "draining" }, finalize: finishRecord({ status: "completed" }) },
  ],
});

async function tick(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await flushPromises();
}

beforeEach(() => {
  driveExamClock({ wall: () => NOW, mono: () => 0 });
  localStorage.clear();
  document.body.innerHTML = "";
  progress = uploadTotals(10, 4);
  state = sendingState();
  shell = installFakeShell({
    label: "exam",
    handlers: {
      kiosk_exit: null,
      close_exam_window: true,
      recording_progress: () => {
        if (progress === null) throw "offline";
        return progress;
      },
      recording_state: () => state,
    },
  });
  new Portal(shell).on("GET", `/api/exam/arena-v2/poll/${A}/fetch`, { survey: { _id: "s1" } });
  resetAftermathFollow();
  resetExamStore();
  exam.applicationId = A;
  exam.aftermath = { answered: 3, total: 4, startedAt: "2026-12-15T10:00:00Z", recordedSlots: 2, skippedSlots: 1, truncatedSlots: 0, timeOver: false };
});

afterEach(() => {
  resetAftermathFollow();
  restoreExamClock();
});

describe("the recording outcome after the hand-in", () => {
  it("is stored once the upload settles, even when the student left the aftermath while it was sending", async () => {
    const w = await mountExamScreen(Aftermath, "aftermath", { application: A });
    expect(w.text()).toContain("Your recording is still being sent.");
    expect(w.text()).toContain("Sending · ");
    // The student opens the survey before the upload has finished.
    w.unmount();
    await tick(2000);
    expect(outcomes.get(A)).toBeNull();
    progress = uploadTotals(10, 10);
    state = settledState({ status: "completed", dropped: 3 });
    await tick(2000);
    expect(outcomes.get(A)).toEqual({ at: NOW, recorded: 1, skipped: 1, truncated: 1, unclosed: 0 });
    // Stored, and nothing shows it any more: the follow ends there.
    const polls = shell.callsOf("recording_progress").length;
    await tick(10_000);
    expect(shell.callsOf("recording_progress")).toHaveLength(polls);
  });

  it.each([
    ["closed cleanly", { status: "completed" }, { recorded: 2, truncated: 0, unclosed: 0 }, "2 uploaded, 1 skipped"],
    ["could not be closed", { status: "failed" }, { recorded: 1, truncated: 0, unclosed: 1 }, "One source not closed"],
  ])("is stored while the screen shows it when the screen source %s", async (_n, screen, want, row) => {
    const w = await mountExamScreen(Aftermath, "aftermath", { application: A });
    progress = uploadTotals(10, 10);
    state = settledState(screen);
    await tick(2000);
    expect(outcomes.get(A)).toEqual({ at: NOW, skipped: 1, ...want });
    expect(w.text()).toContain(row);
    // Stored once per showing: later polls do not write it again.
    localStorage.clear();
    await tick(4000);
    expect(outcomes.get(A)).toBeNull();
    w.unmount();
  });

  it("is looked at once more when the student closes the window between two polls", async () => {
    const w = await mountExamScreen(Aftermath, "aftermath", { application: A });
    progress = uploadTotals(10, 10);
    state = settledState({ status: "completed" });
    await w.findAll("button").find((b) => b.text() === "Back to my exams")!.trigger("click");
    await flushPromises();
    expect(outcomes.get(A)).toEqual({ at: NOW, recorded: 2, skipped: 1, truncated: 0, unclosed: 0 });
    expect(shell.callsOf("close_exam_window")).toHaveLength(1);
    w.unmount();
  });

  it("is not stored from a snapshot of another application", async () => {
    progress = uploadTotals(10, 10);
    state = recorderSnapshot({ applicationId: "other99", slots: [] });
    const w = await mountExamScreen(Aftermath, "aftermath", { application: A });
    w.unmount();
    await tick(2000);
    // With no slots of its own, the summary's counts stand.
    expect(outcomes.get(A)).toEqual({ at: NOW, recorded: 2, skipped: 1, truncated: 0, unclosed: 0 });
    expect(outcomes.get("other99")).toBeNull();
  });
});

describe("the upload card", () => {
  const everything = "Everything has been sent.";
  it.each([
    ["parts still to send", uploadTotals(10, 4), sendingState, ["40%", "6 of 10 parts still to send."], [everything]],
    ["every part sent, the recording still closing", uploadTotals(10, 10), sendingState,
      ["99%", " Everything has been sent. Your recording is being closed."], ["0%", "100%", "parts still to send"]],
    ["no part ever cut, the recording still closing", uploadTotals(0, 0), sendingState,
      ["99%", "Your recording is being closed."], ["0%", "100%"]],
    ["no totals read while a source drains", null, sendingState,
      ["keep this app open until the upload finishes."], [everything, "%", "parts still to send"]],
    ["everything settled", uploadTotals(10, 10), () => settledState({ status: "completed" }),
      ["Sending your recordings", "100%", everything], ["do not close this app", "99%"]],
  ])("%s", async (_n, totals, snapshot, shown, absent) => {
    progress = totals;
    state = snapshot();
    const w = await mountExamScreen(Aftermath, "aftermath", { application: A });
    await tick(0);
    const card = w.find(".card.upload");
    expect(card.exists()).toBe(true);
    for (const text of shown) expect(card.text()).toContain(text.trim());
    for (const text of absent) expect(card.text()).not.toContain(text);
    w.unmount();
  });
});
