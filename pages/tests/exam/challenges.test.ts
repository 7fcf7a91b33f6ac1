// The AI challenges of a challenge paper: generating (its refusals before anything is sent, the
// quota, `reused`), submitting (each refusal's sentence, the reload after success) and the pane.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import ExamRoom from "../../src/screens/exam/ExamRoom.vue";
import { willTakeover, clockOffset, outboxListing, environmentReport, examWindowAnswer, installFakeShell, recorderSnapshot, type FakeShell } from "../../src/shell/fake";
import { exam, generateForChallenge, resetExamStore, submitChallenge } from "../../src/screens/exam/store";
import { resetTelemetry } from "../../src/screens/exam/telemetry";
import { Portal, driveExamClock, mountExamScreen, refusal, restoreExamClock } from "./portal";

const A = "app77";
const P = "/api/exam/arena-v2";
const START = Date.parse("2026-12-15T10:00:00Z");
const IMAGE = "/api/file/bedrock/generate/image";
const HTML = "/api/file/bedrock/generate/html";
const SUBMIT = `${P}/exam/${A}/challenge/submit`;
let shell: FakeShell;
let portal: Portal;
let submitted: Record<string, string>;
let remaining: number | undefined;
let referenceFile: string;

const challenges = () => [
  { _id: "c1", category: "sd", name: "Draw a lighthouse", file: { upload: { fileName: referenceFile, entityType: "challenge", entityId: "c1" } }, quota: remaining === undefined ? undefined : { remaining, total: 3 }, submission: submitted.c1 ? { imageId: submitted.c1 } : null },
  { _id: "c2", category: "vibecoding", name: "", submission: submitted.c2 ? { imageId: submitted.c2 } : null },
];
const record = () => ({
  application: { examStart: "2026-12-15T09:00:00Z", paid: true, exam: { _id: "e1", session: { s: 1 }, examTime: 60 } },
  questions: [],
  challenges: challenges(),
  timing: { serverNow: new Date(Date.now()).toISOString() },
});
const reads = () => portal.sent("GET", `${P}/application/${A}`).length;
const settle = async () => {
  await vi.advanceTimersByTimeAsync(0);
  for (let i = 0; i < 3; i++) await flushPromises();
};

async function mountRoom() {
  const w = await mountExamScreen(ExamRoom, "room", { application: A, organization: "fonmarra" });
  await settle();
  return w;
}

beforeEach(() => {
  driveExamClock({ wall: () => Date.now(), mono: () => Date.now() - START }, true);
  vi.setSystemTime(START);
  document.body.innerHTML = "";
  submitted = {};
  remaining = 2;
  referenceFile = "ref.png";
  shell = installFakeShell({
    label: "exam",
    handlers: {
      arena_signature: "sig",
      exam_window: () => examWindowAnswer({ opensAt: START - 3_600_000, closesAt: START + 3_600_000, examEndsAt: START + 3_000_000 }),
      exam_draft_get: null, exam_draft_clear: null, exam_draft_set: null,
      exam_outbox_pending: outboxListing(), exam_outbox_put: null, exam_outbox_clear: null, exam_outbox_clear_all: null,
      exam_will_take: willTakeover({ prev: null, launchId: "L", windowGen: 1 }), exam_will_tick: null, exam_will_clear: null,
      telemetry_enqueue: null, telemetry_context: null, telemetry_flush: null,
      clock_offset_ms: clockOffset(0, false),
      recording_state: recorderSnapshot({ running: true, recordStarted: true, applicationId: A, slots: [{ id: "screen", label: "Your screen", state: { state: "recording" } }] }),
      recording_environment: environmentReport({ sessionType: "x11" }),
      recording_verify: recorderSnapshot(),
      kiosk_enter: null, kiosk_exit: null,
      exam_image: "data:image/png;base64,REF",
    },
  });
  portal = new Portal(shell);
  portal.on("GET", `${P}/application/${A}`, () => record());
  portal.on("GET", `${P}/exam/${A}/count-online`, () => ({ onlineCount: 3, timing: { serverNow: new Date(Date.now()).toISOString() } }));
  portal.on("GET", "/api/utils/organization/organization-data", [{ slug: "fonmarra", domains: ["exam.example"] }]);
  portal.on("GET", `${P}/poll/${A}/fetch`, {});
  portal.on("POST", "/api/imagination/image/fetch/my-images", { images: [] });
  portal.on("POST", "/api/imagination/vibe-coding/fetch/my-images", {});
  resetExamStore();
  resetTelemetry();
});

