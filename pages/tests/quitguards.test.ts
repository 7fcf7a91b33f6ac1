import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import QuitGuard from "../src/app/QuitGuard.vue";
import OgcQuitGuard from "../src/app/OgcQuitGuard.vue";
import RecordingQuitGuard from "../src/app/RecordingQuitGuard.vue";
import { uploadTotals, recorderSnapshot, installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { seams } from "../src/app/seams";
import { percentSent, quitRound, uploadingFiles } from "../src/app/quitText";

let shell: FakeShell;
const lines: { action: string; applicationId: string | null; details: Record<string, unknown> }[] = [];
const original = seams.sendExamLine;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  document.body.innerHTML = "";
  lines.length = 0;
  seams.sendExamLine = async (action, applicationId, details) => {
    lines.push({ action, applicationId, details });
  };
  shell = installFakeShell({
    label: "exam",
    handlers: {
      recording_progress: uploadTotals(10, 4),
      recording_state: recorderSnapshot({
        running: true, recordStarted: true, applicationId: "app1",
        slots: [{ state: { state: "recording" } }, { id: "cam-1", label: "Camera", state: { state: "idle" } }],
      }),
      recording_finish: {},
      recording_quit_anyway: null,
      ogc_cancel_all_and_quit: null,
    },
  });
});
afterEach(() => {
  quitRound.end();
  seams.sendExamLine = original;
  vi.useRealTimers();
  removeFakeShell();
});

const dialogs = () => [...document.querySelectorAll("[role=alertdialog]")] as HTMLElement[];
const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;

describe("QuitGuard", () => {
  it("shows the progress, polls it, and sends the refusal line", async () => {
    vi.useFakeTimers();
    const w = mount(QuitGuard, { attachTo: document.body });
    await flushPromises();
    shell.emit("exam:close-requested", { quit: false });
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
    expect(dialogs()[0].textContent).toContain("6 of 10 parts left, at 40%.");
    expect(lines).toEqual([
      {
        action: "Exam quit refused",
        applicationId: "app1",
        details: { reason: "the student asked to close the exam window while a recording was still open", partsLeft: 6, recording: 1 },
      },
    ]);
    const polls = shell.callsOf("recording_progress").length;
    await vi.advanceTimersByTimeAsync(4000);
    expect(shell.callsOf("recording_progress").length).toBe(polls + 2);
    button("Keep sending")!.click();
    await flushPromises();
    expect(dialogs()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(4000);
    expect(shell.callsOf("recording_progress").length).toBe(polls + 2);
    w.unmount();
  });

  it.each([
    [10, 4, 40], [200, 199, 99], [12, 12, 100], [0, 0, 100],
  ])("%s parts with %s sent read as %s%%: 100 only once none is left", (total, uploaded, want) =>
    expect(percentSent({ total, uploaded })).toBe(want),
  );
  it("sends no line when nothing records", async () => {
    shell.handle("recording_state", recorderSnapshot());
    const w = mount(QuitGuard, { attachTo: document.body });
    await flushPromises();
    shell.emit("exam:close-requested", { quit: false });
    await flushPromises();
    expect(dialogs()).toHaveLength(1);
    expect(lines).toEqual([]);
    w.unmount();
  });

  it("a request from quitting the program only quits anyway", async () => {
    const w = mount(QuitGuard, { attachTo: document.body });
    await flushPromises();
    shell.emit("exam:close-requested", { quit: true });
    await flushPromises();
    button("Quit anyway")!.click();
    await flushPromises();
    expect(shell.callsOf("recording_quit_anyway")).toHaveLength(1);
    expect(shell.callsOf("recording_finish")).toHaveLength(0);
    expect(shell.callsOf("close_exam_window")).toHaveLength(0);
    expect(dialogs().map((d) => d.textContent)).toEqual([expect.stringContaining("Closing…")]);
    shell.emit("exam:close-requested", { quit: true }); // ignored while closing
    await flushPromises();
    expect(dialogs()).toHaveLength(1);
    w.unmount();
  });

  it("a close request finishes the recording as teardown and closes the window", async () => {
    let tries = 0;
    shell.handle("close_exam_window", () => ++tries >= 3);
    vi.useFakeTimers();
    const w = mount(QuitGuard, { attachTo: document.body });
    await vi.advanceTimersByTimeAsync(0);
    shell.emit("exam:close-requested", { quit: false });
    await vi.advanceTimersByTimeAsync(0);
    button("Quit anyway")!.click();
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.callsOf("recording_finish")[0].args).toEqual({ kind: "teardown" });
    expect(shell.callsOf("recording_quit_anyway")).toHaveLength(0);
    expect(tries).toBe(3);
    w.unmount();
  });

  it("after 50 tries it says the window would not close and offers to try again", async () => {
    shell.handle("close_exam_window", false);
    shell.handle("recording_state", recorderSnapshot({ running: true, slots: [{ state: { state: "draining" } }] }));
    vi.useFakeTimers();
    const w = mount(QuitGuard, { attachTo: document.body });
    await vi.advanceTimersByTimeAsync(0);
    shell.emit("exam:close-requested", { quit: false });
    await vi.advanceTimersByTimeAsync(0);
    button("Quit anyway")!.click();
    await vi.advanceTimersByTimeAsync(10_500);
    expect(shell.callsOf("close_exam_window")).toHaveLength(50);
    expect(shell.reports.map((r) => r.message)).toContain(
      "the exam window would not close: the engine still reports a stretch open",
    );
    expect(dialogs()[0].textContent).toContain(
      "Your recording has been stopped and is still sending. This window could not be closed; try again.",
    );
    expect(button("Try again")).toBeDefined();
    expect(button("Keep sending")).toBeUndefined();
    w.unmount();
  });

  it("a failed finish ends the tries early", async () => {
    shell.fail("recording_finish", "the engine is gone");
    shell.handle("close_exam_window", false);
    vi.useFakeTimers();
    const w = mount(QuitGuard, { attachTo: document.body });
    await vi.advanceTimersByTimeAsync(0);
    shell.emit("exam:close-requested", { quit: false });
    await vi.advanceTimersByTimeAsync(0);
    button("Quit anyway")!.click();
    await vi.advanceTimersByTimeAsync(10_500);
    expect(shell.callsOf("close_exam_window").length).toBeLessThan(3);
    expect(shell.reports.map((r) => r.message)).toContain("the recording did not finish: the engine is gone");
    expect(dialogs()[0].textContent).toContain("This window could not be closed. Try again, or keep sending.");
    w.unmount();
  });
});

