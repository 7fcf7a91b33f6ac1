// Browser flow of one exam in the exam window: the recording notice, setting up and starting the
// recording, the rules, answering, handing in and the aftermath.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage } from "./harness";

const env = servedBrowser();
const A = "app000000000000000000042";

/** A portal and a recording engine that keep their state, behind the fake shell. */
const examComputer = `
  const A = ${JSON.stringify(A)};
  const P = "/api/exam/arena-v2";
  const state = { started: false, submitted: false, answers: {}, acked: false };
  const rec = { running: false, recordStarted: false, applicationId: null, slots: [], ready: false };
  window.__state = state;
  shell.handle("session", { signedIn: true, svoUserId: "u1", organization: "fonmarra", brand: "fonmarra" });
  shell.handle("arena_signature", "sig-1");
  shell.handle("clock_offset_ms", { offsetMs: 0, synced: true });
  shell.handle("exam_window", () => ({ opensAt: Date.now() - 600000, closesAt: Date.now() + 3600000, examEndsAt: Date.now() + 3000000,
    canStart: true, awaitingOpen: false, canWrite: true, canSubmit: !state.submitted, closed: false }));
  for (const c of ["exam_draft_set", "exam_draft_clear", "exam_outbox_put", "exam_outbox_clear", "exam_outbox_clear_all",
    "exam_will_tick", "exam_will_clear", "exam_will_exit", "telemetry_enqueue", "telemetry_context", "telemetry_flush",
    "kiosk_enter", "kiosk_exit", "recording_preview", "recording_verify", "recording_thumbnail"]) shell.handle(c, null);
  shell.handle("exam_draft_get", null);
  shell.handle("exam_outbox_pending", []);
  shell.handle("exam_will_take", { prev: null, launchId: "L", windowGen: 1 });
  shell.handle("close_exam_window", true);
  shell.handle("permissions_required_satisfied", true);
  shell.handle("permissions_status", [{ id: "camera", required: true, state: "granted", sentence: "" }]);
  shell.handle("recording_environment", { displays: 1, displaysMeasured: true, virtualCameras: [], vm: false, remoteControl: false });
  shell.handle("recording_cameras", []);
  shell.handle("recording_state", () => rec);
  shell.handle("recording_prepare", (a) => {
    rec.applicationId = a.applicationId;
    rec.slots = [{ id: "screen", label: "Your screen", device: "Display 1", state: { state: "idle" }, required: true, canSkip: false }];
    return rec;
  });
  shell.handle("recording_start", () => {
    rec.running = true; rec.recordStarted = true; rec.ready = true;
    rec.slots = rec.slots.map((s) => ({ ...s, state: { state: "recording" } }));
    return rec;
  });
  shell.handle("recording_finish", () => {
    rec.running = false;
    rec.slots = rec.slots.map((s) => ({ ...s, state: { state: "draining" }, finalize: { status: "completed", dropped: 0 } }));
    return { screen: { dropped: 0 } };
  });
  shell.handle("recording_progress", { total: 4, uploaded: 4, pending: false, sweeping: false });
  const record = () => ({
    application: { examStart: state.started ? new Date(Date.now() - 60000).toISOString() : undefined, examSubmitted: state.submitted, paid: true,
      exam: { _id: "e1", session: { sessionAlias: "Main" }, examTime: 45, examType: "mcq", terms: "<p>Work alone.</p>", category: { name: "Mathematics" } } },
    questions: [
      { _id: "q1", questionNo: 1, questionText: "Two plus two?", answer: state.answers.q1 ?? "", answerType: "A" },
      { _id: "q2", questionNo: 2, questionText: "Six times seven?", answer: state.answers.q2 ?? "", answerType: "number" },
    ],
    timing: { serverNow: new Date().toISOString() },
  });
  shell.handle("api", (a) => {
    const key = a.method + " " + a.path;
    if (key === "GET " + P + "/application/" + A) return record();
    if (key === "POST " + P + "/exam/" + A + "/start") { state.started = true; return {}; }
    if (key === "POST " + P + "/exam/" + A + "/answer/set") { state.answers[a.body.questionId] = a.body.answer; return {}; }
    if (key === "POST " + P + "/exam/" + A + "/submit") { state.submitted = true; return { examResults: null }; }
    if (key === "GET " + P + "/exam/" + A + "/count-online") return { onlineCount: 12 };
    if (key === "GET " + P + "/poll/" + A + "/fetch") return {};
    if (key === "GET /api/file/recording/v1/disclosure") return { currentVersion: "rec-2026-10", acknowledged: [] };
    if (key === "POST /api/file/recording/v1/disclosure/ack") { state.acked = true; return {}; }
    if (key === "GET /api/utils/organization/organization-data") return [];
    throw { kind: "server", message: "no route " + key, retryable: false, status: 404 };
  });
`;

const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });

describe("an exam in the exam window", () => {
  it("goes from the notice through set-up, the rules and the room to the aftermath", async () => {
    const s = await stage(env.browser, examComputer, { label: "exam" });
    const p = s.page;
    await p.goto(`${env.served.origin}/index.html#/exam/readiness?application=${A}&organization=fonmarra`);

    // the notice, then the one source and Start recording
    await button(p, "Continue").click();
    await p.waitForSelector('[data-slot="screen"]');
    expect(await p.evaluate(() => (window as any).__state.acked)).toBe(true);
    expect(await p.evaluate(() => localStorage.getItem("recDisclosure:desktop:u1:rec-2026-10"))).toBe("acked");
    await button(p, "Looks right").click();
    await button(p, "Start recording").click();

    // the rules
    await p.waitForFunction(() => location.hash.startsWith("#/exam/rules"));
    await p.waitForSelector("text=Work alone.");
    await button(p, "Start the exam").click();
    await p.getByRole("switch").check();
    await button(p, "Start exam").click();

    // the room: a choice, a typed number, then the end
    await p.waitForFunction(() => location.hash.startsWith("#/exam/room"));
    await p.waitForSelector("text=Two plus two?");
    await button(p, "B").click();
    await button(p, "Next").click();
    await p.getByLabel("Your answer").fill("42");
    await p.waitForFunction(() => (window as any).__state.answers.q2 === "42");
    await button(p, "End exam").click();
    await p.locator(".dlg-confirm").click();

    await p.waitForFunction(() => location.hash.startsWith("#/exam/aftermath"));
    await p.waitForSelector("text=Your exam has been submitted successfully");
    expect(await p.evaluate(() => (window as any).__state)).toMatchObject({ started: true, submitted: true, answers: { q1: "B", q2: "42" } });
    const actions: string[] = await p.evaluate(() => (window as any).__fake.callsOf("telemetry_enqueue").map((c: any) => c.args.row.action));
    expect(actions).toEqual(expect.arrayContaining([
      "User has started recording for the exam", "Recording readiness check", "Exam started. Timer initiated.",
      "Exam lockdown started", "User answered question 1 with option B", "User submitted the exam",
    ]));
    await p.waitForSelector("text=Uploaded");
    const stored = await p.evaluate(() => JSON.parse(localStorage.getItem("corvantis.recording-outcomes.v1") ?? "{}"));
    expect(stored[A]).toMatchObject({ recorded: 1, skipped: 0, truncated: 0, unclosed: 0 });
    expect(await s.violations()).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.context.close();
  }, 60_000);
});
