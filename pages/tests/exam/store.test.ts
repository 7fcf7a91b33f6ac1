import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { essayDraft, outboxListing, pendingAnswer, clockOffset, examWindowAnswer, installFakeShell, type FakeShell } from "../../src/shell/fake";
import {
  adoptServerTiming, armOpeningTimer, chooseAnswer, chooseTopics, exam, failedCount, flushAllAnswers, handIn, loadExam, openingState,
  refreshOnlineCount, remeasureClock, resendingState, resetExamStore, retryAnswer, serverNow, setMark, startExam,
  OFFLINE_HAND_IN, OFFLINE_UNSAVED_HAND_IN, takeBack, toggleTopic, typeAnswer, UNSAVED_HAND_IN,
} from "../../src/screens/exam/store";
import { resetTelemetry } from "../../src/screens/exam/telemetry";
import { watchCountry } from "../../src/screens/exam/screen";
import { sessionState } from "../../src/session/store";
import { Portal, driveExamClock, flush, refusal, restoreExamClock } from "./portal";

const A = "app123";
const P = "/api/exam/arena-v2";
let shell: FakeShell;
let portal: Portal;
let wall = Date.parse("2026-12-15T10:00:00Z");
let mono = 1_000;

const record = (over: Record<string, unknown> = {}) => ({
  application: { examStart: "2026-12-15T09:50:00Z", paid: true, exam: { _id: "e1", session: { s: 1 }, duration: 60, examTime: 60, examType: "mcq" } },
  questions: [
    { _id: "q1", questionNo: 1, answer: "", answerType: "A" },
    { _id: "q2", questionNo: 2, answer: "", answerType: "number" },
  ],
  timing: { serverNow: "2026-12-15T10:02:00Z" },
  ...over,
});
const examWindow = (over: Record<string, unknown> = {}) =>
  examWindowAnswer({ opensAt: wall - 600_000, closesAt: wall + 3_600_000, examEndsAt: wall + 3_000_000, ...over });
const lines = () => shell.callsOf("telemetry_enqueue").map((c) => c.args.row.action);

beforeEach(() => {
  driveExamClock({ wall: () => wall, mono: () => mono });
  shell = installFakeShell({
    label: "exam",
    handlers: {
      arena_signature: "sig-1",
      exam_window: () => examWindow(),
      exam_draft_get: null,
      exam_draft_set: null,
      exam_draft_clear: null,
      exam_outbox_put: null,
      exam_outbox_clear: null,
      exam_outbox_clear_all: null,
      exam_outbox_pending: outboxListing(),
      exam_will_clear: null,
      telemetry_enqueue: null,
      clock_offset_ms: clockOffset(120_000, true),
    },
  });
  portal = new Portal(shell);
  portal.on("GET", `${P}/application/${A}`, () => record());
  resetExamStore();
  resetTelemetry();
});

afterEach(restoreExamClock);

async function loaded(rec = record()) {
  portal.on("GET", `${P}/application/${A}`, () => rec);
  await loadExam(A, { tz: "Europe/London", iso2: "GB" }, "fonmarra");
}

/** An essay paper of one question, "e1", whose answer the portal holds as `answer`. */
const loadedEssay = (answer: string) =>
  loaded(record({
    application: { examStart: "x", exam: { session: {}, examType: "essay" } },
    questions: [{ _id: "e1", answer, hasAnswerRow: true }],
  }));

