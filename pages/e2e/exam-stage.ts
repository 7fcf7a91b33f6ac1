// The stage of the exam window's browser tests: a portal and a recording engine that keep their
// state behind the fake shell, for one application of fonmarra.
export const A = "app000000000000000000042";

/** A portal and a recording engine that keep their state, behind the fake shell. */
export const examComputer = `
  const A = ${JSON.stringify(A)};
  const P = "/api/exam/arena-v2";
  const state = { started: false, submitted: false, answers: {}, acked: false };
  const rec = { running: false, recordStarted: false, applicationId: null, slots: [] };
  window.__state = state;
  shell.handle("session", CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", organization: "fonmarra", brand: "fonmarra" }));
  shell.handle("arena_signature", "sig-1");
  shell.handle("clock_offset_ms", CorvantisFake.clockOffset(0, true));
  // state.window, when a test sets it, changes fields of the core's time window
  shell.handle("exam_window", () => CorvantisFake.examWindowAnswer({ opensAt: Date.now() - 600000, closesAt: Date.now() + 3600000,
    examEndsAt: Date.now() + 3000000, submitDeadline: Date.now() + 3000000, canSubmit: !state.submitted, ...(state.window ?? {}) }));
  for (const c of ["exam_draft_set", "exam_draft_clear", "exam_outbox_put", "exam_outbox_clear", "exam_outbox_clear_all",
    "exam_will_tick", "exam_will_clear", "exam_will_exit", "telemetry_enqueue", "telemetry_context", "telemetry_flush",
    "kiosk_enter", "kiosk_exit", "recording_preview", "recording_thumbnail"]) shell.handle(c, null);
  shell.handle("exam_draft_get", null);
  shell.handle("exam_outbox_pending", CorvantisFake.outboxListing());
  shell.handle("exam_will_take", CorvantisFake.willTakeover({ prev: null, launchId: "L", windowGen: 1 }));
  shell.handle("close_exam_window", true);
  shell.handle("permissions_required_satisfied", true);
  shell.handle("permissions_status", [CorvantisFake.permissionItem()]);
  const R = CorvantisFake;
  shell.handle("recording_environment", R.environmentReport());
  shell.handle("recording_cameras", []);
  const snapshot = () => R.recorderSnapshot(rec);
  shell.handle("recording_state", snapshot);
  shell.handle("recording_verify", snapshot);
  shell.handle("recording_prepare", (a) => {
    rec.applicationId = a.applicationId;
    rec.slots = [{ id: "screen", label: "Your screen", device: "Display 1", state: { state: "idle" }, required: true, canSkip: false }];
    return snapshot();
  });
  shell.handle("recording_start", () => {
    rec.running = true; rec.recordStarted = true;
    rec.slots = rec.slots.map((s) => ({ ...s, state: { state: "recording" } }));
    return snapshot();
  });
  shell.handle("recording_finish", () => {
    rec.running = false;
    rec.slots = rec.slots.map((s) => ({ ...s, state: { state: "draining" }, finalize: R.finishRecord() }));
    return { screen: R.finishRecord() };
  });
  // state.uploading, when a test sets it, keeps three of the four parts still to send
  shell.handle("recording_progress", () => (state.uploading ? R.uploadTotals(4, 1) : R.uploadTotals(4, 4)));
  // state.paper, when a test sets it, changes the exam ({ exam }), replaces its questions,
  // challenges or extra times ({ questions, challenges, extensions }) or adds to its timing ({ timing })
  const record = () => ({
    application: { examStart: state.started ? new Date(Date.now() - 60000).toISOString() : undefined, examSubmitted: state.submitted, paid: true,
      exam: { _id: "e1", session: { sessionAlias: "Main" }, examTime: 45, examType: "mcq", terms: "<p>Work alone.</p>", category: { name: "Mathematics" },
        ...(state.paper?.exam ?? {}) } },
    questions: state.paper?.questions ?? [
      { _id: "q1", questionNo: 1, questionText: "Two plus two?", answer: state.answers.q1 ?? "", answerType: "A" },
      { _id: "q2", questionNo: 2, questionText: "Six times seven?", answer: state.answers.q2 ?? "", answerType: "number" },
    ],
    ...(state.paper?.challenges ? { challenges: state.paper.challenges } : {}),
    ...(state.paper?.extensions ? { extensions: state.paper.extensions } : {}),
    timing: { serverNow: new Date().toISOString(), ...(state.paper?.timing ?? {}) },
  });
  shell.handle("api", (a) => {
    const key = a.method + " " + a.path;
    if (key === "GET " + P + "/application/" + A) return record();
    if (key === "POST " + P + "/exam/" + A + "/start") { state.started = true; return {}; }
    if (key === "POST " + P + "/exam/" + A + "/answer/set") { state.answers[a.body.questionId] = a.body.answer; return {}; }
    if (key === "POST " + P + "/exam/" + A + "/submit") { state.submitted = true; return { examResults: null }; }
    if (key === "GET " + P + "/exam/" + A + "/count-online") return { onlineCount: 12 };
    // state.survey, when a test sets it, is the exam's survey (already taken)
    if (key === "GET " + P + "/poll/" + A + "/fetch") return state.survey ? { survey: { _id: state.survey } } : {};
    if (state.survey && key === "GET /api/statics/survey/fetch-survey/" + state.survey) return { _id: state.survey, response: { at: 1 } };
    if (key === "GET /api/file/recording/v1/disclosure") return { currentVersion: "rec-2026-10", acknowledged: [] };
    if (key === "POST /api/file/recording/v1/disclosure/ack") { state.acked = true; return {}; }
    if (key === "GET /api/utils/organization/organization-data") return [];
    // state.routes, when a test sets it, answers more of the portal by method and path
    if (state.routes && key in state.routes) return state.routes[key](a);
    throw { kind: "server", message: "no route " + key, retryable: false, status: 404 };
  });
`;

