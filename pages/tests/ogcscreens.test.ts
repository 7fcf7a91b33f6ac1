// The group-challenge screens against one challenge of a group of two: the final submission's
// outcomes, the wide page's two columns, the activity's paging and the instructions screen's
// reload on focus and upload clean-up.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import "../src/router";
import OgcChallenge from "../src/screens/ogc/OgcChallenge.vue";
import OgcActivity from "../src/screens/ogc/OgcActivity.vue";
import OgcInstructions from "../src/screens/ogc/OgcInstructions.vue";
import { challengeCache } from "../src/screens/ogc/loader";
import { uploads, type UploadRow } from "../src/screens/ogc/uploads";
import { shellKey } from "../src/looks/shellContext";
import { resetSession, sessionState } from "../src/session/store";
import { installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";

const id = (n: number) => n.toString(16).padStart(24, "0");
const C = id(1);
const G = id(2);
const BASE = "/api/exam/ogc";
const provide = { [shellKey as symbol]: { platform: "linux", brand: "fonmarra", brandName: "F", appearance: "light" } };

let shell: FakeShell;
let routes: Record<string, (a: Record<string, any>) => unknown>;

const challenge = () => ({
  serverTime: new Date().toISOString(), state: "group_active",
  challenge: { _id: C, name: "Build a bot", isOpen: true, windowEnd: new Date(Date.now() + 5 * 86_400_000).toISOString() },
  group: {
    _id: G, displayName: "Owls", status: "finalized", can: { finalSubmit: true },
    members: [{ memberId: "m1", displayName: "Ana", isMe: true }, { memberId: "m2", displayName: "Ben" }],
    steps: [{ _id: id(101), order: 1, title: "Plan", state: "submitted", maxFiles: 1, files: [] }],
  },
});
const reads = (path: string) => shell.callsOf("api").filter((c) => c.args.method === "GET" && c.args.path === path).length;
const refused = (code: string) => () => {
  throw { kind: "http", status: 409, retryable: false, code, message: `refused ${code}` };
};

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetSession();
  sessionState.view = { signedIn: true, svoUserId: "u1", brand: "fonmarra" } as never;
  challengeCache.clear();
  uploads.rows = [];
  routes = {
    [`GET ${BASE}/student/challenges/${C}`]: challenge,
    [`GET ${BASE}/menu`]: () => ({ items: [] }),
  };
  shell = installFakeShell({
    handlers: {
      api: (a: Record<string, any>) => {
        const r = routes[`${a.method} ${a.path}`];
        if (!r) throw { kind: "http", status: 404, retryable: false, message: `no route ${a.method} ${a.path}` };
        return r(a);
      },
      ogc_uploads: [],
      ogc_upload_cancel: null,
      ogc_upload_forget: null,
    },
  });
});
afterEach(() => {
  document.body.innerHTML = "";
  removeFakeShell();
});

const screen = async (component: typeof OgcChallenge | typeof OgcActivity | typeof OgcInstructions) => {
  const w = mount(component as typeof OgcChallenge, { props: { challengeId: C }, global: { provide }, attachTo: document.body });
  await flushPromises();
  return w;
};
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);

describe("the final submission", () => {
  it.each([
    ["sent", () => ({}), "Your group's work is submitted. It can no longer be changed.", null, true],
    ["already made by someone else", refused("OGC_ALREADY_FINAL"), "Your group's work was already submitted.", null, true],
    ["refused for another reason", refused("OGC_WINDOW_CLOSED"), null, "ogc.final", false],
  ])("%s", async (_name, answer, success, reported, menu) => {
    routes[`POST ${BASE}/student/groups/${G}/final-submit`] = answer;
    const w = await screen(OgcChallenge);
    button("Review and submit")!.click();
    await flushPromises();
    const ack = document.querySelector<HTMLInputElement>("[data-testid='ogc-final-ack']")!;
    ack.click();
    await flushPromises();
    const menusBefore = reads(`${BASE}/menu`);
    const readsBefore = reads(`${BASE}/student/challenges/${C}`);
    document.querySelector<HTMLButtonElement>("[data-testid='ogc-final-confirm']")!.click();
    await flushPromises();
    if (success) expect(w.text()).toContain(success);
    else expect(w.find(".msg.bad").exists()).toBe(true);
    expect(shell.reports.some((r) => r.scope === reported)).toBe(reported !== null);
    expect(reads(`${BASE}/menu`) > menusBefore).toBe(menu);
    expect(reads(`${BASE}/student/challenges/${C}`)).toBe(readsBefore + 1);
    expect(document.querySelector("[data-testid='ogc-final-ack']")).toBeNull();
    button("Review and submit")!.click();
    await flushPromises();
    expect(document.querySelector<HTMLInputElement>("[data-testid='ogc-final-ack']")!.checked).toBe(false);
    w.unmount();
  });
});