afterEach(restoreExamClock);

describe("generating for a challenge", () => {
  it.each([
    ["c9", "a lighthouse", 2, "This challenge is not on the paper."],
    ["c1", "   ", 2, "Write a prompt first."],
    ["c1", "a lighthouse", 0, "Maximum image generation limit reached for this challenge"],
    ["c1", "a lighthouse", -1, "Maximum image generation limit reached for this challenge"],
  ])("%s with prompt %j and %s left is refused before anything is sent", async (id, prompt, left, sentence) => {
    remaining = left;
    const w = await mountRoom();
    expect(await generateForChallenge(id, prompt)).toBe(sentence);
    expect(portal.sent("POST", IMAGE)).toHaveLength(0);
    expect(exam.generating).toBeNull();
    w.unmount();
  });

  it("sends the trimmed prompt, patiently; the answer goes first, is chosen and uses one generation", async () => {
    portal.on("POST", "/api/imagination/image/fetch/my-images", { images: [{ _id: "g1", category: "sd", prompt: "old" }] });
    portal.on("POST", IMAGE, { image: { _id: "g2", category: "sd", prompt: "a lighthouse" }, reused: false });
    const w = await mountRoom();
    expect(w.text()).toContain("Challenge 1 of 2 · 2 of 3 generations left");
    expect(await generateForChallenge("c1", "  a lighthouse ")).toBeNull();
    expect(portal.sent("POST", IMAGE)[0].body).toEqual({ prompt: "a lighthouse", applicationId: A, challengeId: "c1" });
    expect(shell.callsOf("api").find((c) => c.args.path === IMAGE)!.args.patient).toBe(true);
    expect(exam.generations.c1.map((g) => g._id)).toEqual(["g2", "g1"]);
    expect(exam.selectedGeneration.c1).toBe("g2");
    await flushPromises();
    expect(w.text()).toContain("1 of 3 generations left");
    w.unmount();
  });

  it("a reused generation keeps the quota and replaces its own entry", async () => {
    portal.on("POST", "/api/imagination/image/fetch/my-images", { images: [{ _id: "g1", prompt: "a" }, { _id: "g2", prompt: "b" }] });
    portal.on("POST", IMAGE, { image: { _id: "g2", prompt: "b" }, reused: true });
    const w = await mountRoom();
    expect(await generateForChallenge("c1", "b")).toBeNull();
    expect(exam.generations.c1.map((g) => g._id)).toEqual(["g2", "g1"]);
    expect(exam.challenges[0].quota.remaining).toBe(2);
    w.unmount();
  });

  it("without a quota nothing is counted, and a vibe-coding challenge goes to the page builder", async () => {
    remaining = undefined;
    portal.on("POST", HTML, { image: { _id: "h1", outputHtml: "<p>hi</p>", prompt: "a page" } });
    const w = await mountRoom();
    expect(w.text()).toContain("No generation limit is set for this challenge.");
    expect(await generateForChallenge("c2", "a page")).toBeNull();
    expect(portal.sent("POST", HTML)).toHaveLength(1);
    expect(exam.challenges[1].quota).toBeUndefined();
    w.unmount();
  });

  it("a refused generation is reported and answered with its sentence; the quota stays", async () => {
    portal.on("POST", IMAGE, () => {
      throw refusal("The prompt was not allowed.");
    });
    const w = await mountRoom();
    expect(await generateForChallenge("c1", "x")).toBe("The prompt was not allowed.");
    expect(shell.reports.some((r) => r.scope === "exam.generate")).toBe(true);
    expect(exam.challenges[0].quota.remaining).toBe(2);
    expect(exam.generating).toBeNull();
    w.unmount();
  });
});