describe("loading", () => {
  it("reads the record with the signature and hands the timing to the window", async () => {
    await loaded();
    expect(portal.requests[0]).toMatchObject({ method: "GET", path: `${P}/application/${A}`, query: { signature: "sig-1" } });
    const req = shell.callsOf("exam_window")[0].args.req;
    expect(req).toMatchObject({ session: { s: 1 }, countryTz: "Europe/London", countryIso2: "GB", applyTestCountry: true, examStart: "2026-12-15T09:50:00Z" });
    expect(exam.started).toBe(true);
    expect(exam.window?.canWrite).toBe(true);
  });

  it("a country that arrives after the exam loaded works the window out again in its zone", async () => {
    watchCountry();
    await loadExam(A, null);
    const before = shell.callsOf("exam_window").length;
    sessionState.country = { tz: "Asia/Tokyo", iso2: "JP" };
    await flush();
    expect(shell.callsOf("exam_window")).toHaveLength(before + 1);
    expect(shell.callsOf("exam_window").at(-1)!.args.req).toMatchObject({ countryTz: "Asia/Tokyo", countryIso2: "JP" });
    sessionState.country = null;
  });

  it("an application id is one path segment", async () => {
    portal.on("GET", `${P}/application/a%2F..%2Fb`, () => record());
    await loadExam("a/../b", null);
    expect(portal.requests[0].path).toBe(`${P}/application/a%2F..%2Fb`);
  });

  it("a gate refusal is kept and the application is dropped", async () => {
    portal.on("GET", `${P}/application/${A}`, () => {
      throw { kind: "server", message: "x", retryable: false, code: "EXAM_QUESTIONS_NOT_READY" };
    });
    await expect(loadExam(A, null)).rejects.toMatchObject({ code: "EXAM_QUESTIONS_NOT_READY" });
    expect(exam.applicationId).toBeNull();
    expect(exam.gate?.message).toBe("The questions for this exam are not available yet.");
  });

  it("a draft longer than the portal's answer comes back and is written 800 ms later", async () => {
    shell.handle("exam_draft_get", (a: Record<string, any>) => (a.questionId === "e1" ? essayDraft("my long essay", 5) : null));
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    await loadedEssay("my");
    expect(exam.answers.e1).toBe("my long essay");
    expect(exam.writes.e1).toBe("pending");
    await vi.advanceTimersByTimeAsync(799);
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`)[0].body).toMatchObject({ questionId: "e1", answer: "my long essay" });
    expect(exam.writes.e1).toBe("clean");
  });

  it("a draft the core refuses to put back leaves the essay kept in the outbox to be sent", async () => {
    shell.handle("exam_draft_get", () => {
      throw "the essay draft at /data/drafts/app123/e1.json holds 8388609 bytes, more than an essay may hold (8388608), so it is not put back";
    });
    shell.handle("exam_outbox_pending", outboxListing([pendingAnswer({ applicationId: A, questionId: "e1", value: "my kept essay", at: 1 })]));
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    await loadedEssay("my");
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).map((r) => r.body.answer)).toEqual(["my kept essay"]);
    expect(shell.reports.find((r) => r.scope === "exam.draft")?.message).toContain("/data/drafts/app123/e1.json");
  });

  // The draft and the unsent answer are written side by side at every key, each through a lane
  // of its own: an end while one lane waits for the disk, or a draft past the size a draft may
  // hold, leaves one behind the other. The one given later comes back, however long: a student
  // shortens and deletes as well. (The portal holds "my".)
  it.each([
    { kind: "an unsent answer newer than the draft", kept: ["my long essay, and its last words", 20], draft: ["my long essay", 10], back: "my long essay, and its last words" },
    { kind: "a draft newer than the unsent answer", kept: ["my long essay", 10], draft: ["my long essay, and its last words", 20], back: "my long essay, and its last words" },
    { kind: "an unsent answer newer and shorter than an older, longer draft", kept: ["my essay", 20], draft: ["my essay, with words deleted since", 10], back: "my essay" },
    { kind: "a draft newer and shorter than an older, longer unsent answer", kept: ["my essay, with words deleted since", 10], draft: ["my essay", 20], back: "my essay" },
    { kind: "an answer deleted to empty beside an older draft", kept: ["", 20], draft: ["my essay", 10], back: "" },
    // Kept before drafts carried their time: a longer one comes back, as it always did.
    { kind: "a longer draft without a time", kept: ["my essay", 20], draft: ["my essay, and its last words", null], back: "my essay, and its last words" },
    { kind: "a shorter draft without a time", kept: ["my essay, and its last words", 20], draft: ["my essay", null], back: "my essay, and its last words" },
  ] as const)("$kind: the newer text comes back and is the one sent", async ({ kept, draft, back }) => {
    shell.handle("exam_draft_get", () => essayDraft(draft[0], draft[1]));
    shell.handle("exam_outbox_pending", outboxListing([pendingAnswer({ applicationId: A, questionId: "e1", value: kept[0], at: kept[1] })]));
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    await loadedEssay("my");
    expect(exam.answers.e1).toBe(back);
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).map((r) => r.body.answer)).toEqual([back]);
    expect(shell.callsOf("exam_outbox_put").map((c) => c.args.value)).toEqual([back]);
    expect(shell.callsOf("exam_draft_set").map((c) => c.args.text)).toEqual([back]);
    // The draft after the unsent answer, as at a key: a draft later than an answer an end cut off
    // holds its text.
    expect(shell.calls.map((c) => c.command).filter((c) => c === "exam_outbox_put" || c === "exam_draft_set"))
      .toEqual(["exam_outbox_put", "exam_draft_set"]);
  });

  it("an unsent answer newer than the draft and the same as the portal's goes, and the draft left behind is written again", async () => {
    shell.handle("exam_draft_get", () => essayDraft("my essay, with words deleted since", 10));
    shell.handle("exam_outbox_pending", outboxListing([pendingAnswer({ applicationId: A, questionId: "e1", value: "my essay", at: 20 })]));
    await loadedEssay("my essay");
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(exam.answers.e1).toBe("my essay");
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`)).toHaveLength(0);
    expect(shell.callsOf("exam_outbox_clear").map((c) => c.args.questionId)).toEqual(["e1"]);
    expect(shell.callsOf("exam_draft_set").map((c) => c.args.text)).toEqual(["my essay"]);
  });

  // The two files change through lanes of their own: were the unsent answer cleared first, an end
  // while the draft's lane waits for a slow disk would leave the older, longer draft alone, and
  // the launch after would send it as the student's.
  it("the unsent answer the portal holds goes only once the draft left behind holds its text", async () => {
    let landed: (v: null) => void = () => undefined;
    shell.handle("exam_draft_set", () => new Promise((done) => (landed = done)));
    shell.handle("exam_draft_get", () => essayDraft("my essay, with words deleted since", 10));
    shell.handle("exam_outbox_pending", outboxListing([pendingAnswer({ applicationId: A, questionId: "e1", value: "my essay", at: 20 })]));
    await loadedEssay("my essay");
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(shell.callsOf("exam_draft_set").map((c) => c.args.text)).toEqual(["my essay"]);
    expect(shell.callsOf("exam_outbox_clear")).toHaveLength(0);
    landed(null);
    await flush();
    expect(shell.callsOf("exam_outbox_clear").map((c) => c.args.questionId)).toEqual(["e1"]);
  });

  // The answer an end cut off (the listing's `cut`, at 20) is gone; a draft written after it holds
  // it or a later text, an older one does not and is not sent in its place.
  it.each([
    { kind: "a draft written after the answer cut off", lostAt: 20, draft: ["my essay, its newest words", 25], back: "my essay, its newest words" },
    { kind: "a draft cut off too", lostAt: 20, draft: ["my essay, an older text", 15], back: null },
    { kind: "a draft without a time", lostAt: 20, draft: ["my essay, an older text", null], back: null },
    { kind: "a cut-off answer whose time is unknown", lostAt: null, draft: ["my essay, its newest words", 25], back: null },
  ] as const)("$kind: the question is named unless its draft is the newest text", async ({ lostAt, draft, back }) => {
    shell.handle("exam_draft_get", () => essayDraft(draft[0], draft[1]));
    shell.handle("exam_outbox_pending", outboxListing([], ["e1"], [{ questionId: "e1", at: lostAt }]));
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    await loadedEssay("my");
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(exam.lost).toEqual(back === null ? { e1: true } : {});
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).map((r) => r.body.answer)).toEqual(back === null ? [] : [back]);
    expect(shell.callsOf("exam_outbox_put").map((c) => c.args.value)).toEqual(back === null ? [] : [back]);
  });

  it("an essay whose kept answer could not be read back but whose draft came back is not named as lost", async () => {
    shell.handle("exam_draft_get", () => essayDraft("my long essay", 5));
    shell.handle("exam_outbox_pending", outboxListing([], ["e1"]));
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    await loadedEssay("");
    expect(exam.answers.e1).toBe("my long essay");
    expect(exam.lost).toEqual({});
  });

  it("an answer left in the outbox by an earlier page is sent again", async () => {
    shell.handle("exam_outbox_pending", outboxListing([pendingAnswer({ applicationId: A, questionId: "q2", value: "42", at: 1 }), pendingAnswer({ applicationId: A, questionId: "gone", value: "1", at: 1 })]));
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    await loaded();
    expect(exam.answers.q2).toBe("42");
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).map((r) => r.body.questionId)).toEqual(["q2"]);
    expect(exam.writes.q2).toBe("clean");
  });
});