describe("the challenge page's columns", () => {
  let observed: Array<() => void>;
  let width: number;
  beforeEach(() => {
    observed = [];
    width = 0;
    vi.stubGlobal("ResizeObserver", class {
      constructor(private cb: () => void) {}
      observe() { observed.push(this.cb); }
      disconnect() { observed = observed.filter((cb) => cb !== this.cb); }
    });
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => width);
  });
  afterEach(() => vi.unstubAllGlobals());

  const columns = (w: ReturnType<typeof mount>) => w.find(".ogc-body").attributes("data-columns");

  it.each([[899, "1"], [900, "2"], [1400, "2"]])("a page %i px wide has %s column(s)", async (px, count) => {
    width = px;
    const w = await screen(OgcChallenge);
    expect(columns(w)).toBe(count);
    w.unmount();
  });

  it("follows the page as it is resized, and stops when the screen is left", async () => {
    width = 1200;
    const w = await screen(OgcChallenge);
    width = 640;
    for (const cb of observed) cb();
    await flushPromises();
    expect(columns(w)).toBe("1");
    width = 960;
    for (const cb of observed) cb();
    await flushPromises();
    expect(columns(w)).toBe("2");
    w.unmount();
    expect(observed).toEqual([]);
  });
});

describe("the activity's Load more", () => {
  const item = (n: number) => ({ _id: `e${n}`, event: "member_promoted", actor: { name: `Member ${n}` }, at: new Date().toISOString() });
  const pages = (total: number, sizes: number[]) => (a: Record<string, any>) => {
    const page = Number(a.query.page);
    const before = sizes.slice(0, page - 1).reduce((s, n) => s + n, 0);
    return { items: Array.from({ length: sizes[page - 1] ?? 0 }, (_, i) => item(before + i + 1)), total, page, limit: 20 };
  };

  it.each([
    ["all on the first page", 3, [3], 0],
    ["across pages until the total", 25, [20, 5], 1],
    ["over three pages", 45, [20, 20, 5], 2],
  ])("%s", async (_name, total, sizes, presses) => {
    routes[`GET ${BASE}/student/groups/${G}/activity`] = pages(total, sizes);
    const w = await screen(OgcActivity);
    for (let n = 0; n < presses; n++) {
      button("Load more")!.click();
      await flushPromises();
    }
    expect(w.findAll(".li")).toHaveLength(total);
    expect(button("Load more")).toBeUndefined();
    w.unmount();
  });
});

describe("the activity of a challenge left behind", () => {
  it("a page asked for before the route moved on is not added to the next challenge", async () => {
    const C2 = id(11);
    const G2 = id(12);
    let latePage: () => void = () => {};
    routes[`GET ${BASE}/student/challenges/${C2}`] = () => ({ ...challenge(), challenge: { ...challenge().challenge, _id: C2, name: "Fly a kite" }, group: { ...challenge().group, _id: G2 } });
    routes[`GET ${BASE}/student/groups/${G}/activity`] = (a) =>
      a.query.page === "1"
        ? { items: [{ _id: "o1", event: "member_promoted", actor: { name: "Old one" } }], total: 2, page: 1, limit: 20 }
        : new Promise((done) => (latePage = () => done({ items: [{ _id: "o2", event: "member_promoted", actor: { name: "Old two" } }], total: 2, page: 2, limit: 20 })));
    routes[`GET ${BASE}/student/groups/${G2}/activity`] = () => ({ items: [{ _id: "n1", event: "member_promoted", actor: { name: "New one" } }], total: 1, page: 1, limit: 20 });
    const w = await screen(OgcActivity);
    button("Load more")!.click();
    await flushPromises();
    await w.setProps({ challengeId: C2 });
    await flushPromises();
    latePage();
    await flushPromises();
    expect(w.text()).toContain("New one");
    expect(w.text()).not.toContain("Old");
    expect(w.findAll(".li")).toHaveLength(1);
    w.unmount();
  });
});

describe("the instructions screen", () => {
  it("reads the challenge again when the window gains focus, not when it loses it", async () => {
    const w = await screen(OgcInstructions);
    const path = `${BASE}/student/challenges/${C}`;
    expect(reads(path)).toBe(1);
    shell.setFocus(false);
    await flushPromises();
    expect(reads(path)).toBe(1);
    shell.setFocus(true);
    await flushPromises();
    expect(reads(path)).toBe(2);
    w.unmount();
    shell.setFocus(true);
    await flushPromises();
    expect(reads(path)).toBe(2);
  });

  it("settles the uploads the fresh view makes stale", async () => {
    const row: UploadRow = {
      id: "u1", fileId: id(9), challengeId: C, groupId: id(3), stepId: id(101), consent: false, name: "plan.pdf",
      size: 1000, sent: 250, resumable: false, replaceFileId: null, state: "uploading",
    };
    uploads.rows = [row];
    const w = await screen(OgcInstructions);
    expect(shell.callsOf("ogc_upload_cancel").map((c) => c.args.id)).toEqual(["u1"]);
    expect(shell.callsOf("ogc_upload_forget").map((c) => c.args.id)).toEqual(["u1"]);
    w.unmount();
  });
});
