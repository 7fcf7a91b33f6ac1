import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sessionStatus, installFakeShell, type FakeShell } from "../../src/shell/fake";
import { readSnapshot } from "../../src/screens/exam/recorder";
import {
  brokenBanner, confirmKey, countdownParts, currentStep, resetSetupMemory, setupMemory, slotLocked, stallText,
} from "../../src/screens/exam/readiness";
import { acknowledgeNotice, noticeKey, noticeTiming, noticeVerdict, resetNotice } from "../../src/screens/exam/notice";
import { repairSurvey, sendSurvey, SurveyRefused } from "../../src/screens/exam/survey";
import { Portal, flush } from "./portal";

const A = "app1";
const slot = (id: string, state: Record<string, unknown>, over: Record<string, unknown> = {}) =>
  ({ id, label: id, state, device: null, deviceId: null, required: true, canSkip: true, notice: null, finalize: null, ...over });

describe("the set-up order", () => {
  beforeEach(resetSetupMemory);
  const snap = () =>
    readSnapshot({ slots: [slot("cam-1", { state: "idle" }, { deviceId: "d1" }), slot("screen", { state: "idle" }, { device: "Display" }), slot("cam-2", { state: "paired", connected: false })] }).slots;

  it("screen, then the phone camera, then this computer's camera, each locked until the one before is done", () => {
    const slots = snap();
    expect(currentStep(A, slots, true)?.id).toBe("screen");
    setupMemory.confirmed.add(confirmKey(A, slots[1]));
    const step = currentStep(A, slots, true);
    expect(step?.id).toBe("cam-2");
    expect(slotLocked(A, slots[0], step, true)).toBe(true);
    const paired = readSnapshot({ slots: [slots[0], slots[1], slot("cam-2", { state: "paired", connected: true })] }).slots;
    expect(currentStep(A, paired, true)?.id).toBe("cam-1");
    expect(currentStep(A, paired, false)).toBeNull();
  });

  it("a confirmation belongs to the camera that was confirmed", () => {
    const [cam] = snap();
    setupMemory.confirmed.add(confirmKey(A, cam));
    const other = readSnapshot({ slots: [{ ...cam, deviceId: "d2" }] }).slots;
    expect(currentStep(A, other, true)?.id).toBe("cam-1");
  });

  it.each([
    [[slot("cam-1", { state: "failed" })], "cam-1 is not recording, and nothing else is. This exam cannot be sat unrecorded — try again, or skip a source you do not need."],
    [[slot("cam-1", { state: "failed" }), slot("cam-2", { state: "unavailable" }), slot("screen", { state: "recording" })],
      "cam-1 and cam-2 are not recording. 1 source is still running, so you can begin without them."],
  ])("broken sources banner", (slots, text) => expect(brokenBanner(readSnapshot({ slots }).slots)).toBe(text));

  it("a stall names the sources that have not started", () => {
    const slots = readSnapshot({ slots: [slot("screen", { state: "recording" }), slot("cam-1", { state: "starting" }), slot("cam-2", { state: "idle" })] }).slots;
    expect(stallText("preparing", slots)).toBe("cam-1 and cam-2 have not started. What is already recording is still recording, and nothing is lost.");
  });

  it.each([
    [2 * 86_400_000 + 5, true, "2", "days left to hand in"],
    [86_400_000, false, "1", "day until the window opens"],
    [3_725_000, true, "1:02", "hours left to hand in"],
    [65_000, false, "1:05", "until the window opens"],
    [0, true, "0:00", "the window has closed"],
  ])("%s ms to go (startable %s) reads %s %s", (left, startable, value, unit) =>
    expect(countdownParts(1_000_000 + left, 1_000_000, startable)).toEqual({ value, unit }));
});

