// Accessibility of the screens a student can reach: axe-core over every route in each look and
// appearance, one main landmark and a top heading per screen, the safe choice focused when a
// destructive or final confirmation opens, and a visible focus ring at every Tab stop.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { countLoads, reopen, servedBrowser, settle, stage, underWay, type Stage } from "./harness";
import { signedOut } from "./bare";
import { desk } from "./desk-stage";
import { A, examComputer } from "./exam-stage";
import { C, S1, S2, challenge, withConsent } from "./ogc-stage";

const env = servedBrowser();
const axePath = resolve(__dirname, "..", "node_modules", "axe-core", "axe.min.js");
const axeSource = readFileSync(axePath, "utf8");

/** The rule sets of the scan. */
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"];

const mild = (impact: unknown) => impact === "minor" || impact === "moderate";

/**
 * The rules of those sets that can find nothing critical or serious, turned off: a finding takes
 * the impact of its rule or of the checks that failed, and only critical and serious findings
 * count, so these rules would only spend the scan's time on every screen. Worked out once, from
 * the same axe-core the pages are given; an axe-core whose rule tables are laid out otherwise
 * turns nothing off.
 */
const axeQuietRules: Record<string, { enabled: false }> = (() => {
  const audit = (createRequire(__filename)(axePath) as any)._audit;
  const off: Record<string, { enabled: false }> = {};
  if (!Array.isArray(audit?.rules) || typeof audit?.data?.checks !== "object") return off;
  for (const rule of audit.rules) {
    const checks = [...(rule.any ?? []), ...(rule.all ?? []), ...(rule.none ?? [])].map((c: any) => (typeof c === "string" ? c : c?.id));
    // a check whose impact is not stated, or a rule with none, might yet be serious: it stays on
    const quiet = checks.length > 0 && checks.every((id: unknown) => typeof id === "string" && mild(audit.data.checks[id]?.impact));
    if (quiet && (rule.impact === undefined || mild(rule.impact))) off[rule.id] = { enabled: false };
  }
  return off;
})();

type Platform = "linux" | "windows" | "macos";
type Appearance = "light" | "dark";
const looks: [Platform, Appearance][] = [
  ["linux", "light"], ["linux", "dark"], ["windows", "light"], ["windows", "dark"], ["macos", "light"], ["macos", "dark"],
];

/** The look of the window: the platform the core reports and the student's appearance. */
const look = (platform: Platform, appearance: Appearance) => `
  shell.handle("host", CorvantisFake.hostInfo(${JSON.stringify(platform)}));
  shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: ${JSON.stringify(appearance)}, notifications: true, promotionalAccounts: [] }));
`;

/** Screens of the signed-out computer, by the element they draw. */
const signedOutScreens: [string, string][] = [
  ["/signin", ".bare"], ["/welcome", ".bare"], ["/register", ".bare"], ["/reset-password", ".bare"],
];

/** Screens of the signed-in desk, by the element they draw. */
const deskScreens: [string, string][] = [
  ["/exams", ".exams-page"], ["/exams/add", ".add-exam-page"], ["/results", ".results-page"],
  ["/certificates", ".certificates-page"], ["/calendar", ".calendar-page"], ["/materials", ".materials-page"],
  ["/practice", ".practice-page"], ["/announcements", ".announcements-page"], ["/notifications", ".notifications-page"],
  ["/devices", ".devices-page"], ["/account", ".account-page"], ["/account/delete", ".delete-account"],
  ["/about", ".about-page"], ["/settings", ".settings-page"], ["/joincam", ".joincam"], ["/desk-during", ".desk-during"],
  ["/gf", ".gf-seasons"], ["/gf/season/s1", ".gf-season"], ["/gf/season/s1/challenges", ".gf-challenges"],
  ["/gf/season/s1/awards", ".gf-awards"], ["/gf/season/s1/arena/a1", ".gf-arena"], ["/checkout", ".checkout-page"],
  ["/picker", ".bare"], ["/choose-state", ".bare"], ["/not-a-student", ".bare"],
  [`/group-challenges/${C}`, ".ogc-page"], [`/group-challenges/${C}/step/${S1}`, ".ogc-step-page"],
  [`/group-challenges/${C}/step/${S2}`, ".ogc-step-page"], [`/group-challenges/${C}/activity`, ".ogc-activity-page"],
  [`/group-challenges/${C}/instructions`, ".ogc-instructions-page"], [`/group-challenges/${C}/consent`, ".ogc-consent-page"],
];

