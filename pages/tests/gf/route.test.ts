// The Grand Final screens follow their route: a new season or arena in the address shows that
// one and nothing of the one before, even when the earlier one's answer arrives late.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { createMemoryHistory, createRouter, RouterView } from "vue-router";
import { flushPromises, mount } from "@vue/test-utils";
import "../../src/router";
import { buildRoutes } from "../../src/router/routes";
import { shellKey } from "../../src/looks/shellContext";
import { resetSession, sessionState } from "../../src/session/store";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../src/shell/fake";

let shell: FakeShell;
let routes: Record<string, (a: Record<string, any>) => unknown>;
let held: Set<string>;
let waiting: Array<() => void>;
const provide = { [shellKey as symbol]: { platform: "linux", brand: "svo", brandName: "S", appearance: "light" } };

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetSession();
  sessionState.view = { signedIn: true, svoUserId: "u1" } as never;
  held = new Set();
  waiting = [];
  const place = (pid: string) => () => ({ participation: { _id: pid, status: "accepted" } });
  const season = (id: string, location: string) => () => ({
    _id: id, name: `GF ${location}`, location, status: "open", poster: { upload: { fileName: `${id}.jpg`, entityType: "season", entityId: id } },
  });
  routes = {
    "GET /api/utils/organization/organization-data": () => [],
    "GET /api/gf/season/fetch/s-now": season("s-now", "Orlando"),
    "GET /api/gf/season/fetch/s-open": season("s-open", "Lisbon"),
    "GET /api/gf/s-now/participant/u1/my-participation": place("p-now"),
    "GET /api/gf/s-open/participant/u1/my-participation": place("p-open"),
    "GET /api/gf/s-now/season-challenge/fetch-participant-challenges/p-now": () => ({ challenges: [{ _id: "c1", title: "Robotics", options: [] }] }),
    "GET /api/gf/s-open/season-challenge/fetch-participant-challenges/p-open": () => ({ challenges: [{ _id: "c2", title: "Chess", options: [] }] }),
    "GET /api/exam/certificate/fetch-by-participant/p-now": () => ({ certificates: [{ _id: "x1", title: "Orlando medal" }] }),
    "GET /api/exam/certificate/fetch-by-participant/p-open": () => ({ certificates: [{ _id: "x2", title: "Lisbon medal" }] }),
    "GET /api/exam/report/fetch-by-participant/p-now": () => ({ reports: [] }),
    "GET /api/exam/report/fetch-by-participant/p-open": () => ({ reports: [] }),
    "GET /api/gf/s1/challenge-arena/a1/info": () => ({ arena: { _id: "a1", title: "Vault" }, status: "assigned", canStart: false }),
    "GET /api/gf/s1/challenge-arena/a2/info": () => ({ arena: { _id: "a2", title: "Tower" }, status: "assigned", canStart: false }),
    "GET /api/gf/s1/challenge-arena/mine": () => ({ arenas: [] }),
    "GET /api/gf/s1/exam-access/me": () => ({ v2: true, locked: {} }),
  };
  shell = installFakeShell({
    handlers: {
      api: (a: Record<string, any>) => {
        const key = `${a.method} ${a.path}`;
        const r = routes[key];
        if (!r) return null;
        if (!held.has(key)) return r(a);
        return new Promise((done) => waiting.push(() => done(r(a))));
      },
      gf_image: (a: Record<string, any>) => `data:image/jpeg;base64,${a.entityId}`,
    },
  });
});
afterEach(() => {
  document.body.innerHTML = "";
  removeFakeShell();
});

async function at(path: string) {
  const router = createRouter({ history: createMemoryHistory(), routes: buildRoutes() });
  await router.push(path);
  const w = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router], provide }, attachTo: document.body });
  await flushPromises();
  return { w, router };
}

describe("a new route parameter", () => {
  it.each([
    ["season", "/gf/season/s-now", "/gf/season/s-open", "GET /api/gf/season/fetch/s-now", "Lisbon", "Orlando"],
    ["season challenges", "/gf/season/s-now/challenges", "/gf/season/s-open/challenges", "GET /api/gf/s-now/season-challenge/fetch-participant-challenges/p-now", "Chess", "Robotics"],
    ["awards", "/gf/season/s-now/awards", "/gf/season/s-open/awards", "GET /api/exam/certificate/fetch-by-participant/p-now", "Lisbon medal", "Orlando medal"],
    ["arena", "/gf/season/s1/arena/a1", "/gf/season/s1/arena/a2", "GET /api/gf/s1/challenge-arena/a1/info", "Tower", "Vault"],
  ])("on the %s screen shows the new one and nothing of the old, whose answer comes late", async (_screen, from, to, late, fresh, old) => {
    held.add(late);
    const { w, router } = await at(from);
    await router.push(to);
    await flushPromises();
    expect(w.text()).toContain(fresh);
    for (const go of waiting) go();
    await flushPromises();
    expect(w.text()).toContain(fresh);
    expect(w.text()).not.toContain(old);
    w.unmount();
  });

  it("moves the season's poster and payment-window listeners to the new season", async () => {
    const { w, router } = await at("/gf/season/s-now");
    expect(shell.listenerCount("checkout-gf:finished")).toBe(1);
    await router.push("/gf/season/s-open");
    await flushPromises();
    expect(shell.listenerCount("checkout-gf:finished")).toBe(1);
    expect(w.find("img.gf-head-poster").attributes("src")).toContain("s-open");
    // A payment that ends for the season left behind is not this screen's.
    shell.emit("checkout-gf:finished", { seasonId: "s-now", outcome: "settled" });
    await flushPromises();
    expect(shell.callsOf("api").filter((c) => c.args.path === "/api/gf/season/fetch/s-open")).toHaveLength(1);
    w.unmount();
    expect(shell.listenerCount("checkout-gf:finished")).toBe(0);
  });
});