describe("the server clock", () => {
  it("follows the monotonic clock, not the computer's wall clock", async () => {
    await loaded();
    const server = Date.parse("2026-12-15T10:02:00Z");
    expect(exam.offsetMs).toBe(120_000);
    wall -= 3_600_000;
    mono += 5_000;
    expect(serverNow()).toBe(server + 5_000);
  });

  it.each([[6_000, true], [4_000, false]])("a re-measure %s ms off keeps the anchor: %s", async (off, kept) => {
    adoptServerTiming({ serverNow: new Date(wall).toISOString() });
    shell.handle("clock_offset_ms", clockOffset(off, true));
    await remeasureClock();
    expect(exam.offsetMs).toBe(kept ? 0 : off);
    expect(shell.reports.some((r) => r.scope === "exam.clock" && r.message.includes(`was ${off / 1000} s from it`))).toBe(kept);
  });
});

describe("the opening timer", () => {
  it("retries a failed confirmation after 5 s, then 10 s", async () => {
    let windowNow = examWindow({ awaitingOpen: true, canStart: false, opensAt: wall + 1_000 });
    shell.handle("exam_window", () => windowNow);
    vi.spyOn(Math, "random").mockReturnValue(0);
    await loaded(record({ timing: { serverNow: new Date(wall).toISOString() } }));
    let reads = 0;
    portal.on("GET", `${P}/application/${A}`, () => {
      reads++;
      throw { kind: "offline", message: "down", retryable: true };
    });
    windowNow = examWindow({ awaitingOpen: false, canStart: true });
    const advance = async (ms: number) => {
      mono += ms;
      await vi.advanceTimersByTimeAsync(ms);
    };
    await advance(1_249);
    expect(reads).toBe(0);
    await advance(1);
    expect(reads).toBe(1);
    expect(openingState().unconfirmed).toBe(true);
    await advance(4_999);
    expect(reads).toBe(1);
    await advance(1);
    expect(reads).toBe(2);
    await advance(9_999);
    expect(reads).toBe(2);
    await advance(1);
    expect(reads).toBe(3);
  });
});

describe("the opening timer's bounds", () => {
  // The delay the timer is armed with now, or null when it is not armed.
  const armedDelay = () => {
    const spy = vi.spyOn(globalThis, "setTimeout");
    armOpeningTimer();
    const delay = openingState().armed ? (spy.mock.calls.at(-1)![1] as number) : null;
    spy.mockRestore();
    return delay;
  };
  const at = (ms: number) => new Date(wall + ms).toISOString();

  it.each([
    ["an opening far ahead waits at most 2,000,000,000 ms", { awaitingOpen: true, opensIn: 10_000_000_000, closesIn: 20_000_000_000 }, false, 2_000_000_000],
    ["a retry waits no longer than the closing + 250 ms", { awaitingOpen: false, opensIn: -600_000, closesIn: 1_000 }, true, 1_250],
    ["a window already closed arms nothing", { awaitingOpen: true, opensIn: -5_000, closesIn: 0 }, false, null],
  ])("%s", async (_name, w, failedOnce, delay) => {
    vi.spyOn(Math, "random").mockReturnValue(0);
    const windowNow = () => examWindow({ awaitingOpen: w.awaitingOpen, canStart: !w.awaitingOpen, opensAt: wall + w.opensIn, closesAt: wall + w.closesIn });
    shell.handle("exam_window", windowNow);
    if (failedOnce) {
      // A confirmation that failed: the window is no longer awaiting, the opening unconfirmed.
      shell.handle("exam_window", () => examWindow({ awaitingOpen: true, canStart: false, opensAt: wall - 250 }));
      await loaded(record({ timing: { serverNow: at(0) } }));
      portal.on("GET", `${P}/application/${A}`, () => {
        throw { kind: "offline", message: "down", retryable: true };
      });
      shell.handle("exam_window", windowNow);
      await vi.advanceTimersByTimeAsync(0);
      await flush();
      expect(openingState()).toMatchObject({ unconfirmed: true, attempts: 1 });
    } else {
      await loaded(record({ timing: { serverNow: at(0) } }));
    }
    expect(armedDelay()).toBe(delay);
  });
});