/** The exam room of a started exam with its screen being recorded. */
const inTheRoom = `state.started = true; Object.assign(rec, { running: true, recordStarted: true, ready: true, applicationId: A,
  slots: [{ id: "screen", label: "Your screen", state: { state: "recording" }, required: true }] });`;

/** Screens of the exam window, each opened afresh, by the element they draw. */
const examScreens: [string, string, string][] = [
  ["/exam/readiness", ".readiness", ""],
  ["/exam/rules", ".terms", ""],
  ["/exam/room", ".room", inTheRoom],
  ["/exam/room", ".essay-field", inTheRoom + `state.paper = { exam: { examType: "essay", language: { name: "Español" } },
    questions: [{ _id: "q1", questionNo: 1, questionText: "Describe tu ciudad.", answer: "", minWordCount: 50, maxWordCount: 100 }] };`],
  ["/exam/room", ".prompt", inTheRoom + `state.paper = { exam: { examType: "challenge" }, questions: [],
    challenges: [{ _id: "c1", category: "vibecoding", name: "A page about owls", quota: { remaining: 3, total: 5 } }] };`],
  ["/exam/survey", ".survey", "state.started = true; state.submitted = true;"],
  ["/exam/aftermath", ".aftermath", "state.started = true; state.submitted = true;"],
  ["/exam/pair", ".pair", ""],
  ["/exam/permission", ".permission", ""],
];

interface Finding { route: string; rule: string; impact: string; targets: string[] }

/** A window whose calls, timers and loads are counted from its first load. */
async function counted(setup: string | null, options: { label?: string } = {}): Promise<Stage> {
  const s = await stage(env.browser, setup === null ? null : setup + underWay, options);
  countLoads(s.page);
  return s;
}

/** Critical and serious axe findings of the page as it is drawn now, plus the landmark and
 * heading rules of a screen: exactly one main landmark and at least one top heading. */
async function audit(page: Page, route: string): Promise<Finding[]> {
  // a spinner that nothing under way will take down stays: the screen is as drawn as it gets
  await settle(page, 5000, 5000, ".content .spinner, .content [role=status] .spinner");
  await page.evaluate(() => document.fonts.ready);
  // Colours are checked as they end up: a control whose state just changed (enabled once its
  // screen's data arrived) is still fading between its two backgrounds for a few frames, and on
  // a slow machine the check could read a colour halfway.
  await page.evaluate(() => document.getAnimations().filter((a) => a instanceof CSSTransition).forEach((a) => a.finish()));
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const found: Finding[] = await page.evaluate(async ([r, tags, quiet]) => {
    const axe = (window as any).axe;
    const result = await axe.run(document, {
      runOnly: { type: "tag", values: tags },
      rules: quiet,
      resultTypes: ["violations"],
    });
    return result.violations
      .filter((v: any) => v.impact === "critical" || v.impact === "serious")
      .map((v: any) => ({ route: r, rule: v.id, impact: v.impact, targets: v.nodes.slice(0, 4).map((n: any) => `${n.target.join(" ")}: ${n.any[0]?.message ?? n.failureSummary}`) }));
  }, [route, AXE_TAGS, axeQuietRules] as const);
  const shape = await page.evaluate(() => ({
    mains: document.querySelectorAll("main, [role=main]").length,
    h1s: [...document.querySelectorAll("h1, [role=heading][aria-level='1']")].filter((h) => (h as HTMLElement).offsetParent !== null || getComputedStyle(h).position === "fixed").length,
  }));
  if (shape.mains !== 1) found.push({ route, rule: "one-main", impact: "serious", targets: [`${shape.mains} main landmarks`] });
  if (shape.h1s < 1) found.push({ route, rule: "top-heading", impact: "serious", targets: ["no visible h1"] });
  return found;
}