// The recording's "quit anyway" held back by the core while a file still uploads: nothing is
// torn down, the upload question is answered in the exam window, and only then does the quit go on.
describe("a quit held for another question", () => {
  const held = { kind: "refused", code: "quit-held", retryable: false, message: "Corvantis has not quit: a file is still uploading." };
  const titles = () => dialogs().map((d) => d.querySelector("h2, [id$=title], .dlg-title")?.textContent ?? d.textContent);

  async function quitHeld(): Promise<void> {
    shell.fail("recording_quit_anyway", held);
    shell.emit("exam:close-requested", { quit: true });
    await flushPromises();
    button("Quit anyway")!.click();
    // The core asks about the uploads in this window before it answers.
    shell.emit("ogc:quit-requested", { names: ["essay.pdf"] });
    await flushPromises();
  }

  it("leaves the recording running and answers the upload question in the exam window", async () => {
    const w = mount({ components: { QuitGuard, OgcQuitGuard }, template: "<QuitGuard /><OgcQuitGuard />" }, { attachTo: document.body });
    await flushPromises();
    await quitHeld();
    expect(shell.callsOf("recording_quit_anyway")).toHaveLength(1);
    expect(shell.callsOf("recording_finish")).toHaveLength(0);
    expect(shell.callsOf("close_exam_window")).toHaveLength(0);
    expect(dialogs()).toHaveLength(1);
    expect(dialogs()[0].textContent).toContain("Quitting now cancels the upload of essay.pdf.");
    expect(dialogs()[0].textContent).not.toContain("Closing…");

    shell.handle("recording_quit_anyway", null);
    button("Quit anyway")!.click();
    await flushPromises();
    expect(shell.callsOf("ogc_cancel_all_and_quit")).toHaveLength(1);
    // On its way out the core asks about the recording again: answered already, so it goes on.
    shell.emit("exam:close-requested", { quit: true });
    await flushPromises();
    expect(shell.callsOf("recording_quit_anyway")).toHaveLength(2);
    expect(shell.callsOf("recording_finish")).toHaveLength(0);
    expect(dialogs().some((d) => d.textContent?.includes("Your exam recording is still sending"))).toBe(false);
    expect(dialogs().some((d) => d.textContent?.includes("Your recording is being closed."))).toBe(true);
    w.unmount();
  });

  it("keeping the upload ends the quit: the next quit asks about the recording again", async () => {
    const w = mount({ components: { QuitGuard, OgcQuitGuard }, template: "<QuitGuard /><OgcQuitGuard />" }, { attachTo: document.body });
    await flushPromises();
    await quitHeld();
    button("Keep uploading")!.click();
    await flushPromises();
    expect(dialogs()).toHaveLength(0);
    shell.emit("exam:close-requested", { quit: true });
    await flushPromises();
    expect(shell.callsOf("recording_quit_anyway")).toHaveLength(1);
    expect(titles()).toEqual([expect.stringContaining("Your exam recording is still sending")]);
    w.unmount();
  });

  it("an exit refused after the quit began leaves Closing… for the question", async () => {
    const w = mount({ components: { QuitGuard, OgcQuitGuard }, template: "<QuitGuard /><OgcQuitGuard />" }, { attachTo: document.body });
    await flushPromises();
    shell.emit("exam:close-requested", { quit: true });
    await flushPromises();
    button("Quit anyway")!.click();
    await flushPromises();
    expect(dialogs().map((d) => d.textContent)).toEqual([expect.stringContaining("Closing…")]);
    shell.emit("ogc:quit-requested", { names: ["essay.pdf"] });
    await flushPromises();
    expect(dialogs().map((d) => d.textContent)).toEqual([expect.stringContaining("Quitting now cancels the upload of essay.pdf.")]);
    w.unmount();
  });

  it("on the desk the recording's question is not asked twice either", async () => {
    shell.label = "main";
    const w = mount({ components: { RecordingQuitGuard, OgcQuitGuard }, template: "<RecordingQuitGuard /><OgcQuitGuard />" }, { attachTo: document.body });
    await flushPromises();
    shell.fail("recording_quit_anyway", held);
    shell.emit("recording:quit-requested", null, "main");
    await flushPromises();
    button("Quit anyway")!.click();
    shell.emit("ogc:quit-requested", { names: ["essay.pdf"] }, "main");
    await flushPromises();
    expect(dialogs().map((d) => d.textContent)).toEqual([expect.stringContaining("Quitting now cancels the upload of essay.pdf.")]);
    shell.handle("recording_quit_anyway", null);
    button("Quit anyway")!.click();
    await flushPromises();
    shell.emit("recording:quit-requested", null, "main");
    await flushPromises();
    expect(shell.callsOf("recording_quit_anyway")).toHaveLength(2);
    w.unmount();
  });
});