describe("submitting a challenge", () => {
  it.each([
    ["c9", "g1", "This challenge is not on the paper."],
    ["c1", null, "Generate something and select it before you can submit this challenge."],
  ])("%s with %s selected is refused before anything is sent", async (id, selected, sentence) => {
    const w = await mountRoom();
    if (selected) exam.selectedGeneration[id] = selected;
    expect(await submitChallenge(id)).toBe(sentence);
    expect(portal.sent("POST", SUBMIT)).toHaveLength(0);
    w.unmount();
  });

  it.each([
    ["the exam opened elsewhere", { signatureChanged: true }, "This exam was opened somewhere else.", true, false],
    ["time ended", refusal("Exam time has ended"), "Your exam time has ended.", false, false],
    ["another refusal", refusal("Image is not yours"), "Image is not yours", false, true],
  ])("%s reads its own sentence and does not reload", async (_what, answer, sentence, displaced, reported) => {
    portal.on("POST", SUBMIT, () => {
      if ("kind" in answer) throw answer;
      return answer;
    });
    const w = await mountRoom();
    const before = reads();
    exam.selectedGeneration.c1 = "g1";
    expect(await submitChallenge("c1")).toBe(sentence);
    expect(exam.displaced).toBe(displaced);
    expect(shell.reports.some((r) => r.scope === "exam.challenge")).toBe(reported);
    expect(reads()).toBe(before);
    w.unmount();
  });

  it("a success sends the choice with the signature, logs it and reloads onto the next challenge", async () => {
    portal.on("POST", SUBMIT, () => {
      submitted.c1 = "g1";
      return {};
    });
    const w = await mountRoom();
    const before = reads();
    exam.selectedGeneration.c1 = "g1";
    expect(await submitChallenge("c1")).toBeNull();
    expect(portal.sent("POST", SUBMIT)[0].body).toEqual({ challengeId: "c1", imageId: "g1", signature: "sig" });
    expect(reads()).toBe(before + 1);
    expect(exam.challengeAt).toBe(1);
    expect(shell.callsOf("telemetry_enqueue").map((c) => c.args.row.action)).toContain("Challenge 1 submitted with generation ID: g1");
    w.unmount();
  });
});