describe("answers", () => {
  beforeEach(() => portal.on("POST", `${P}/exam/${A}/answer/set`, {}));

  it("typing 12, a pause of 500 ms and 3 sends one write of 123, after the outbox has it", async () => {
    await loaded();
    typeAnswer("q2", "12");
    await vi.advanceTimersByTimeAsync(500);
    typeAnswer("q2", "123");
    await vi.advanceTimersByTimeAsync(799);
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    const writes = portal.sent("POST", `${P}/exam/${A}/answer/set`);
    expect(writes.map((w) => w.body)).toEqual([{ questionId: "q2", answer: "123", signature: "sig-1" }]);
    const order = shell.calls.map((c) => c.command).filter((c) => c === "exam_outbox_put" || c === "api" || c === "exam_outbox_clear");
    expect(order.slice(-3)).toEqual(["exam_outbox_put", "api", "exam_outbox_clear"]);
    expect(shell.callsOf("exam_outbox_put").at(-1)!.args).toMatchObject({ applicationId: A, questionId: "q2", value: "123", organization: "fonmarra" });
    expect(lines()).toContain("User answered question 2 with option 123");
  });

  // An end of the program in the typing pause (a logout, the display lost) finds the text on the
  // disk: only its sending waits for the pause.
  it.each([
    { kind: "a number", questionId: "q2", examType: "mcq", draft: false },
    { kind: "an essay", questionId: "e1", examType: "essay", draft: true },
  ])("$kind typed is on the disk at once, and the pause's write does not put it again", async ({ questionId, examType, draft }) => {
    await loaded(record({
      application: { examStart: "x", exam: { session: {}, examType } },
      questions: [{ _id: questionId, questionNo: 1, answer: "", answerType: "number" }],
    }));
    typeAnswer(questionId, "5");
    typeAnswer(questionId, "51");
    await flush();
    const kept = (command: Parameters<typeof shell.callsOf>[0]) => shell.callsOf(command).map((c) => c.args.value ?? c.args.text);
    expect(kept("exam_outbox_put")).toEqual(["5", "51"]);
    expect(kept("exam_draft_set")).toEqual(draft ? ["5", "51"] : []);
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).map((r) => r.body.answer)).toEqual(["51"]);
    expect(exam.writes[questionId]).toBe("clean");
    expect(kept("exam_outbox_put")).toEqual(["5", "51"]);
    expect(kept("exam_draft_set")).toEqual(draft ? ["5", "51"] : []);
    expect(shell.callsOf("exam_outbox_clear").map((c) => c.args.questionId)).toEqual([questionId]);
    // Typed again, the same text goes to the disk again: the outbox no longer holds it.
    typeAnswer(questionId, "51");
    await flush();
    expect(kept("exam_outbox_put")).toEqual(["5", "51", "51"]);
  });

  // The portal took an essay's text: its unsent answer goes once the draft holds that text too,
  // so a draft left behind cannot come back later as the student's text.
  it.each([
    { draft: "lands", cleared: ["e1"] },
    { draft: "is refused", cleared: [] },
  ])("an essay's unsent answer goes only once its draft holds the text the portal took: the draft $draft", async ({ draft, cleared }) => {
    await loaded(record({
      application: { examStart: "x", exam: { session: {}, examType: "essay" } },
      questions: [{ _id: "e1", questionNo: 1, answer: "" }],
    }));
    let settle!: () => void;
    shell.handle("exam_draft_set", () => new Promise((go, refuse) => (settle = () => (draft === "lands" ? go(null) : refuse("No space left on device (os error 28)")))));
    typeAnswer("e1", "my essay");
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(portal.sent("POST", `${P}/exam/${A}/answer/set`).map((r) => r.body.answer)).toEqual(["my essay"]);
    expect(exam.writes.e1).toBe("clean");
    expect(shell.callsOf("exam_outbox_clear")).toHaveLength(0);
    settle();
    await flush();
    expect(shell.callsOf("exam_outbox_clear").map((c) => c.args.questionId)).toEqual(cleared);
  });

  // Every key is written: a disk that refuses them all (or a draft past its size, named by its
  // bytes) is said once for each file, not at each key, and again once it took a write and then
  // refused one.
  it("a disk refusing every key of an essay is reported once, and again after a write went through", async () => {
    await loaded(record({
      application: { examStart: "x", exam: { session: {}, examType: "essay" } },
      questions: [{ _id: "e1", questionNo: 1, answer: "" }],
    }));
    let refusing = true;
    shell.handle("exam_outbox_put", () => (refusing ? Promise.reject("Read-only file system (os error 30)") : Promise.resolve(null)));
    shell.handle("exam_draft_set", (a: Record<string, any>) => (refusing
      ? Promise.reject(`this essay draft holds ${8388608 + a.text.length} bytes, more than an essay may hold (8388608), so it is not kept; the draft kept before stays`)
      : Promise.resolve(null)));
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      throw { kind: "offline", message: "down", retryable: true };
    });
    const said = () => ["exam.outbox", "exam.draft"].map((scope) => shell.reports.filter((r) => r.scope === scope).length);
    let text = "";
    for (const ch of "forty keys of an essay on a read-only disk") {
      typeAnswer("e1", (text += ch));
      await flush();
    }
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(shell.callsOf("exam_outbox_put").length).toBeGreaterThan(40);
    expect(said()).toEqual([1, 1]);
    expect(exam.unkept).toEqual({ e1: true });
    refusing = false;
    typeAnswer("e1", (text += "."));
    await flush();
    expect(exam.unkept).toEqual({});
    refusing = true;
    typeAnswer("e1", `${text}!`);
    await flush();
    expect(said()).toEqual([2, 2]);
  });

  it("whether the disk holds a typed answer is the newest value's answer, whatever order they come in", async () => {
    await loaded();
    const answers: ((full: boolean) => void)[] = [];
    shell.handle("exam_outbox_put", () => new Promise((ok, refuse) => answers.push((full) => (full ? refuse("No space left on device (os error 28)") : ok(null)))));
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      throw { kind: "offline", message: "down", retryable: true };
    });
    typeAnswer("q2", "5");
    typeAnswer("q2", "51");
    await flush();
    answers[1](false);
    await flush();
    answers[0](true);
    await flush();
    expect(exam.unkept).toEqual({});
    typeAnswer("q2", "512");
    await flush();
    answers[2](true);
    await flush();
    expect(exam.unkept).toEqual({ q2: true });
  });

  it("a failed write keeps the text in the store and the outbox, and Try again re-marks it", async () => {
    await loaded(record({ questions: [{ _id: "q1", questionNo: 1, answer: "", answerType: "A", markedForReview: true }] }));
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      throw { kind: "offline", message: "down", retryable: true };
    });
    await chooseAnswer("q1", "B");
    expect(exam.writes.q1).toBe("failed");
    expect(exam.answers.q1).toBe("B");
    expect(shell.callsOf("exam_outbox_clear")).toHaveLength(0);
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    portal.on("POST", `${P}/exam/${A}/answer/mark-for-review`, {});
    await retryAnswer("q1");
    expect(exam.writes.q1).toBe("clean");
    expect(exam.marked.q1).toBe(true);
    expect(portal.sent("POST", `${P}/exam/${A}/answer/mark-for-review`)[0].body).toMatchObject({ questionId: "q1", markedForReview: true });
  });

  it("pressing the chosen key again clears the answer", async () => {
    await loaded();
    await chooseAnswer("q1", "C");
    await chooseAnswer("q1", "C");
    expect(exam.answers.q1).toBe("");
    expect(lines()).toContain("User answered question 1 with option cleared");
  });

  it.each([
    ["exam time has ended", "expired"],
    ["You can only answer your chosen topics", "refused"],
  ])("a refusal saying %s leaves the write %s", async (text, state) => {
    await loaded();
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      throw refusal(text);
    });
    await chooseAnswer("q1", "A");
    expect(exam.writes.q1).toBe(state);
  });

  it("a mark answered with signatureChanged is undone and the exam is displaced", async () => {
    await loaded();
    portal.on("POST", `${P}/exam/${A}/answer/mark-for-review`, { signatureChanged: true });
    await setMark("q1", true);
    expect(exam.marked.q1).toBe(false);
    expect(exam.displaced).toBe(true);
  });

  describe("one write per question on the wire", () => {
    // Each answer/set call waits for the test to settle it, in the order the calls came.
    let settle: ((outcome: "ok" | "down") => void)[];
    const bodies = () => portal.sent("POST", `${P}/exam/${A}/answer/set`).map((w) => w.body.answer);
    beforeEach(() => {
      settle = [];
      portal.on("POST", `${P}/exam/${A}/answer/set`, () =>
        new Promise((resolve, reject) => {
          settle.push((o) => (o === "ok" ? resolve({}) : reject({ kind: "offline", message: "down", retryable: true })));
        }));
    });

    it("a newer choice waits for the older write, and an older answer arriving never saves a newer failed one", async () => {
      await loaded();
      const first = chooseAnswer("q1", "A");
      await flush();
      const second = chooseAnswer("q1", "B");
      await flush();
      expect(bodies()).toEqual(["A"]);
      expect(exam.writes.q1).toBe("pending");
      settle[0]("ok");
      await flush();
      expect(exam.writes.q1).toBe("pending");
      expect(bodies()).toEqual(["A", "B"]);
      settle[1]("down");
      await Promise.all([first, second]);
      expect(exam.writes.q1).toBe("failed");
      expect(exam.answers.q1).toBe("B");
      expect(failedCount()).toBe(1);
    });

    it("only the last of several waiting values goes out after the one in flight", async () => {
      await loaded();
      void chooseAnswer("q1", "A");
      await flush();
      void chooseAnswer("q1", "B");
      void chooseAnswer("q1", "C");
      await flush();
      settle[0]("down");
      await flush();
      expect(exam.writes.q1).toBe("pending");
      expect(bodies()).toEqual(["A", "C"]);
      settle[1]("ok");
      await flush();
      expect(exam.writes.q1).toBe("clean");
      expect(shell.callsOf("exam_outbox_clear").map((c) => c.args.questionId)).toEqual(["q1"]);
    });

    it("text typed while its write is on the wire is not shown as saved when that write returns", async () => {
      await loaded();
      typeAnswer("q2", "4");
      await vi.advanceTimersByTimeAsync(800);
      expect(bodies()).toEqual(["4"]);
      typeAnswer("q2", "42");
      settle[0]("ok");
      await flush();
      expect(exam.writes.q2).toBe("pending");
      expect(shell.callsOf("exam_outbox_clear")).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(800);
      expect(bodies()).toEqual(["4", "42"]);
      settle[1]("ok");
      await flush();
      expect(exam.writes.q2).toBe("clean");
      expect(lines().filter((l) => l.startsWith("User answered question 2"))).toEqual(["User answered question 2 with option 42"]);
    });

    it("flushing before a hand-in waits for the writes already on the wire", async () => {
      await loaded();
      void chooseAnswer("q1", "A");
      await flush();
      let flushed = false;
      const done = flushAllAnswers().then(() => (flushed = true));
      await flush();
      expect(flushed).toBe(false);
      settle[0]("ok");
      await done;
      expect(exam.writes.q1).toBe("clean");
    });
  });

  it("a reload keeps unsent text over the portal's", async () => {
    await loaded();
    typeAnswer("q2", "7");
    portal.on("GET", `${P}/application/${A}`, () => record({ questions: [{ _id: "q1", answer: "D" }, { _id: "q2", answer: "" }] }));
    const { reloadExam } = await import("../../src/screens/exam/store");
    await reloadExam();
    expect(exam.answers).toMatchObject({ q1: "D", q2: "7" });
    await flushAllAnswers();
  });
});

