import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import ChooseState from "../src/screens/state/ChooseState.vue";
import { installFakeShell, notifyMarks, removeFakeShell, sessionStatus, type FakeShell } from "../src/shell/fake";
import { router } from "../src/router";
import { resetPermissionCheck } from "../src/session/permissions";
import { resetSession } from "../src/session/store";

// The profile's country and the subdivisions the service lists for it; a route that throws
// answers as a failure.
type Route = (query: Record<string, unknown> | undefined, body: unknown) => unknown;
let routes: Record<string, Route>;
let shell: FakeShell;

const profile = (country: unknown) => () => ({ country });
const states = () => [{ _id: "s1", name: "NEW SOUTH WALES" }, { _id: "s2", name: "isle of the north" }];
const offline = () => {
  throw { kind: "offline", message: "You are offline.", retryable: true };
};

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  routes = {
    "GET /api/user/my/real-details": profile({ _id: "au", subdivisionLabel: "Province" }),
    "GET /api/utils/geo/subdivisions": states,
  };
  shell = installFakeShell({
    handlers: {
      api: (args: Record<string, unknown>) => {
        const route = routes[`${args.method} ${args.path}`];
        if (!route) throw { kind: "server", message: `no route ${args.path}`, retryable: false, status: 404 };
        return route(args.query as Record<string, unknown> | undefined, args.body);
      },
      refresh_session: sessionStatus({ signedIn: true, svoUserId: "u1" }),
      permissions_status: [],
      recording_drain_abandoned: 0,
      survey_marker_get: null,
      notify_marks: notifyMarks(),
      notify_start: null,
    },
  });
  resetPermissionCheck();
  resetSession();
  await router.replace({ name: "choose-state" });
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

async function opened() {
  const w = mount(ChooseState, { attachTo: document.body, global: { plugins: [router] } });
  await flushPromises();
  return w;
}

describe("the choice of a state", () => {
  it("names the country's own kind of subdivision and lists its names in title case", async () => {
    const w = await opened();
    expect(w.find("h1").text()).toBe("Choose your province");
    expect(w.findAll("#cs-state option").map((o) => o.text())).toEqual(["Choose", "New South Wales", "Isle of the North"]);
    expect(shell.callsOf("api").find((c) => c.args.path === "/api/utils/geo/subdivisions")!.args.query).toEqual({ country: "au" });
    w.unmount();
  });

  it.each([
    ["a profile without a country", { "GET /api/user/my/real-details": profile(null) }],
    ["a country without subdivisions", { "GET /api/utils/geo/subdivisions": () => [] }],
    ["a list that cannot be read", { "GET /api/utils/geo/subdivisions": offline }],
  ])("%s shows the list did not load, with Try again", async (_name, over) => {
    Object.assign(routes, over);
    const w = await opened();
    expect(w.text()).toContain("The list did not load.");
    expect(w.find("#cs-state").attributes("disabled")).toBeDefined();
    expect(shell.reports.map((r) => r.scope)).toContain("choose-state.load");
    routes = { "GET /api/user/my/real-details": profile({ _id: "au" }), "GET /api/utils/geo/subdivisions": states };
    await w.findAll("button").find((b) => b.text() === "Try again")!.trigger("click");
    await flushPromises();
    expect(w.text()).not.toContain("The list did not load.");
    expect(w.find("h1").text()).toBe("Choose your state");
    w.unmount();
  });

  it.each([
    ["subdivision_locked", true],
    ["subdivision_not_applicable", true],
    ["SOMETHING_ELSE", false],
  ])("a save refused with %s is taken as done: %s", async (code, done) => {
    const saved: unknown[] = [];
    routes["POST /api/user/my/subdivision"] = (_q, body) => {
      saved.push(body);
      throw { kind: "server", message: "The server answered 409.", retryable: false, status: 409, code };
    };
    const w = await opened();
    const cont = () => w.findAll("button").find((b) => b.text() === "Continue")!;
    // Nothing chosen: Continue sends nothing.
    await cont().trigger("click");
    await flushPromises();
    expect(saved).toEqual([]);
    await w.find("#cs-state").setValue("s2");
    await cont().trigger("click");
    await flushPromises();
    expect(saved).toEqual([{ subdivision: "s2" }]);
    expect(shell.callsOf("refresh_session").length > 0).toBe(done);
    expect(w.find("[role=alert].bad").exists()).toBe(!done);
    expect(shell.reports.some((r) => r.scope === "choose-state.save")).toBe(!done);
    w.unmount();
  });
});
