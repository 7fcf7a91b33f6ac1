import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent } from "vue";
import { mount, flushPromises } from "@vue/test-utils";
import Sidebar from "../src/components/Sidebar.vue";
import { router } from "../src/router";
import { screens } from "../src/router/routes";
import { badgeText, deskNav, finalNav, footerNav, maySeeGrandFinal, visibleChallenges, visibleRows } from "../src/looks/sidebar";
import { installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { resetPermissionCheck } from "../src/session/permissions";
import { notifyState } from "../src/notify/notifications";
import { seams } from "../src/app/seams";
import { sessionState, resetSession } from "../src/session/store";

const all = () => true;
const labels = (rows: { kind: string; label: string }[]) => rows.map((r) => r.label);

describe("sidebar rules", () => {
  it.each([
    ["brevolt", ["Brevolt practice"], ["Study materials"]],
    ["fonmarra", ["Study materials"], ["Brevolt practice"]],
  ])("brand %s shows %j and hides %j", (brand, shown, hidden) => {
    const rows = labels(visibleRows(deskNav, { brand, hasRoute: all, seasonId: null }));
    for (const l of shown) expect(rows).toContain(l);
    for (const l of hidden) expect(rows).not.toContain(l);
  });

  it("drops a heading whose entries are all hidden", () => {
    expect(labels(visibleRows(finalNav, { brand: "svo", hasRoute: all, seasonId: null }))).toEqual(["Seasons"]);
    expect(labels(visibleRows(finalNav, { brand: "svo", hasRoute: all, seasonId: "s1" }))).toEqual([
      "Seasons", "This season", "Overview", "Challenges", "Certificates",
    ]);
    const noExamDay = visibleRows(deskNav, { brand: "svo", hasRoute: (n) => !["joincam", "devices"].includes(n), seasonId: null });
    expect(labels(noExamDay)).not.toContain("Exam day");
  });

  it("Settings is the first footer entry except on macOS", () => {
    expect(footerNav("windows").map((r) => r.label)).toEqual(["Settings", "Account", "About"]);
    expect(footerNav("linux")[0].label).toBe("Settings");
    expect(footerNav("macos").map((r) => r.label)).toEqual(["Account", "About"]);
  });

  it.each([[0, null], [-1, null], [1, "1"], [99, "99"], [100, "99+"], [150, "99+"]])("badge for %i is %s", (n, t) =>
    expect(badgeText(n)).toBe(t),
  );

  it.each([
    [null, true],
    [{ userType: "teacher", grade: "1" }, true],
    [{ userType: "student", grade: "8" }, true],
    [{ userType: "student", grade: "Grade 12" }, false],
    [{ userType: "student", grade: 2 }, false],
    [{ userType: "student", grade: { name: "graduated" } }, false],
    [{ userType: "student", grade: " grade 1 " }, false],
    [{ userType: "student" }, true],
  ])("maySeeGrandFinal(%j) is %s", (profile, may) => expect(maySeeGrandFinal(profile)).toBe(may));

  it("lists open student challenges by closing time, absent ends last, then by name", () => {
    const now = Date.parse("2026-05-01T12:00:00Z");
    const items = [
      { _id: "1", name: "Zeta", role: "student" },
      { _id: "2", name: "Beta", role: "student", windowEnd: "2026-05-03T00:00:00Z" },
      { _id: "3", name: "Alpha", role: "student", windowEnd: "2026-05-02T00:00:00Z" },
      { _id: "4", name: "Gone", role: "student", windowEnd: "2026-05-01T12:00:30Z" },
      { _id: "5", name: "Teacher", role: "teacher" },
      { _id: "6", name: "Alpha too", role: "student" },
    ];
    // the server is a minute ahead: "Gone" closed 30 seconds ago by its clock
    expect(visibleChallenges(items, 60_000, now).map((i) => i._id)).toEqual(["3", "2", "6", "1"]);
  });
});

describe("Sidebar", () => {
  let shell: FakeShell;
  // The Grand Final entries lead to its screens, so they show only once those screens exist.
  const gfScreens = ["gf", "gf-season", "gf-challenges", "gf-awards", "gf-arena"];
  const standIns = gfScreens.filter((n) => !screens[n]);
  beforeAll(() => {
    for (const n of standIns) screens[n] = defineComponent({ render: () => null });
  });
  afterAll(() => {
    for (const n of standIns) delete screens[n];
  });
  beforeEach(async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = installFakeShell({ handlers: { permissions_status: [] } });
    resetPermissionCheck();
    resetSession();
    notifyState.unread = 0;
    await router.replace({ name: "exams" });
  });
  afterEach(() => {
    seams.loadChallengeMenu = null;
    removeFakeShell();
  });

  const draw = (platform: string, brand: string) =>
    mount(Sidebar, { props: { platform, brand }, global: { plugins: [router] } });

  it("marks the current entry and counts unread notifications", async () => {
    notifyState.unread = 150;
    const w = draw("windows", "fonmarra");
    await flushPromises();
    const current = w.find("[aria-current=page]");
    expect(current.text()).toContain("My exams");
    const bell = w.findAll("button.navi").find((b) => b.text().includes("Notifications"))!;
    expect(bell.find(".badge").text()).toBe("99+");
    expect(bell.attributes("aria-label")).toBe("Notifications, 99+ new");
    expect(w.text()).toContain("Every season");
    w.unmount();
  });

  it("lists group challenges before the first heading and drops the menu on failure", async () => {
    const loads: string[] = [];
    seams.loadChallengeMenu = async (brand) => {
      loads.push(brand);
      if (brand === "caskene") throw { kind: "server", message: "boom", retryable: true, status: 500 };
      return { items: [{ _id: "c1", name: "Robots", role: "student" }], offset: 0 };
    };
    const w = draw("linux", "fonmarra");
    await flushPromises();
    const rows = w.findAll(".navlist li").map((li) => li.text());
    expect(rows.slice(0, 6)).toEqual(["My exams", "Reports", "Certificates", "Group challenges", "Robots", "This olympiad"]);
    expect(loads).toEqual(["fonmarra"]);
    w.unmount();

    const svo = draw("linux", "svo");
    await flushPromises();
    expect(svo.text()).not.toContain("Group challenges");
    expect(loads).toEqual(["fonmarra"]); // no menu for the maker's own brand
    svo.unmount();

    const broken = draw("linux", "caskene");
    await flushPromises();
    expect(broken.text()).not.toContain("Group challenges");
    expect(shell.reports.map((r) => r.scope)).toContain("ogc.menu");
    broken.unmount();
  });

  it("hides the Grand Final entry while its screens are not built", async () => {
    const held = gfScreens.map((n) => [n, screens[n]] as const);
    for (const n of gfScreens) delete screens[n];
    try {
      const w = draw("windows", "fonmarra");
      await flushPromises();
      expect(w.text()).not.toContain("Every season");
      w.unmount();
    } finally {
      for (const [n, c] of held) screens[n] = c;
    }
  });

  it("the Grand Final section carries its own colours and leads back to the olympiad", async () => {
    sessionState.view = { signedIn: true, profile: { userType: "student", grade: "12" } } as never;
    await router.replace({ name: "gf-season", params: { seasonId: "s9" } });
    const w = draw("macos", "dovrani");
    await flushPromises();
    const nav = w.find("nav");
    expect(nav.attributes("data-brand")).toBe("gf");
    expect(nav.attributes("aria-label")).toBe("Grand Final");
    expect(w.text()).toContain("Back to Dovrani");
    expect(w.find("[aria-current=page]").text()).toContain("Overview");
    expect(w.text()).not.toContain("Settings");
    w.unmount();
  });
});