// On the desk both guards are mounted together, as App mounts them there.
describe("the desk's guards when a file is uploading", () => {
  const held = { kind: "refused", code: "quit-held", retryable: false, message: "Corvantis has not quit: a file is still uploading." };
  const desk = async () => {
    shell.label = "main";
    const field = document.createElement("input");
    document.body.appendChild(field);
    field.focus();
    const w = mount({ components: { RecordingQuitGuard, OgcQuitGuard }, template: "<OgcQuitGuard /><RecordingQuitGuard />" }, { attachTo: document.body });
    await flushPromises();
    shell.emit("recording:quit-requested", null, "main");
    await flushPromises();
    return w;
  };
  const texts = () => dialogs().map((d) => d.textContent ?? "");

  it("an upload that begins while the recording finishes leaves no Closing… over its question", async () => {
    const w = await desk();
    shell.hold("recording_quit_anyway"); // the core tears the recording down, then refuses the exit
    button("Quit anyway")!.click();
    await flushPromises();
    expect(texts()).toEqual([expect.stringContaining("Closing…")]);
    shell.emit("ogc:quit-requested", { names: ["essay.pdf"] }, "main");
    await flushPromises();
    expect(texts()).toEqual([expect.stringContaining("Quitting now cancels the upload of essay.pdf.")]);
    expect(document.activeElement).toBe(button("Keep uploading"));

    button("Quit anyway")!.click();
    await flushPromises();
    expect(shell.callsOf("ogc_cancel_all_and_quit")).toHaveLength(1);
    // Asked about the recording again on the way out: answered already, so it goes on.
    shell.emit("recording:quit-requested", null, "main");
    await flushPromises();
    expect(shell.callsOf("recording_quit_anyway")).toHaveLength(2);
    expect(texts().some((t) => t.includes("Your exam recording is still sending"))).toBe(false);
    shell.release("recording_quit_anyway");
    w.unmount();
  });

  it("with an upload already running the focus stays on its question", async () => {
    const w = await desk();
    shell.hold("recording_quit_anyway");
    shell.fail("recording_quit_anyway", held);
    button("Quit anyway")!.click();
    await flushPromises();
    // The core asks about the upload before it answers the recording's quit.
    shell.emit("ogc:quit-requested", { names: ["essay.pdf"] }, "main");
    await flushPromises();
    shell.release("recording_quit_anyway");
    await flushPromises();
    expect(texts()).toEqual([expect.stringContaining("Quitting now cancels the upload of essay.pdf.")]);
    expect(document.activeElement).toBe(button("Keep uploading"));
    dialogs()[0].parentElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await flushPromises();
    expect(dialogs()).toHaveLength(0);
    w.unmount();
  });
});

