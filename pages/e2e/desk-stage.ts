// The stage of the desk's browser tests: a signed-in student of fonmarra whose portal answers
// through window.__routes, and the opener that boots the pages onto the exams list.
import type { Browser } from "playwright-core";
import { stage, type Served, type Stage } from "./harness";

/** A signed-in student of fonmarra whose portal answers through window.__routes. */
export const desk = `
  const view = CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", brand: "fonmarra", organization: "fonmarra", lastOlympiad: "fonmarra",
    profile: { firstName: "Ana", lastName: "Lee", userType: "student", grade: "8", email: "ana@x.test" }, hasStoredCredential: true });
  shell.handle("permissions_status", [CorvantisFake.permissionItem()]);
  shell.handle("restore", view);
  shell.handle("session", view);
  shell.handle("enter_olympiad", view);
  shell.handle("update_status", CorvantisFake.updateStatus({ state: "idle", currentVersion: "1.6.8" }));
  shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: "system", notifications: true, promotionalAccounts: [] }));
  shell.handle("exam_window_open", false);
  shell.handle("recording_drain_abandoned", 0);
  shell.handle("recording_state", CorvantisFake.recorderSnapshot());
  shell.handle("recording_progress", CorvantisFake.uploadTotals(0, 0));
  shell.handle("notify_marks", CorvantisFake.notifyMarks({ seenAt: "2026-01-01T00:00:00Z" }));
  shell.handle("notify_start", null);
  shell.handle("survey_marker_get", null);
  shell.handle("clock_offset_ms", CorvantisFake.clockOffset(0, true));
  shell.handle("open_exam_window", null);
  shell.handle("open_external", null);
  shell.handle("open_brand_site", null);
  shell.handle("open_document_viewer", null);
  shell.handle("rich_image", "data:image/gif;base64,R0lGODlhAQABAAAAACw=");
  shell.handle("sign_in_methods", { password: { set: true }, google: { linked: true, removable: false }, apple: { linked: false } });
  shell.handle("auth_providers", { password: true, apple: { desktop: true }, google: { desktop: true } });
  const H = 3600000;
  shell.handle("exam_window", (a) => {
    const now = Date.now();
    if (a.req.session.id === "open") return CorvantisFake.examWindowAnswer({ opensAt: now - H, closesAt: now + 3 * H, examEndsAt: now + 3 * H, submitDeadline: now + 3 * H });
    return CorvantisFake.examWindowAnswer({ opensAt: now + 30 * H, closesAt: now + 40 * H, examEndsAt: now + 40 * H, submitDeadline: now + 40 * H,
      canStart: false, awaitingOpen: true, canWrite: false, canSubmit: false });
  });
  window.__removed = false;
  window.__routes = {
    "GET /api/user/my/overview": () => ({
      firstName: "Ana", lastName: "Lee", username: "ana8", grade: "8",
      activeApplications: [
        { applicationId: "a1", examId: "e1", category: "Physics", paid: true, free: true,
          native: { uuid: "REF-1", exam: { session: { id: "open" }, examTime: 60, questionCount: 20, terms: "<p>Be <b>fair</b>.</p><script>x()</script>" } } },
        ...(window.__removed ? [] : [{ applicationId: "a2", examId: "e2", category: "Chemistry", paid: true, free: true, canRemove: true,
          native: { exam: { session: { id: "later" }, examTime: 45 } } }]),
      ],
    }),
    "POST /api/exam/application/remove-free": () => { window.__removed = true; return {}; },
    "GET /api/user/my/parental-consent": () => ({ enabled: false, state: "not_required" }),
    "GET /api/exam/meta-data/fetch-exams": (a) => ({
      category: [{ item: { _id: "cat-bio", name: "Biology" } }],
      session: [{ item: { _id: "s1", name: "Round 1", startTime: "05-03-2027 10:00" } }],
      language: [{ item: { _id: "en", name: "English" } }],
    })[a.query.by],
    "GET /api/exam/mix/find-by-fields": () => ({ id: "exam-bio" }),
    "POST /api/exam/application/add": () => ({ applicationId: "a9" }),
    "GET /api/statics/push-notification/my": () => ({ result: [
      { _id: "n1", title: "Round 2 opens", short: "Get ready", createdAt: "2026-06-01T08:00:00Z" },
    ] }),
    "GET /api/statics/push-notification/my/n1": () => ({ _id: "n1", title: "Round 2 opens", short: "Get ready",
      createdAt: "2026-06-01T08:00:00Z", content: '<p>Read <a href="https://news.example/r2">the news</a>.</p><img src="https://cdn.example/p.png" alt="Map">',
      uploads: [{}, {}] }),
    "GET /api/exam/report/fetch": () => ({ current: [{ _id: "r1", createdAt: "2026-05-01T00:00:00Z",
      application: { exam: { category: { name: "Physics" } } } }], old: [] }),
    "GET /api/exam/report/fetch-one": () => ({ shortId: "R-7", reportDetail: { title: " Physics report ", Score: "<b>88</b>", Rank: "NA" },
      resultTable: [{ columns: ["Part", "_blank"], rows: [{ Part: "A", _blank: 10 }] }],
      file: { upload: { fileName: "r1.pdf", entityType: "report", entityId: "r1" } } }),
    "GET /api/user/my/real-details": () => ({ username: "ana8", firstName: "Ana", lastName: "Lee", email: "ana@x.test", grade: "11",
      school: "North High", city: "Porto", country: { name: "Portugal" } }),
    "GET /api/user/my/grade-right": () => ({ canChange: true }),
    "GET /api/user/my/app-sessions": () => ({ sessions: [] }),
  };
  shell.handle("api", (a) => {
    const route = window.__routes[a.method + " " + a.path];
    return route ? route(a) : {};
  });
`;

/** Opens the desk on the exams list, then on `hash`; with `at`, the page's clock starts at that
 * instant and runs on from there, for texts that depend on the time of day. */
export const deskOpener = (env: { served: Served; browser: Browser }) => async (hash = "#/exams", more = "", at?: string): Promise<Stage> => {
  // the page's clock, once installed, stays with its context
  const s = await stage(env.browser, desk + more, { own: at !== undefined });
  if (at !== undefined) await s.page.clock.install({ time: new Date(at) });
  await s.page.goto(`${env.served.origin}/index.html`);
  await s.page.waitForSelector("html[data-ready='true']");
  await s.page.waitForFunction(() => location.hash === "#/exams");
  if (hash !== "#/exams") await s.page.evaluate((h) => { location.hash = h; }, hash);
  return s;
};
