// The stage of the exam window's browser tests: a portal and a recording engine that keep their
// state behind the fake shell, for one application of fonmarra.
export const A = "app000000000000000000042";

/** A portal and a recording engine that keep their state, behind the fake shell. */
export const examComputer = `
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
  // state.paper, when a test sets it, changes the exam ({ exam }) or replaces its questions or
  // challenges ({ questions, challenges })
  const record = () => ({
    application: { examStart: state.started ? new Date(Date.now() - 60000).toISOString() : undefined, examSubmitted: state.submitted, paid: true,
      exam: { _id: "e1", session: { sessionAlias: "Main" }, examTime: 45, examType: "mcq", terms: "<p>Work alone.</p>", category: { name: "Mathematics" },
        ...(state.paper?.exam ?? {}) } },
    questions: state.paper?.questions ?? [
      { _id: "q1", questionNo: 1, questionText: "Two plus two?", answer: state.answers.q1 ?? "", answerType: "A" },
      { _id: "q2", questionNo: 2, questionText: "Six times seven?", answer: state.answers.q2 ?? "", answerType: "number" },
    ],
    ...(state.paper?.challenges ? { challenges: state.paper.challenges } : {}),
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

