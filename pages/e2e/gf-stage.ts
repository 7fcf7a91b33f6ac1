// The stage of the Grand Final browser tests: a signed-in student of estrelia and a fake Grand
// Final service answering from window.__gf.routes.
import { makePdf } from "./pdf";

const pdf64 = Buffer.from(makePdf(["Grand Final agreement", "Signatures"])).toString("base64");

/** A signed-in student of estrelia; the Grand Final service answers from window.__gf.routes. */
export const base = `
  const view = CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", brand: "estrelia", organization: "estrelia", lastOlympiad: "estrelia",
    profile: { firstName: "Ana", lastName: "Lee", userType: "student", grade: "8", email: "ana@x.test" }, hasStoredCredential: true });
  for (const [c, v] of Object.entries({
    permissions_status: [], restore: view, session: view, enter_olympiad: view, refresh_session: view,
    update_status: CorvantisFake.updateStatus({ state: "idle", currentVersion: "1.6.8" }),
    settings_get: CorvantisFake.settingsAnswer({ appearance: "system", notifications: true, promotionalAccounts: [] }),
    exam_window_open: false, recording_drain_abandoned: 0, recording_state: CorvantisFake.recorderSnapshot(),
    recording_progress: CorvantisFake.uploadTotals(0, 0), notify_marks: CorvantisFake.notifyMarks({ seenAt: "2026-01-01T00:00:00Z" }), notify_start: null,
    survey_marker_get: null, clock_offset_ms: CorvantisFake.clockOffset(0, true), open_external: null, open_document_viewer: null,
    open_provider_window: null, open_checkout_gf_window: null, rich_image: "data:image/gif;base64,R0lGODlhAQABAAAAACw=",
  })) shell.handle(c, v);
  shell.fail("gf_image", { kind: "client", message: "no poster", retryable: false });
  shell.handle("gf_contract_pdf", () => Uint8Array.from(atob(${JSON.stringify(pdf64)}), (c) => c.charCodeAt(0)));
  const org = { _id: "o1", slug: "estrelia", name: "Estrelia Science Olympiad" };
  const season = (id, more) => ({ _id: id, name: "GF " + id, status: "open", currency: "EUR", organizations: [org],
    isIndividualActive: true, isFlexyActive: false, ...more });
  const gf = window.__gf = {
    place: null,
    seasons: [
      season("s-open", { location: "Orlando, Florida", startDate: "01/02/2027", endDate: "06/02/2027",
        gfV2: { enabled: true, visa: { mode: "gate", region: "us" } }, codingExamsAreActive: true }),
      season("s-now", { location: "Berlin", startDate: "01/01/2020", endDate: "31/12/2099" }),
      season("s-past", { status: "closed", location: "Lisbon", startDate: "01/06/2024", endDate: "05/06/2024" }),
    ],
    routes: {},
  };
  const S = "/api/gf/s-open";
  Object.assign(gf.routes, {
    "GET /api/utils/organization/organization-data": () => [org],
    "GET /api/gf/season/all-seasons/supervisor": () => ({ total: gf.seasons.length, result: gf.seasons }),
    "GET /api/gf/season/fetch/s-open": () => gf.seasons[0],
    ["GET " + S + "/program/fetch"]: () => [{ _id: "p1", name: "Orlando week", date: "1-6 February 2027", isActive: true,
      gfPricing: { total: 180000, deposit: 50000 } }],
    ["GET " + S + "/participant/u1/my-participation"]: () => ({ participation: gf.place }),
    ["GET " + S + "/eligibility/me"]: () => ({ eligible: true, registration: { open: true } }),
    ["GET " + S + "/challenge-arena/mine"]: () => ({ arenas: gf.arenas ?? [] }),
    ["GET " + S + "/exam-access/me"]: () => ({ v2: true, locked: { arena: false, coco: true, codementum: false } }),
    ["GET " + S + "/invitation/state"]: () => ({ available: false }),
  });
  shell.handle("api", (a) => {
    const route = gf.routes[a.method + " " + a.path];
    if (!route) throw { kind: "http", status: 404, message: "no route " + a.method + " " + a.path, retryable: false };
    return route(a);
  });
`;