describe("the challenge pane", () => {
  const button = (w: Awaited<ReturnType<typeof mountRoom>>, label: string) => w.findAll("button").find((b) => b.text() === label);

  it("a generation that fails after the student moved on says nothing on the next challenge", async () => {
    let fail!: (e: unknown) => void;
    portal.on("POST", IMAGE, () => new Promise((_, no) => (fail = no)));
    const w = await mountRoom();
    await w.find("textarea").setValue("a lighthouse");
    await button(w, "Generate")!.trigger("click");
    await flushPromises();
    expect(button(w, "Generating…")).toBeDefined();
    exam.challengeAt = 1;
    await settle();
    expect(w.text()).toContain("Vibe coding");
    fail(refusal("The prompt was not allowed."));
    await settle();
    expect(w.text()).not.toContain("The prompt was not allowed.");
    expect(w.find("[role=alert]").exists()).toBe(false);
    w.unmount();
  });

  it("a paste into the prompt is allowed and sends the pasted line with its count, naming the challenge by place", async () => {
    const w = await mountRoom();
    const paste = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(paste, "clipboardData", { value: { getData: (t: string) => (t === "text/plain" ? "a lighthouse at dusk" : "") } });
    w.find("textarea").element.dispatchEvent(paste);
    await settle();
    expect(paste.defaultPrevented).toBe(false);
    const rows = shell.callsOf("telemetry_enqueue").map((c) => c.args.row).filter((r) => r.action === "User pasted into an answer");
    expect(rows).toHaveLength(1);
    expect(rows[0].details).toMatchObject({ reason: "20 characters were pasted into an answer", characters: 20, questionNo: 1 });
    w.unmount();
  });

  it("the reference picture opens the zoom, which a click or Escape closes", async () => {
    const w = await mountRoom();
    const zoom = () => w.find(".zoom");
    for (const close of [(z: ReturnType<typeof zoom>) => z.trigger("click"), (z: ReturnType<typeof zoom>) => z.trigger("keydown", { key: "Escape" })]) {
      await w.find("img[alt='Challenge reference']").trigger("click");
      expect(zoom().exists()).toBe(true);
      expect(zoom().attributes("aria-label")).toBe("Challenge reference");
      expect(document.activeElement).toBe(zoom().element); // so Escape reaches it without a click
      expect(zoom().find("img").attributes("src")).toBe("data:image/png;base64,REF");
      await close(zoom());
      await flushPromises();
      expect(zoom().exists()).toBe(false);
      // The focus goes back to the picture that opened the zoom, not to the page's body.
      expect(document.activeElement).toBe(w.find("button.reference").element);
    }
    w.unmount();
  });

  it("a reference or a generation's picture that could not be loaded is asked for again when its challenge is shown again; a loaded one is fetched once", async () => {
    // Picture names of their own: pictures that loaded are kept for the sitting, across tests too.
    referenceFile = "ref-down.png";
    const upload = (id: string) => ({ upload: { fileName: `${id}-retry.png`, entityType: "generation", entityId: id } });
    portal.on("POST", "/api/imagination/image/fetch/my-images", {
      images: [{ _id: "g1", category: "sd", prompt: "first", file: upload("g1") }, { _id: "g2", category: "sd", prompt: "second", file: upload("g2") }],
    });
    const down = new Set(["ref-down.png", "g2-retry.png"]);
    shell.handle("exam_image", (args: Record<string, unknown>) => {
      if (down.has(String(args.fileName))) throw new Error("the picture service is down");
      return `data:image/png;base64,${String(args.fileName)}`;
    });
    const fetched = (name: string) => shell.callsOf("exam_image").filter((c) => c.args.fileName === name).length;
    const w = await mountRoom();
    const shown = () => w.findAll(".gen").map((g) => (g.find("img").exists() ? g.find("img").attributes("src") : g.text()));
    expect(w.text()).toContain("the reference could not be loaded");
    expect(w.find("img[alt='Challenge reference']").exists()).toBe(false);
    expect(shown()).toEqual(["data:image/png;base64,g1-retry.png", "no previewsecond"]);
    expect(shell.reports.some((r) => r.scope === "exam.generations")).toBe(true);

    // The service is back; the student looks at another challenge and comes back.
    down.clear();
    exam.challengeAt = 1;
    await settle();
    exam.challengeAt = 0;
    await settle();
    expect(w.find("img[alt='Challenge reference']").attributes("src")).toBe("data:image/png;base64,ref-down.png");
    expect(w.text()).not.toContain("the reference could not be loaded");
    expect(shown()).toEqual(["data:image/png;base64,g1-retry.png", "data:image/png;base64,g2-retry.png"]);
    expect([fetched("ref-down.png"), fetched("g1-retry.png"), fetched("g2-retry.png")]).toEqual([2, 1, 2]);
    w.unmount();
  });

  // One picture challenge to look at: nothing else to go to and come back from.
  it.each([
    ["the next generation", async (w: Awaited<ReturnType<typeof mountRoom>>) => {
      await w.find("textarea").setValue("a boat");
      await button(w, "Generate")!.trigger("click");
    }],
    ["a press of its card", async (w: Awaited<ReturnType<typeof mountRoom>>) => {
      await w.findAll(".gen").find((g) => g.text().includes("no preview"))!.trigger("click");
    }],
    ["a timer while it is missing", async () => {
      await vi.advanceTimersByTimeAsync(15_000);
    }],
  ])("a generation's picture that could not be loaded is fetched again in place on %s", async (how, again) => {
    // A picture name of its own per case: pictures that loaded are kept for the sitting.
    const file = `g1-${how.replace(/\W+/g, "-")}.png`;
    portal.on("POST", "/api/imagination/image/fetch/my-images", {
      images: [{ _id: "g1", category: "sd", prompt: "first", file: { upload: { fileName: file, entityType: "generation", entityId: "g1" } } }],
    });
    portal.on("POST", IMAGE, { image: { _id: "g2", category: "sd", prompt: "a boat" }, reused: false });
    let down = true;
    shell.handle("exam_image", (args: Record<string, unknown>) => {
      if (down && args.fileName === file) throw new Error("the picture service is down");
      return `data:image/png;base64,${String(args.fileName)}`;
    });
    const fetched = () => shell.callsOf("exam_image").filter((c) => c.args.fileName === file).length;
    const reported = () => shell.reports.filter((r) => r.scope === "exam.generations").length;
    const w = await mountRoom();
    const picture = () => w.findAll(".gen").find((g) => g.text().includes("first"))!.find("img");
    expect(picture().exists()).toBe(false);
    expect(reported()).toBe(1);

    down = false;
    await again(w);
    await settle();
    expect(exam.challengeAt).toBe(0);
    expect(picture().attributes("src")).toBe(`data:image/png;base64,${file}`);
    expect(fetched()).toBe(2);
    // Once it is in, nothing more is asked for it.
    await vi.advanceTimersByTimeAsync(60_000);
    await settle();
    expect(fetched()).toBe(2);
    w.unmount();
  });

  it("the timer asks again as long as a picture is missing, without a log line for each try", async () => {
    portal.on("POST", "/api/imagination/image/fetch/my-images", {
      images: [{ _id: "g1", category: "sd", prompt: "first", file: { upload: { fileName: "g1-always-down.png", entityType: "generation", entityId: "g1" } } }],
    });
    shell.handle("exam_image", () => {
      throw new Error("the picture service is down");
    });
    const w = await mountRoom();
    const fetched = () => shell.callsOf("exam_image").filter((c) => c.args.fileName === "g1-always-down.png").length;
    expect(fetched()).toBe(1);
    await vi.advanceTimersByTimeAsync(45_000);
    await settle();
    expect(fetched()).toBe(4);
    expect(shell.reports.filter((r) => r.scope === "exam.generations")).toHaveLength(1);
    w.unmount();
    await vi.advanceTimersByTimeAsync(45_000);
    expect(fetched()).toBe(4);
  });

  it("with the reference and several pictures missing, one timer asks for each once a round until all are in", async () => {
    referenceFile = "ref-round.png";
    const names = ["g1-round.png", "g2-round.png", "g3-round.png"];
    portal.on("POST", "/api/imagination/image/fetch/my-images", {
      images: names.map((fileName, i) => ({ _id: `g${i + 1}`, category: "sd", prompt: `p${i + 1}`, file: { upload: { fileName, entityType: "generation", entityId: `g${i + 1}` } } })),
    });
    let down = true;
    shell.handle("exam_image", (args: Record<string, unknown>) => {
      if (down) throw new Error("the picture service is down");
      return `data:image/png;base64,${String(args.fileName)}`;
    });
    const fetched = (name: string) => shell.callsOf("exam_image").filter((c) => c.args.fileName === name).length;
    const w = await mountRoom();
    expect([referenceFile, ...names].map(fetched)).toEqual([1, 1, 1, 1]);
    await vi.advanceTimersByTimeAsync(15_000);
    await settle();
    expect([referenceFile, ...names].map(fetched)).toEqual([2, 2, 2, 2]);

    down = false;
    await vi.advanceTimersByTimeAsync(15_000);
    await settle();
    expect(w.find("img[alt='Challenge reference']").exists()).toBe(true);
    expect(w.findAll(".gen img")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(60_000);
    await settle();
    expect([referenceFile, ...names].map(fetched)).toEqual([3, 3, 3, 3]);
    w.unmount();
  });

  it("the button is off for a blank prompt, and with the quota used up the pane says why", async () => {
    remaining = 0;
    const w = await mountRoom();
    expect(button(w, "Generate")!.attributes("disabled")).toBeDefined();
    await w.find("textarea").setValue("a lighthouse");
    await button(w, "Generate")!.trigger("click");
    await flushPromises();
    expect(w.find("[role=alert]").text()).toBe("Maximum image generation limit reached for this challenge");
    expect(portal.sent("POST", IMAGE)).toHaveLength(0);
    w.unmount();
  });
});