describe("essay topics", () => {
  const topics = (maxTopic: number, rows: boolean[] = [false, false, false]) =>
    record({
      application: { examStart: "x", exam: { session: {}, examType: "essay", maxTopic } },
      questions: rows.map((row, i) => ({ _id: `t${i + 1}`, questionNo: i + 1, answer: "", hasAnswerRow: row })),
    });

  it("with one topic to write, picking another replaces the unchosen one", async () => {
    await loaded(topics(1));
    expect(exam.topicOverview).toBe(true);
    expect(toggleTopic("t1")).toBeNull();
    expect(toggleTopic("t2")).toBeNull();
    expect(exam.selectedTopics).toEqual(["t2"]);
  });

  it("with two to write and two selected, a third is refused", async () => {
    await loaded(topics(2));
    toggleTopic("t1");
    toggleTopic("t2");
    expect(toggleTopic("t3")).toBe("You can only select 2 topics.");
  });

  it("choosing writes an empty answer per new topic and leaves the overview", async () => {
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    await loaded(topics(1));
    toggleTopic("t3");
    expect(await chooseTopics()).toBeNull();
    await flush();
    expect(exam.topicOverview).toBe(false);
    expect(exam.at).toBe(3);
    expect(lines()).toContain("User chose essay topic 3");
  });
});