async function waitFor(page: Page, path: string, selector: string): Promise<void> {
  await page
    .waitForFunction(
      ([p, sel]) => location.hash.split("?")[0] === "#" + p && document.querySelector(sel) !== null,
      [path, selector],
      { timeout: 10_000 },
    )
    .catch(async () => {
      throw new Error(`${path} did not draw ${selector}; the window is at ${await page.evaluate(() => location.hash)}`);
    });
}

async function walk(s: Stage, screens: [string, string][]): Promise<Finding[]> {
  const found: Finding[] = [];
  for (const [path, selector] of screens) {
    await s.page.evaluate((p) => (location.hash = "#" + p), path);
    await waitFor(s.page, path, selector);
    found.push(...(await audit(s.page, path)));
  }
  return found;
}

describe("every screen passes the accessibility check in each look", () => {
  it.each(looks)("signed out, on %s in %s", async (platform, appearance) => {
    const s = await counted(signedOut + look(platform, appearance));
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForSelector("html[data-ready='true']");
    await s.page.waitForFunction(() => location.hash === "#/signin");
    expect(await walk(s, signedOutScreens)).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });

  it.each(looks)("asking for permissions, on %s in %s", async (platform, appearance) => {
    const s = await counted(signedOut + look(platform, appearance) + `
      shell.handle("permissions_status", [
        CorvantisFake.permissionItem({ state: "undetermined", action: "request", sentence: "Corvantis has not asked yet." }),
        CorvantisFake.permissionItem({ id: "screen", state: "denied", action: "openSettings", title: "Screen recording", why: "Your screen is recorded.", sentence: "Turned off in System Settings." }),
      ]);
    `);
    await s.page.goto(`${env.served.origin}/index.html`);
    await waitFor(s.page, "/permissions", ".perm-card");
    expect(await audit(s.page, "/permissions")).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });

  it.each(looks)("at the desk, on %s in %s", async (platform, appearance) => {
    const s = await counted(desk + challenge("null") + withConsent + look(platform, appearance));
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForSelector("html[data-ready='true']");
    await s.page.waitForFunction(() => location.hash === "#/exams");
    expect(await walk(s, deskScreens)).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });

  it.each(looks)("in the exam window, on %s in %s", async (platform, appearance) => {
    const found: Finding[] = [];
    // one tab, made a new window for each screen
    const s = await counted(null);
    for (const [path, selector, state] of examScreens) {
      const url = `${env.served.origin}/index.html#${path}?application=${A}&organization=fonmarra`;
      await reopen(s, url, examComputer + state + look(platform, appearance) + underWay, { label: "exam" });
      await waitFor(s.page, path, selector);
      found.push(...(await audit(s.page, path)));
      expect(s.pageErrors).toEqual([]);
    }
    await s.close();
    expect(found).toEqual([]);
  });
});

describe("the check itself", () => {
  it("still finds serious faults once the rules that cannot find any are off", async () => {
    expect(Object.keys(axeQuietRules)).not.toContain("color-contrast");
    const s = await counted(signedOut);
    await s.page.goto(`${env.served.origin}/index.html`);
    await waitFor(s.page, "/signin", ".bare");
    await s.page.evaluate(() => {
      const p = document.createElement("p");
      p.textContent = "Faint words";
      p.style.cssText = "position: fixed; top: 0; left: 0; z-index: 9999; margin: 0; font-size: 14px; color: #ccc; background: #fff";
      const b = document.createElement("button");
      b.id = "nameless";
      document.querySelector("main")!.append(p, b);
    });
    const rules = (await audit(s.page, "/signin")).map((f) => f.rule);
    expect(rules).toEqual(expect.arrayContaining(["color-contrast", "button-name"]));
    await s.close();
  });
});