describe("the desk's quit dialogs", () => {
  it.each([
    [[], "your file"],
    [["a.pdf"], "a.pdf"],
    [["a.pdf", "b.png"], "a.pdf and b.png"],
    [["a.pdf", "b.png", "c.mp4"], "a.pdf and 2 other files"],
  ])("names %j as %s", (names, text) => expect(uploadingFiles(names)).toBe(text));

  it("OgcQuitGuard cancels the uploads and quits; a failure lets the student try again", async () => {
    shell.label = "main";
    const w = mount(OgcQuitGuard, { attachTo: document.body });
    await flushPromises();
    shell.emit("ogc:quit-requested", { names: ["a.pdf", "b.png", "c.mp4"] });
    await flushPromises();
    expect(dialogs()[0].textContent).toContain("Quitting now cancels the upload of a.pdf and 2 other files. You can choose it again later.");
    shell.fail("ogc_cancel_all_and_quit", "could not cancel");
    button("Quit anyway")!.click();
    await flushPromises();
    expect(shell.reports.map((r) => r.scope)).toContain("ogc.quitguard");
    expect(dialogs()).toHaveLength(0);
    shell.emit("ogc:quit-requested", { names: "not a list" });
    await flushPromises();
    expect(dialogs()[0].textContent).toContain("the upload of your file.");
    w.unmount();
  });

  it.each([
    [uploadTotals(5, 2), "3 of 5 parts left. If you quit now, the rest is sent the next time you open Corvantis — the parts are saved on this computer."],
    [uploadTotals(0, 0, true), "Part of an exam recording has not reached us yet. If you quit now, it is sent the next time you open Corvantis — it is saved on this computer."],
  ])("RecordingQuitGuard with %j", async (progress, sentence) => {
    shell.label = "main";
    shell.handle("recording_progress", progress);
    const w = mount(RecordingQuitGuard, { attachTo: document.body });
    await flushPromises();
    shell.emit("recording:quit-requested", null, "main");
    await flushPromises();
    expect(dialogs()[0].textContent).toContain(sentence);
    button("Quit anyway")!.click();
    await flushPromises();
    expect(shell.callsOf("recording_quit_anyway")).toHaveLength(1);
    expect(dialogs()[0].textContent).toContain("Finishing what can be finished and closing Corvantis.");
    w.unmount();
  });
});