describe("starting and handing in", () => {
  it("a start sends the signature and reloads", async () => {
    await loaded(record({ application: { exam: { session: {} } } }));
    portal.on("POST", `${P}/exam/${A}/start`, {});
    portal.on("GET", `${P}/application/${A}`, () => record());
    await startExam();
    expect(portal.sent("POST", `${P}/exam/${A}/start`)[0].body).toEqual({ signature: "sig-1" });
    expect(exam.started).toBe(true);
  });

  it("a start on a closed window fails with the sentence", async () => {
    shell.handle("exam_window", () => examWindow({ canStart: false, closed: true }));
    await loaded(record({ application: { exam: { session: {} } } }));
    await expect(startExam()).rejects.toThrow("This exam has closed.");
    expect(portal.sent("POST", `${P}/exam/${A}/start`)).toHaveLength(0);
  });

  it("an accepted hand-in clears drafts, outbox and will", async () => {
    await loaded();
    portal.on("POST", `${P}/exam/${A}/submit`, { examResults: { score: 1 }, recordingCheck: { penaltyPoints: 0 } });
    expect(await handIn()).toEqual({ outcome: "accepted", results: { score: 1 }, recordingCheck: { penaltyPoints: 0 } });
    await flush();
    expect(shell.callsOf("exam_draft_clear")[0].args).toEqual({ applicationId: A });
    expect(shell.callsOf("exam_outbox_clear_all")[0].args).toEqual({ applicationId: A });
    expect(shell.callsOf("exam_will_clear")[0].args).toEqual({ applicationId: A });
  });

  it.each([
    ["Exam already submitted", true, "alreadySubmitted"],
    ["exam ALREADY SUBMITTED", false, "notYetOpen"],
    ["OPERATION NOT PERMITTED", true, "accepted"],
  ])("a refusal %s (started %s) is %s", async (text, started, outcome) => {
    await loaded(record({ application: { examStart: started ? "2026-12-15T09:50:00Z" : undefined, exam: { session: {} } } }));
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      throw refusal(text);
    });
    expect((await handIn())?.outcome).toBe(outcome);
  });

  // The tries fail as given; the portal then says "already submitted". Only a try that went out
  // and lost its answer can be what the portal holds, whatever failed after it.
  const failures: Record<string, Record<string, unknown>> = {
    interrupted: { kind: "interrupted" },
    timeout: { kind: "timeout" },
    unreachable: { kind: "unreachable" },
    offline: { kind: "offline" },
    server: { kind: "server", status: 503 },
    "cut success": { kind: "not-json", status: 200, contentType: "application/json" },
    "proxy page": { kind: "not-json", status: 502, contentType: "text/html" },
  };
  it.each([
    ["the connection cut after it went out", "accepted", ["interrupted"]],
    ["no answer in time", "accepted", ["timeout"]],
    ["a success whose body came cut", "accepted", ["cut success"]],
    ["the portal out of reach", "alreadySubmitted", ["unreachable"]],
    ["no network", "alreadySubmitted", ["offline"]],
    ["the portal failing", "alreadySubmitted", ["server"]],
    ["a proxy's error page", "alreadySubmitted", ["proxy page"]],
    ["an answer lost twice", "accepted", ["interrupted", "timeout"]],
    ["an answer lost, then the portal out of reach", "accepted", ["interrupted", "unreachable"]],
    ["the portal out of reach, then an answer lost", "accepted", ["unreachable", "interrupted"]],
  ])("a hand-in failed by %s, then refused as already submitted, is %s", async (_, outcome, kinds: string[]) => {
    await loaded();
    let tries = 0;
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      const kind = kinds[tries++];
      if (kind) throw { message: "lost", retryable: true, ...failures[kind] };
      throw refusal("Exam already submitted");
    });
    for (const _ of kinds) expect(await handIn()).toBeNull();
    expect(await handIn()).toMatchObject({ outcome });
    await flush();
    const cleared = outcome === "accepted" ? 1 : 0;
    expect(shell.callsOf("exam_draft_clear")).toHaveLength(cleared);
    expect(shell.callsOf("exam_outbox_clear_all")).toHaveLength(cleared);
    expect(shell.callsOf("exam_will_clear")).toHaveLength(cleared);
  });

  it("the mark of a hand-in whose answer was lost goes when the window loads the exam afresh", async () => {
    await loaded();
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      throw { kind: "interrupted", message: "lost", retryable: true };
    });
    expect(await handIn()).toBeNull();
    await loaded();
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      throw refusal("Exam already submitted");
    });
    expect((await handIn())?.outcome).toBe("alreadySubmitted");
  });

  it.each([
    ["an answer that failed", "failed"],
    ["an answer still waiting to be sent", "pending"],
  ])("a late hand-in refused by an older portal with %s is not accepted, and drafts and outbox stay", async (_what, left) => {
    await loaded();
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
      throw { kind: "server", message: "trouble", retryable: true, status: 503 };
    });
    await chooseAnswer("q1", "B");
    if (left === "pending") typeAnswer("q2", "7");
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      throw refusal("Operation not permitted");
    });
    expect(await handIn()).toBeNull();
    await flush();
    expect(exam.outcome).toBeNull();
    expect(exam.handInProblem).toBe(UNSAVED_HAND_IN);
    expect(shell.callsOf("exam_draft_clear")).toHaveLength(0);
    expect(shell.callsOf("exam_outbox_clear_all")).toHaveLength(0);
    expect(shell.callsOf("exam_will_clear")).toHaveLength(0);
    expect(shell.reports.map((r) => r.scope)).toContain("exam.submit");
    await flushAllAnswers();
  });

  it("a late refusal counts as accepted once the write that was on the wire is saved", async () => {
    await loaded();
    let ack!: () => void;
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => new Promise((resolve) => (ack = () => resolve({}))));
    void chooseAnswer("q1", "B");
    await flush();
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      throw refusal("operation not permitted");
    });
    const outcome = handIn();
    await flush();
    ack();
    expect(await outcome).toEqual({ outcome: "accepted", oldServerRefusedLate: true });
    await flush();
    expect(shell.callsOf("exam_outbox_clear_all")).toHaveLength(1);
  });

  it.each([
    ["the portal failing", { kind: "server", message: "trouble", retryable: true, status: 503 }, "We could not hand your exam in. Every answer you saved is already with us."],
    ["no network", { kind: "offline", message: "down", retryable: true }, OFFLINE_HAND_IN],
    ["the portal out of reach", { kind: "unreachable", message: "down", retryable: true }, OFFLINE_HAND_IN],
  ])("a hand-in failed by %s says so and keeps everything for another try", async (_, failure, sentence) => {
    await loaded();
    portal.on("POST", `${P}/exam/${A}/submit`, () => {
      throw failure;
    });
    expect(await handIn()).toBeNull();
    expect(exam.handInProblem).toBe(sentence);
    expect(exam.submitting).toBe(false);
    expect(shell.callsOf("exam_draft_clear")).toHaveLength(0);
  });

  it("take-back clears displaced and resends failed answers", async () => {
    await loaded();
    portal.on("POST", `${P}/exam/${A}/answer/set`, { signatureChanged: true });
    await chooseAnswer("q1", "A");
    expect(exam.displaced).toBe(true);
    expect(exam.writes.q1).toBe("failed");
    portal.on("POST", `${P}/exam/${A}/transfer`, {});
    portal.on("POST", `${P}/exam/${A}/answer/set`, {});
    expect(await takeBack()).toBeNull();
    await flush();
    expect(exam.displaced).toBe(false);
    expect(exam.writes.q1).toBe("clean");
    expect(lines()).toContain("User transferred exam back to tab: sig-1");
  });
});

