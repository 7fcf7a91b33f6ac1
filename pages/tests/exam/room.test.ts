import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import ExamRoom from "../../src/screens/exam/ExamRoom.vue";
import { router } from "../../src/router";
import { willTakeover, clockOffset, outboxListing, finishRecord, environmentReport, examWindowAnswer, recorderSnapshot, installFakeShell, type FakeShell } from "../../src/shell/fake";
import { exam, resetExamStore, TYPING_PAUSE_MS } from "../../src/screens/exam/store";
import { resetTelemetry } from "../../src/screens/exam/telemetry";
import { Portal, driveExamClock, mountExamScreen, restoreExamClock } from "./portal";

const A = "app123456";
const P = "/api/exam/arena-v2";
const START = Date.parse("2026-12-15T10:00:00Z");
let shell: FakeShell;
let portal: Portal;
let endsAt = START + 3_000;

const record = () => ({
  application: { examStart: "2026-12-15T09:00:00Z", paid: true, exam: { _id: "e1", session: { s: 1 }, examTime: 60 } },
  questions: [{ _id: "q1", questionNo: 1, answer: "B", answerType: "A" }],
  timing: { serverNow: new Date(Date.now()).toISOString() },
});
const lines = () => shell.callsOf("telemetry_enqueue").map((c) => c.args.row.action);

const unreachable = () => ({ kind: "unreachable", message: "The service could not be reached.", retryable: true });

// A link the test drops and restores: while it is down the room's look at the portal fails,
// as does every answer that calls `check` first.
function dropLink(down: boolean) {
  const link = {
    down,
    check() {
      if (link.down) throw unreachable();
    },
  };
  portal.on("GET", `${P}/exam/${A}/count-online`, () => {
    link.check();
    return { onlineCount: 3, timing: { serverNow: new Date(Date.now()).toISOString() } };
  });
  return link;
}

// The student ends the exam and confirms.
async function pressEndExam(w: Awaited<ReturnType<typeof mountRoom>>) {
  await w.findAll("button").find((b) => b.text() === "End exam")!.trigger("click");
  (document.querySelector(".dlg-confirm") as HTMLButtonElement).click();
}

async function mountRoom() {
  const w = await mountExamScreen(ExamRoom, "room", { application: A, organization: "fonmarra" });
  await vi.advanceTimersByTimeAsync(0);
  await flushPromises();
  return w;
}

beforeEach(async () => {
  driveExamClock({ wall: () => Date.now(), mono: () => Date.now() - START }, true);
  vi.setSystemTime(START);
  document.body.innerHTML = "";
  endsAt = START + 3_000;
  shell = installFakeShell({
    label: "exam",
    handlers: {
      arena_signature: "sig",
      exam_window: () => examWindowAnswer({ opensAt: START - 3_600_000, closesAt: START + 3_600_000, examEndsAt: endsAt }),
      exam_draft_get: null, exam_draft_clear: null, exam_draft_set: null,
      exam_outbox_pending: outboxListing(), exam_outbox_put: null, exam_outbox_clear: null, exam_outbox_clear_all: null,
      exam_will_take: willTakeover({ prev: null, launchId: "L", windowGen: 1 }), exam_will_tick: null, exam_will_clear: null,
      telemetry_enqueue: null, telemetry_context: null, telemetry_flush: null,
      clock_offset_ms: clockOffset(0, false),
      recording_state: recorderSnapshot({ running: true, recordStarted: true, applicationId: A, slots: [{ id: "screen", label: "Your screen", state: { state: "recording" } }] }),
      recording_environment: environmentReport({ sessionType: "x11" }),
      recording_verify: recorderSnapshot(),
      recording_finish: { screen: finishRecord() },
      kiosk_enter: null, kiosk_exit: null,
      close_exam_window: true,
    },
  });
  portal = new Portal(shell);
  portal.on("GET", `${P}/application/${A}`, () => record());
  portal.on("GET", `${P}/exam/${A}/count-online`, () => ({ onlineCount: 3, timing: { serverNow: new Date(Date.now()).toISOString() } }));
  portal.on("GET", "/api/utils/organization/organization-data", [{ slug: "fonmarra", domains: ["exam.example"] }]);
  portal.on("GET", `${P}/poll/${A}/fetch`, {});
  resetExamStore();
  resetTelemetry();
});

afterEach(restoreExamClock);