describe("the recording notice", () => {
  let shell: FakeShell;
  let portal: Portal;
  let signedInAs: string | null = "u1";
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.clear();
    resetNotice();
    signedInAs = "u1";
    noticeTiming.sleep = () => Promise.resolve();
    shell = installFakeShell({ label: "exam", handlers: { session: () => sessionStatus({ signedIn: signedInAs !== null, svoUserId: signedInAs }) } });
    portal = new Portal(shell);
  });
  afterEach(() => vi.restoreAllMocks());
  const verdict = (examInProgress = false, onLateVerdict = vi.fn()) =>
    noticeVerdict({ person: "u1", examInProgress, alive: () => true, onLateVerdict });

  it.each([
    [[{ version: "rec-2026-10" }], "cleared", "acked"],
    [[{ version: "rec-2025-01" }], "needed", null],
  ])("the portal's list %j gives %s", async (acknowledged, want, key) => {
    portal.on("GET", "/api/file/recording/v1/disclosure", { currentVersion: "rec-2026-10", acknowledged });
    expect(await verdict()).toBe(want);
    expect(localStorage.getItem(noticeKey("u1"))).toBe(key);
  });

  it("a failed status blocks set-up, but not a running exam, where a later check may ask again", async () => {
    let fail = true;
    portal.on("GET", "/api/file/recording/v1/disclosure", () => {
      if (fail) throw { kind: "offline", message: "down", retryable: true };
      return { acknowledged: [] };
    });
    expect(await verdict(false)).toBe("needed");
    const late = vi.fn();
    expect(await verdict(true, late)).toBe("cleared");
    fail = false;
    await flush(200);
    expect(late).toHaveBeenCalledWith("needed");
  });

  it("Continue keeps it pending until the portal has it, and pending never replaces acked", async () => {
    let up = false;
    portal.on("POST", "/api/file/recording/v1/disclosure/ack", () => {
      if (!up) throw { kind: "offline", message: "down", retryable: true };
      return {};
    });
    expect(await acknowledgeNotice("u1", A)).toBe(false);
    expect(localStorage.getItem(noticeKey("u1"))).toBe("pending");
    expect(portal.sent("POST", "/api/file/recording/v1/disclosure/ack")).toHaveLength(4);
    expect(portal.requests[0].body).toEqual({ version: "rec-2026-10", surface: "desktop", applicationId: A });
    up = true;
    expect(await acknowledgeNotice("u1", A)).toBe(true);
    expect(localStorage.getItem(noticeKey("u1"))).toBe("acked");
    expect(await verdict()).toBe("cleared");
  });

  it("a sign-out during the retries leaves the key alone", async () => {
    portal.on("POST", "/api/file/recording/v1/disclosure/ack", () => {
      signedInAs = "someone-else";
      throw { kind: "offline", message: "down", retryable: true };
    });
    expect(await acknowledgeNotice("u1", null)).toBe(false);
    expect(portal.sent("POST", "/api/file/recording/v1/disclosure/ack")).toHaveLength(1);
    expect(localStorage.getItem(noticeKey("u1"))).toBe("pending");
  });
});

describe("the survey", () => {
  let shell: FakeShell;
  let portal: Portal;
  const F = "0123456789abcdef01234567";
  const marker = { surveyId: "s1", applicationId: A, examId: "e1", answers: [{ field: F, answer: "Yes" }] };
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = installFakeShell({ label: "main", handlers: { survey_marker_get: marker, survey_marker_clear: null } });
    portal = new Portal(shell);
    portal.on("GET", "/api/statics/survey/fetch-survey/s1", { _id: "s1", fields: [] });
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [[], "There is nothing to send, and sending nothing would lose the survey."],
    [[{ field: "nope", answer: "x" }], "One of these questions is not one we can answer."],
    [[{ field: F, answer: "  " }], "Every question needs an answer before this can be sent."],
  ])("refuses %j before sending anything", async (answers, text) => {
    await expect(sendSurvey("s1", "e1", answers)).rejects.toEqual(new SurveyRefused(text));
    expect(portal.requests).toHaveLength(0);
  });

  it("after a crash the answers are sent once and the marker goes", async () => {
    portal.on("POST", "/api/statics/survey-answer/add-many-survey-answer/s1", {});
    await repairSurvey();
    const sent = portal.sent("POST", "/api/statics/survey-answer/add-many-survey-answer/s1");
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ query: { examId: "e1" }, body: [{ field: F, answer: "Yes" }] });
    expect(shell.callsOf("survey_marker_clear")).toHaveLength(1);
  });

  it("a portal that cannot take them now keeps the marker for the next sign-in", async () => {
    portal.on("POST", "/api/statics/survey-answer/add-many-survey-answer/s1", () => {
      throw { kind: "offline", message: "down", retryable: true };
    });
    await repairSurvey();
    expect(shell.callsOf("survey_marker_clear")).toHaveLength(0);
  });

  it("a survey answered elsewhere only drops the marker", async () => {
    portal.on("GET", "/api/statics/survey/fetch-survey/s1", { _id: "s1", response: { at: 1 } });
    await repairSurvey();
    expect(portal.sent("POST", "/api/statics/survey-answer/add-many-survey-answer/s1")).toHaveLength(0);
    expect(shell.callsOf("survey_marker_clear")).toHaveLength(1);
  });
});