describe("answers sent again while the exam runs", () => {
  // The portal behind a link the test cuts and restores; what it holds, and every write that
  // reached it.
  let down: boolean;
  let held: Record<string, string>;
  let arrived: { questionId: string; answer: string }[];
  const offline = () => ({ kind: "offline", message: "down", retryable: true });
  const attempts = () => portal.sent("POST", `${P}/exam/${A}/answer/set`).map((w) => `${w.body.questionId}=${w.body.answer}`);
  beforeEach(() => {
    down = false;
    held = {};
    arrived = [];
    portal.on("POST", `${P}/exam/${A}/answer/set`, (req: { body: any }) => {
      if (down) throw offline();
      arrived.push({ questionId: req.body.questionId, answer: req.body.answer });
      held[req.body.questionId] = req.body.answer;
      return {};
    });
    portal.on("POST", `${P}/exam/${A}/answer/mark-for-review`, {});
    portal.on("GET", `${P}/exam/${A}/count-online`, { onlineCount: 3 });
  });

  it("a choice given during an outage goes again on a growing back-off and reaches the portal once", async () => {
    await loaded();
    down = true;
    await chooseAnswer("q1", "C");
    expect(exam.writes.q1).toBe("failed");
    expect(lines()).toContain("User answered question 1 with option C");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(attempts()).toEqual(["q1=C", "q1=C"]);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(attempts()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts()).toHaveLength(3);
    down = false;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(exam.writes.q1).toBe("clean");
    expect(arrived).toEqual([{ questionId: "q1", answer: "C" }]);
    expect(shell.callsOf("exam_outbox_clear").map((c) => c.args.questionId)).toEqual(["q1"]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(attempts()).toHaveLength(4);
    expect(resendingState()).toMatchObject({ running: false, armed: false, failures: 0 });
  });

  it("the portal answering anything sends the waiting answers at once, oldest given first", async () => {
    await loaded();
    down = true;
    typeAnswer("q2", "42");
    await vi.advanceTimersByTimeAsync(800);
    await chooseAnswer("q1", "B");
    expect(failedCount()).toBe(2);
    down = false;
    await refreshOnlineCount();
    await flush();
    expect(arrived.map((a) => a.questionId)).toEqual(["q2", "q1"]);
    expect(failedCount()).toBe(0);
    expect(resendingState().armed).toBe(false);
  });

  it("a round stops at the first answer that does not get through and keeps the order for the next", async () => {
    await loaded();
    down = true;
    await chooseAnswer("q1", "A");
    typeAnswer("q2", "7");
    await vi.advanceTimersByTimeAsync(800);
    const before = attempts().length;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(attempts().slice(before)).toEqual(["q1=A"]);
    down = false;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(arrived.map((a) => a.questionId)).toEqual(["q1", "q2"]);
  });

  it("a write whose reply was lost is sent again, the portal's answer to the repeat counts, and nothing goes a third time", async () => {
    await loaded();
    portal.on("POST", `${P}/exam/${A}/answer/set`, (req: { body: any }) => {
      held[req.body.questionId] = req.body.answer;
      arrived.push({ questionId: req.body.questionId, answer: req.body.answer });
      if (arrived.length === 1) throw offline(); // it got there; the reply did not
      return {};
    });
    await chooseAnswer("q1", "D");
    expect(exam.writes.q1).toBe("failed");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(exam.writes.q1).toBe("clean");
    expect(arrived).toHaveLength(2);
    expect(held).toEqual({ q1: "D" });
  });

  it("an answer sent again by Try again is not sent a second time by the round", async () => {
    await loaded();
    down = true;
    await chooseAnswer("q1", "A");
    down = false;
    let ack!: () => void;
    portal.on("POST", `${P}/exam/${A}/answer/set`, () => new Promise((resolve) => (ack = () => resolve({}))));
    const retried = retryAnswer("q1");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(attempts().slice(1)).toEqual(["q1=A"]);
    ack();
    expect(await retried).toBe("clean");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(attempts()).toHaveLength(2);
  });

  it("a marked answer sent again is marked again", async () => {
    await loaded(record({ questions: [{ _id: "q1", questionNo: 1, answer: "", answerType: "A", markedForReview: true }] }));
    down = true;
    await chooseAnswer("q1", "B");
    down = false;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(exam.writes.q1).toBe("clean");
    expect(exam.marked.q1).toBe(true);
  });

  it.each([
    ["displaced", () => portal.on("POST", `${P}/exam/${A}/answer/set`, { signatureChanged: true })],
    ["writing closed", () => shell.handle("exam_window", () => examWindow({ canWrite: false }))],
  ])("nothing goes again while %s", async (_what, arrange) => {
    await loaded();
    down = true;
    arrange();
    await chooseAnswer("q1", "A");
    const { refreshWindow } = await import("../../src/screens/exam/store");
    await refreshWindow();
    const before = attempts().length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(attempts()).toHaveLength(before);
  });

  describe("the hand-in", () => {
    beforeEach(() => portal.on("POST", `${P}/exam/${A}/submit`, { examResults: null }));

    it("sends the unsent answers first and then hands in", async () => {
      await loaded();
      down = true;
      await chooseAnswer("q1", "C");
      typeAnswer("q2", "9");
      down = false;
      expect((await handIn())?.outcome).toBe("accepted");
      const order = portal.requests.filter((r) => r.method === "POST").map((r) => r.path.slice(`${P}/exam/${A}/`.length));
      expect(order.slice(-3)).toEqual(["answer/set", "answer/set", "submit"]);
      expect(held).toEqual({ q1: "C", q2: "9" });
      await flush();
      expect(shell.callsOf("exam_outbox_clear_all")).toHaveLength(1);
    });

    it.each([
      ["the link down", offline, OFFLINE_UNSAVED_HAND_IN],
      ["the portal failing", () => ({ kind: "server", message: "trouble", retryable: true, status: 503 }), UNSAVED_HAND_IN],
    ])("waits, says why and keeps the outbox when an answer still does not get through (%s)", async (_, failure, sentence) => {
      await loaded();
      down = true;
      await chooseAnswer("q1", "C");
      portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
        if (down) throw failure();
        held.q1 = "C";
        return {};
      });
      expect(await handIn()).toBeNull();
      expect(exam.handInProblem).toBe(sentence);
      expect(portal.sent("POST", `${P}/exam/${A}/submit`)).toHaveLength(0);
      await flush();
      expect(shell.callsOf("exam_outbox_clear_all")).toHaveLength(0);
      down = false;
      expect((await handIn())?.outcome).toBe("accepted");
      expect(held).toEqual({ q1: "C" });
    });

    it("after the time the portal decides about an unsent answer, and a refused one does not hold the hand-in", async () => {
      await loaded();
      down = true;
      await chooseAnswer("q1", "C");
      shell.handle("exam_window", () => examWindow({ canWrite: false }));
      const { refreshWindow } = await import("../../src/screens/exam/store");
      await refreshWindow();
      portal.on("POST", `${P}/exam/${A}/answer/set`, () => {
        throw refusal("Exam time has ended");
      });
      expect((await handIn())?.outcome).toBe("accepted");
      expect(exam.writes.q1).toBe("expired");
    });
  });
});