describe("the exam room", () => {
  it("locks the window when the paper is live and hands in by itself at zero once the portal agrees", async () => {
    portal.on("POST", `${P}/exam/${A}/submit`, { examResults: null });
    const w = await mountRoom();
    expect(shell.callsOf("kiosk_enter")).toHaveLength(1);
    expect(lines()).toContain("Exam lockdown started");
    expect(w.text()).toContain("0:03");
    await vi.advanceTimersByTimeAsync(3_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(1);
    expect(lines()).toEqual(expect.arrayContaining(["Time is up", "Exam time ended. Auto-submitting exam.", "User submitted the exam"]));
    expect(shell.callsOf("recording_finish")[0].args).toEqual({ kind: "hand-in" });
    expect(shell.callsOf("kiosk_exit").length).toBeGreaterThan(0);
    expect(router.currentRoute.value.name).toBe("aftermath");
    expect(exam.aftermath).toMatchObject({ answered: 1, total: 1, timeOver: true, recordedSlots: 1 });
    w.unmount();
  });

  it("does not hand in while the portal still counts time left", async () => {
    portal.on("POST", `${P}/exam/${A}/submit`, {});
    const w = await mountRoom();
    const serverAhead = false;
    portal.on("GET", `${P}/exam/${A}/count-online`, () => {
      // The portal's clock is behind: it still counts time left until told otherwise.
      const t = serverAhead ? Date.now() : Date.now() - 60_000;
      return { onlineCount: 3, timing: { serverNow: new Date(t).toISOString() } };
    });
    await vi.advanceTimersByTimeAsync(3_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(0);
    expect(shell.reports.some((r) => r.scope === "room.autosubmit")).toBe(true);
    w.unmount();
  });

  it("three failed automatic hand-ins, 30, 60 and 120 s apart, finish the recording and keep the problem banner", async () => {
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      throw { kind: "server", message: "The service is having trouble.", retryable: true, status: 503 };
    });
    const w = await mountRoom();
    const submits = () => portal.sent("POST", `${P}/exam/${A}/submit`).length;
    await vi.advanceTimersByTimeAsync(3_000);
    await flushPromises();
    expect(submits()).toBe(1);
    for (const gap of [30_000, 60_000, 120_000]) {
      await vi.advanceTimersByTimeAsync(gap - 1_000);
      const before = submits();
      await vi.advanceTimersByTimeAsync(1_000);
      await flushPromises();
      expect(submits()).toBe(before + 1);
    }
    expect(shell.callsOf("recording_finish").map((c) => c.args.kind)).toEqual(["hand-in"]);
    expect(w.text()).toContain("We could not hand your exam in. Every answer you saved is already with us.");
    expect(w.text()).toContain("Try ending the exam again");
    expect(router.currentRoute.value.name).toBe("room");
    w.unmount();
  });

  it("a hand-in the network stopped goes again by itself once the portal answers, its sentence kept meanwhile", async () => {
    endsAt = START + 3_600_000;
    const link = dropLink(false);
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      link.check();
      return { examResults: null };
    });
    const w = await mountRoom();
    const submits = () => portal.sent("POST", `${P}/exam/${A}/submit`).length;
    link.down = true;
    await pressEndExam(w);
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
    expect(submits()).toBe(1);
    const sentence = "We could not hand your exam in because the connection is down.";
    expect(w.text()).toContain(sentence);
    // While it stays down the portal is only asked whether it answers, on a growing wait (the
    // room's own look every 20 s among them).
    const looks = () => portal.sent("GET", `${P}/exam/${A}/count-online`).length;
    const before = looks();
    await vi.advanceTimersByTimeAsync(60_000);
    await flushPromises();
    expect(looks() - before).toBeGreaterThanOrEqual(6);
    expect(looks() - before).toBeLessThanOrEqual(10);
    expect(submits()).toBe(1);
    expect(w.text()).toContain(sentence);
    expect(router.currentRoute.value.name).toBe("room");

    link.down = false;
    await vi.advanceTimersByTimeAsync(15_000);
    await flushPromises();
    expect(submits()).toBe(2);
    expect(router.currentRoute.value.name).toBe("aftermath");
    expect(shell.callsOf("recording_finish").map((c) => c.args.kind)).toEqual(["hand-in"]);
    expect(lines()).toContain("User submitted the exam");
    w.unmount();
  });

  it("time running out while the link is down: the hand-in goes once it is back, the recording finished once, a press in between sends nothing more", async () => {
    // The link drops, then the portal answers the look but lets no hand-in through, then it
    // is back: the hand-in that goes then is held on the wire while the student presses.
    let link: "down" | "looks only" | "up" = "down";
    let release!: () => void;
    const held = new Promise<void>((go) => (release = go));
    portal.on("GET", `${P}/exam/${A}/count-online`, () => {
      if (link === "down") throw unreachable();
      return { onlineCount: 3, timing: { serverNow: new Date(Date.now()).toISOString() } };
    });
    portal.on("POST", `${P}/exam/${A}/submit`, async () => {
      if (link === "down") throw unreachable();
      if (link === "looks only") throw { kind: "timeout", message: "No answer came in time.", retryable: true };
      await held;
      return { examResults: null };
    });
    const w = await mountRoom();
    const submits = () => portal.sent("POST", `${P}/exam/${A}/submit`).length;
    const finishes = () => shell.callsOf("recording_finish").length;
    await vi.advanceTimersByTimeAsync(3_000);
    await flushPromises();
    expect(submits()).toBe(1);
    expect(w.text()).toContain("We could not hand your exam in because the connection is down.");
    // Down for five minutes: the three timed hand-ins go, then the recording is finished once.
    await vi.advanceTimersByTimeAsync(300_000);
    await flushPromises();
    expect(submits()).toBe(4);
    expect(finishes()).toBe(1);

    link = "looks only";
    await vi.advanceTimersByTimeAsync(120_000);
    await flushPromises();
    expect(submits() - 4).toBeGreaterThanOrEqual(1);
    expect(submits() - 4).toBeLessThanOrEqual(10);
    expect(finishes()).toBe(1);
    expect(router.currentRoute.value.name).toBe("room");

    link = "up";
    const before = submits();
    for (let i = 0; i < 20 && submits() === before; i++) await vi.advanceTimersByTimeAsync(1_000);
    expect(submits()).toBe(before + 1);
    await w.findAll("button").find((b) => b.text() === "End exam")?.trigger("click");
    (document.querySelector(".dlg-confirm") as HTMLButtonElement | null)?.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(submits()).toBe(before + 1);
    release();
    await vi.advanceTimersByTimeAsync(60_000);
    await flushPromises();
    expect(submits()).toBe(before + 1);
    expect(router.currentRoute.value.name).toBe("aftermath");
    expect(exam.aftermath).toMatchObject({ timeOver: true });
    expect(shell.callsOf("recording_finish").map((c) => c.args.kind)).toEqual(["hand-in", "hand-in"]);
    w.unmount();
  });

  it.each([
    ["no network", "offline"],
    ["the connection cut", "interrupted"],
    ["no answer in time", "timeout"],
    ["a certificate refused", "untrusted"],
  ])("a hand-in stopped by %s goes again once the portal answers", async (_, kind) => {
    endsAt = START + 3_600_000;
    let down = true;
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      if (down) throw { kind, message: "down", retryable: true };
      return { examResults: null };
    });
    const w = await mountRoom();
    await pressEndExam(w);
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
    down = false;
    await vi.advanceTimersByTimeAsync(5_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(2);
    expect(router.currentRoute.value.name).toBe("aftermath");
    w.unmount();
  });

  it("an answer the outage kept from the portal is sent, then the exam handed in, once the link is back", async () => {
    endsAt = START + 3_600_000;
    const link = dropLink(false);
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => (link.check(), {}));
    portal.on("POST", `${P}/exam/${A}/submit`, () => (link.check(), { examResults: null }));
    const w = await mountRoom();
    link.down = true;
    await w.findAll("button").find((b) => b.text().trim().startsWith("C"))?.trigger("click");
    await flushPromises();
    await pressEndExam(w);
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(0);
    expect(w.text()).toContain("because the connection is down");
    expect(w.text()).not.toContain("Every answer you saved is already with us");
    link.down = false;
    await vi.advanceTimersByTimeAsync(20_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).at(-1)?.body).toMatchObject({ questionId: "q1", answer: "C" });
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(1);
    expect(router.currentRoute.value.name).toBe("aftermath");
    w.unmount();
  });

  it.each([
    ["waits for the link", false],
    ["is on the wire", true],
  ])("the room left while a hand-in at the end of time %s tries nothing more", async (_, onWire) => {
    endsAt = START + 3_000;
    const link = dropLink(true);
    let cut!: () => void;
    portal.on("POST", `${P}/exam/${A}/submit`, async () => {
      if (onWire && portal.sent("POST", `${P}/exam/${A}/submit`).length === 1) await new Promise<void>((go) => (cut = go));
      link.check();
      return { examResults: null };
    });
    const w = await mountRoom();
    await vi.advanceTimersByTimeAsync(3_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(1);
    w.unmount();
    if (onWire) cut();
    await vi.advanceTimersByTimeAsync(0);
    link.down = false;
    const looks = portal.sent("GET", `${P}/exam/${A}/count-online`).length;
    await vi.advanceTimersByTimeAsync(600_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(1);
    expect(portal.sent("GET", `${P}/exam/${A}/count-online`)).toHaveLength(looks);
  });

  // Ended by the student or by the clock, the hand-in lands and its answer is lost; the student
  // then presses another key on the paper, which is frozen: the portal holds the hand-in, so an
  // answer given now could never count (it would be refused and hold up the hand-in for good).
  it.each([
    ["ended by the student", false],
    ["ended when time ran out", true],
  ])("a hand-in whose answer was lost, %s, is handed in when the room's own try is told it already is", async (_, timeUp) => {
    endsAt = timeUp ? START + 3_000 : START + 3_600_000;
    let landed = false;
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      if (landed) throw { kind: "server", message: "Exam already submitted", serverMessage: "Exam already submitted", retryable: false, status: 400 };
      landed = true;
      throw { kind: "interrupted", message: "The connection broke before the answer came.", retryable: true };
    });
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      if (landed) throw { kind: "server", message: "Exam already submitted", serverMessage: "Exam already submitted", retryable: false, status: 400 };
      return {};
    });
    const w = await mountRoom();
    if (timeUp) await vi.advanceTimersByTimeAsync(3_000);
    else await pressEndExam(w);
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
    expect(landed).toBe(true);
    expect(w.text()).toContain("We could not hand your exam in because the connection is down.");
    const key = w.findAll("button.q-key").find((b) => b.text() === "C")!;
    expect(key.attributes("disabled")).toBeDefined();
    await key.trigger("click");
    await vi.advanceTimersByTimeAsync(20_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(2);
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`)).toHaveLength(0);
    expect(router.currentRoute.value.name).toBe("aftermath");
    expect(exam.outcome?.outcome).toBe("accepted");
    expect(exam.aftermath).toMatchObject({ answered: 1, timeOver: timeUp });
    for (const command of ["exam_draft_clear", "exam_outbox_clear_all", "exam_will_clear"] as const) {
      expect(shell.callsOf(command).map((c) => c.args)).toEqual([{ applicationId: A }]);
    }
    w.unmount();
  });

  // The hand-in's sentence beside the disk's banner: an answer the disk refused is not said to be
  // kept on this computer.
  it.each([
    ["the link down, the disk refusing", true, true, "Not every one of them could be kept on this computer: those are only in this window. Keep this window open: they are sent and the exam is handed in by itself once the connection is back."],
    ["the link down, the disk keeping", true, false, "They are kept on this computer. Keep this window open"],
    ["the portal failing, the disk refusing", false, true, "Not every one of them could be kept on this computer: those are only in this window, so keep it open and try ending the exam again."],
    ["the portal failing, the disk keeping", false, false, "They are kept on this computer; try ending the exam again."],
  ])("a hand-in held up by an unsaved answer, %s, says where the answer is", async (_, linkDown, diskFull, said) => {
    endsAt = START + 3_600_000;
    shell.handle("exam_outbox_put", () => {
      if (diskFull) throw "No space left on device (os error 28)";
      return null;
    });
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      throw linkDown ? unreachable() : { kind: "server", message: "trouble", retryable: true, status: 503 };
    });
    portal.on("POST", `${P}/exam/${A}/submit`, { examResults: null });
    const w = await mountRoom();
    await w.findAll("button").find((b) => b.text() === "C")!.trigger("click");
    await flushPromises();
    await pressEndExam(w);
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(0);
    expect(w.find(".banner.bad b").text()).toContain(said);
    expect(w.text().includes("They are kept on this computer") && diskFull).toBe(false);
    if (diskFull) expect(w.text()).toContain("1 answer is not saved on this computer or with us yet, so it is only in this window.");
    w.unmount();
  });

  it("a hand-in the portal refused is not made again without a press", async () => {
    endsAt = START + 3_600_000;
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      throw { kind: "server", message: "The service is having trouble.", retryable: true, status: 500 };
    });
    const w = await mountRoom();
    await pressEndExam(w);
    await vi.advanceTimersByTimeAsync(60_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(1);
    expect(w.text()).toContain("We could not hand your exam in. Every answer you saved is already with us.");
    w.unmount();
  });

  it("the help pause lifts the lockdown, freezes the paper and logs how long it lasted", async () => {
    endsAt = START + 3_600_000;
    const w = await mountRoom();
    const help = w.findAll("button").find((b) => b.text() === "Help")!;
    await help.trigger("click");
    await flushPromises();
    expect(exam.helpPaused).toBe(true);
    expect(shell.callsOf("kiosk_exit")).toHaveLength(1);
    expect(document.body.textContent).toContain("APP123456".slice(-6));
    const key = w.findAll("button").find((b) => b.text() === "A")!;
    expect(key.attributes("disabled")).toBeDefined();
    await vi.advanceTimersByTimeAsync(42_000);
    const back = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Back to the exam")!;
    back.click();
    await flushPromises();
    expect(exam.helpPaused).toBe(false);
    const locked = shell.callsOf("telemetry_enqueue").map((c) => c.args.row).filter((r) => r.action === "Exam lockdown started");
    expect(locked.at(-1)!.details).toMatchObject({ reason: "the student came back from asking for help", pausedMs: 42_000 });
    w.unmount();
  });

  it("an essay whose save failed in an outage loses its failure once it is sent again", async () => {
    endsAt = START + 3_600_000;
    let down = true;
    portal.on("GET", `${P}/application/${A}`, () => ({
      ...record(), questions: [{ _id: "e1", questionNo: 1, answer: "", answerType: "longText", questionText: "Write" }],
    }));
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      if (down) throw { kind: "offline", message: "down", retryable: true };
      return {};
    });
    const w = await mountRoom();
    const field = w.find("textarea");
    await field.setValue("A short essay");
    await w.findAll("button").find((b) => b.text() === "Save essay")!.trigger("click");
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
    expect(w.text()).toContain("This essay is not saved. Try again.");
    down = false;
    await vi.advanceTimersByTimeAsync(2_000);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).at(-1)!.body).toMatchObject({ questionId: "e1", answer: "A short essay" });
    expect(exam.writes.e1).toBe("clean");
    expect(w.text()).not.toContain("not saved");
    w.unmount();
  });

  it("with the disk low the answers are said to be safe only while each unsent one is on the disk", async () => {
    endsAt = START + 3_600_000;
    shell.handle("recording_state", recorderSnapshot({
      running: true, recordStarted: true, applicationId: A, diskLow: true, slots: [{ id: "screen", label: "Your screen", state: { state: "recording" } }],
    }));
    let diskFull = true;
    shell.handle("exam_outbox_put", () => {
      if (diskFull) throw "No space left on device (os error 28)";
      return null;
    });
    let down = true;
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      if (down) throw { kind: "offline", message: "down", retryable: true };
      return {};
    });
    const w = await mountRoom();
    const safe = "Your answers are safe and the exam carries on.";
    expect(w.text()).toContain(safe);

    await w.findAll("button").find((b) => b.text() === "C")!.trigger("click");
    await flushPromises();
    expect(exam.writes.q1).toBe("failed");
    expect(w.text()).not.toContain(safe);
    expect(w.text()).toContain("1 answer is not saved on this computer or with us yet, so it is only in this window.");

    // Kept on the disk again: safe while the portal is still out of reach.
    diskFull = false;
    await w.findAll("button").find((b) => b.text() === "D")!.trigger("click");
    await flushPromises();
    expect(exam.writes.q1).toBe("failed");
    expect(w.text()).toContain(safe);

    diskFull = true;
    await w.findAll("button").find((b) => b.text() === "A")!.trigger("click");
    await flushPromises();
    expect(w.text()).not.toContain(safe);
    // Once the portal holds it, it is safe wherever the disk stands.
    down = false;
    await vi.advanceTimersByTimeAsync(2_000);
    await flushPromises();
    expect(exam.writes.q1).toBe("clean");
    expect(w.text()).toContain(safe);
    w.unmount();
  });

  it("a kept answer that could not be read back is named and not counted until it is answered again", async () => {
    endsAt = START + 3_600_000;
    portal.on("GET", `${P}/application/${A}`, () => ({
      ...record(),
      questions: [
        { _id: "q1", questionNo: 1, answer: "B", answerType: "A" },
        { _id: "q2", questionNo: 2, answer: "", answerType: "number" },
        // The portal holds an older answer than the one that was kept here.
        { _id: "q3", questionNo: 3, answer: "A", answerType: "A" },
      ],
    }));
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    shell.handle("exam_outbox_pending", outboxListing([], ["elsewhere", "q2", "q3"]));
    const w = await mountRoom();
    expect(w.text()).toContain("Your answers to questions 2 and 3 could not be read back from this computer. Please answer them again.");
    expect(w.text()).toContain("Questions 1 / 3");
    expect(w.find(".nav-grid [aria-label^='Question 3,']").attributes("aria-label")).toContain("not answered");

    await w.findAll("button").find((b) => b.text() === "Next")!.trigger("click");
    await w.find("#q-answer-input").setValue("7");
    await flushPromises();
    expect(w.text()).toContain("Your answer to question 3 could not be read back from this computer. Please answer it again.");
    expect(w.text()).not.toContain("question 2 could not");
    expect(w.text()).toContain("Questions 2 / 3");

    await w.findAll("button").find((b) => b.text() === "Next")!.trigger("click");
    await w.findAll("button").find((b) => b.text() === "C")!.trigger("click");
    await flushPromises();
    expect(w.text()).not.toContain("could not be read back");
    expect(w.text()).toContain("Questions 3 / 3");
    w.unmount();
  });

  // The portal holds an older answer than the one kept here, and that one was lost. Giving the
  // answer shown, as a student re-answering it would, leaves the portal holding it and ends the loss.
  type Room = Awaited<ReturnType<typeof mountRoom>>;
  const keyOf = (w: Room, k: string) => w.findAll("button.q-key").find((b) => b.text() === k)!;
  it.each([
    {
      kind: "a lost choice shows no key as chosen, and pressing the key the portal holds",
      question: { answer: "A", answerType: "A" },
      shown: (w: Room) => w.findAll("button.q-key").map((b) => b.attributes("aria-pressed")),
      before: ["false", "false", "false", "false"],
      after: ["true", "false", "false", "false"],
      give: (w: Room) => keyOf(w, "A").trigger("click"),
    },
    ...(["number", "text"] as const).map((answerType) => ({
      kind: `a lost ${answerType} shows an empty field, and typing the answer the portal holds`,
      question: { answer: "50", answerType },
      shown: (w: Room) => (w.find("#q-answer-input").element as HTMLInputElement).value,
      before: "",
      after: "50",
      give: async (w: Room) => {
        await w.find("#q-answer-input").setValue("50");
        await vi.advanceTimersByTimeAsync(TYPING_PAUSE_MS);
      },
    })),
    {
      kind: "a lost essay saved as the portal holds it",
      question: { answer: "An older essay", answerType: "longText", questionText: "Write" },
      shown: (w: Room) => (w.find("textarea").element as HTMLTextAreaElement).value,
      before: "An older essay",
      after: "An older essay",
      give: (w: Room) => w.findAll("button").find((b) => b.text() === "Save essay")!.trigger("click"),
    },
  ])("$kind gives it that answer", async ({ question, shown, before, after, give }) => {
    endsAt = START + 3_600_000;
    portal.on("GET", `${P}/application/${A}`, () => ({ ...record(), questions: [{ _id: "q1", questionNo: 1, ...question }] }));
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    shell.handle("exam_outbox_pending", outboxListing([], ["q1"]));
    const w = await mountRoom();
    expect(w.text()).toContain("Your answer to question 1 could not be read back from this computer.");
    expect(w.text()).toContain("Questions 0 / 1");
    expect(shown(w)).toEqual(before);

    await give(w);
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).map((r) => r.body.answer)).toEqual([question.answer]);
    expect(shell.callsOf("exam_outbox_put").at(-1)!.args).toMatchObject({ questionId: "q1", value: question.answer });
    expect(shown(w)).toEqual(after);
    expect(w.text()).not.toContain("could not be read back");
    expect(w.text()).toContain("Questions 1 / 1");
    w.unmount();
  });

  it("a started exam whose recording is not running goes back to set-up", async () => {
    shell.handle("recording_state", recorderSnapshot());
    const w = await mountRoom();
    expect(router.currentRoute.value.name).toBe("readiness");
    w.unmount();
  });
});
