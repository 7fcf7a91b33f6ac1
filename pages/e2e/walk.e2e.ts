// A walk over every screen a student can reach: each control is pressed in turn (and each
// control of a dialog or menu it opens), and none may lead to the placeholder of a screen that is
// not built, or to a route that does not exist. Also: the challenge home's "Upload now" under a
// slowed processor and slow answers still reaches the consent form and picks once.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { countLoads, renew, servedBrowser, settle, stage, underWay, type Stage } from "./harness";
import { calls, clean, signedOut } from "./bare";
import { desk } from "./desk-stage";
import { A, examComputer } from "./exam-stage";
import { base as gfBase } from "./gf-stage";
import { C, S1, S2, challenge, withConsent } from "./ogc-stage";

const env = servedBrowser();

const CONTROLS = "button, a[href], [role=link], [role=menuitem], [role=tab], [role=button], summary";
const POPUPS = "[role=dialog], [role=alertdialog], [role=menu]";

/** Marks the n-th enabled, visible control inside `scope` (outside the sidebar unless asked);
 * answers how many there are. */
const mark = (page: Page, scope: string, n: number, sidebar: boolean) =>
  page.evaluate(
    ([sel, sc, i, side]) => {
      for (const el of document.querySelectorAll("[data-walk]")) el.removeAttribute("data-walk");
      const roots = [...document.querySelectorAll(sc as string)];
      const all = roots.flatMap((r) => [...r.querySelectorAll<HTMLElement>(sel as string)]).filter((el) => {
        if ((el as HTMLButtonElement).disabled || el.getAttribute("aria-disabled") === "true") return false;
        if (!side && el.closest(".side")) return false;
        if (side && !el.closest(".side")) return false;
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
      });
      if ((i as number) < all.length) all[i as number].setAttribute("data-walk", "1");
      return { count: all.length, text: (all[i as number]?.innerText || all[i as number]?.getAttribute("aria-label") || "").trim().slice(0, 60) };
    },
    [CONTROLS, scope, n, sidebar] as const,
  );

/** Whether the page now shows the placeholder, or a navigation named no route. */
const fault = (page: Page) =>
  page.evaluate(() => {
    if (document.querySelector(".notbuilt-where")) return `NotBuilt at ${location.hash}`;
    const r = (window as any).__fake.reports.find((x: any) => x.scope === "not-built" || (x.scope === "router" && x.message.includes("threw")));
    return r ? `${r.scope}: ${r.message}` : null;
  });

/** What the next press would start from, as far as a press can change it: the address, the drawn
 * document with its fields' values (the walk's own marks left out) and the focus. */
const startOf = (page: Page) =>
  page.evaluate(() => {
    const body = document.body.cloneNode(true) as HTMLElement;
    for (const el of body.querySelectorAll("[data-walk]")) el.removeAttribute("data-walk");
    const fields = [...document.querySelectorAll<HTMLInputElement>("input, textarea, select")].map((f) => [f.value, f.checked]);
    const path: number[] = [];
    for (let el = document.activeElement; el && el.parentElement; el = el.parentElement) path.push([...el.parentElement.children].indexOf(el));
    return JSON.stringify([location.hash, body.innerHTML, fields, path]);
  });

async function press(page: Page): Promise<void> {
  const target = page.locator("[data-walk]").first();
  // A control that went away since it was marked never comes back marked, and one behind an open
  // modal's scrim on a settled page stays behind it: no click could land on either (the click
  // would spend its whole time-out on them).
  if ((await target.count()) === 0) return;
  const behindModal = await target
    .evaluate((el) => {
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      // out of view: the click scrolls to it first, so only the click can tell
      if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;
      const hit = document.elementFromPoint(x, y);
      return hit !== null && !el.contains(hit) && hit.closest(".scrim, [aria-modal='true']") !== null && !hit.closest(".scrim, [aria-modal='true']")!.contains(el);
    })
    .catch(() => false);
  if (behindModal) return;
  await target.click({ timeout: 3000 }).catch(() => {});
  await settle(page, 1000, 3000);
}

/** A window at `url` whose calls and timers are counted: `reuse`'s tab made new, or a new one. */
async function openWindow(reuse: Stage | undefined, setup: string, url: string, options: { label?: string } = {}): Promise<Stage> {
  if (reuse !== undefined) {
    await renew(reuse, url);
    return reuse;
  }
  const s = await stage(env.browser, setup + underWay, options);
  countLoads(s.page);
  await s.page.goto(url);
  return s;
}

interface Screen {
  path: string;
  selector: string;
  /** Opens a fresh window at the screen; given a stage, in its tab made new (renew). */
  open: (reuse?: Stage) => Promise<Stage>;
  /** Brings a window back to the screen afresh; null: reopen the window. */
  again: ((s: Stage) => Promise<boolean>) | null;
  /** Brings a window back to the screen (`back`, its address) by way of another (`away`), kept
   * only when it starts there exactly as a reopened window does (startOf); reopened otherwise. */
  via?: { away: string; back: string };
  sidebar?: boolean;
}

async function arrive(page: Page, path: string, selector: string): Promise<boolean> {
  return page
    .waitForFunction(([p, sel]) => location.hash.split("?")[0] === "#" + p && document.querySelector(sel) !== null, [path, selector], { timeout: 8000 })
    // a spinner that nothing under way will take down stays: the screen is as drawn as it gets
    .then(() => settle(page, 4000, 4000, ".content .spinner"))
    .then(() => true, () => false);
}

/** Closes what is open and goes to `away`, then back to the screen; false when that fails. */
async function by(s: Stage, { away, back }: { away: string; back: string }, selector: string): Promise<boolean> {
  await s.page.keyboard.press("Escape").catch(() => {});
  if (await s.page.locator(POPUPS).count() > 0) return false;
  const ok = await s.page
    .evaluate((p) => { location.hash = "#" + p; }, away)
    .then(() => s.page.waitForFunction((p) => location.hash.split("?")[0] === "#" + p, away.split("?")[0], { timeout: 3000 }))
    .then(() => true, () => false);
  if (!ok) return false;
  await settle(s.page, 1000, 3000);
  await s.page.evaluate((p) => { location.hash = "#" + p; }, back);
  return arrive(s.page, back.split("?")[0], selector);
}

/** Presses every control of the screen, and every control of what each one opens. */
async function walk(screen: Screen): Promise<{ pressed: number; faults: string[] }> {
  const faults: string[] = [];
  let s = await screen.open();
  const start = screen.via === undefined ? null : await startOf(s.page);
  let pressed = 0;
  // Nothing pressed since the window opened or came back: it is at the screen afresh already.
  let untouched = true;
  const fresh = async () => {
    if (untouched) return;
    untouched = true;
    if (screen.again && (await screen.again(s))) return;
    if (screen.via !== undefined && (await by(s, screen.via, screen.selector)) && (await startOf(s.page)) === start) return;
    s = await screen.open(s);
  };
  const side = screen.sidebar === true;
  const { count } = await mark(s.page, "body", 0, side);
  for (let i = 0; i < count; i++) {
    await fresh();
    const outer = await mark(s.page, "body", i, side);
    if (i >= outer.count) break;
    untouched = false;
    await press(s.page);
    pressed++;
    const f = await fault(s.page);
    if (f) faults.push(`${screen.path} → "${outer.text}": ${f}`);
    const inner = await s.page.locator(POPUPS).count() > 0 ? (await mark(s.page, POPUPS, 0, false)).count : 0;
    for (let j = 0; j < inner; j++) {
      await fresh();
      await mark(s.page, "body", i, side);
      untouched = false;
      await press(s.page);
      const got = await mark(s.page, POPUPS, j, false);
      if (j >= got.count) break;
      await press(s.page);
      pressed++;
      const g = await fault(s.page);
      if (g) faults.push(`${screen.path} → "${outer.text}" → "${got.text}": ${g}`);
    }
  }
  expect(s.pageErrors).toEqual([]);
  await s.close();
  return { pressed, faults };
}

const consentUploads = `
  shell.handle("ogc_consent_upload_start", (a) => CorvantisFake.uploadRowAnswer({ id: "u9", challengeId: a.challengeId, groupId: a.groupId,
    stepId: "", consent: true, name: "form.pdf", size: 1000, sent: 0, state: "queued", resumable: false, rulesRetry: false }));
  shell.handle("ogc_open_file", null);
  shell.handle("ogc_upload_cancel", null);
  shell.handle("sign_out", CorvantisFake.sessionStatus({ signedIn: false }));
  shell.handle("open_provider_window", null);
  shell.handle("account_deletion_status", { status: "none" });
  Object.assign(window.__routes, {
    "GET /api/exam/certificate/fetch": () => [{ _id: "c1", title: "Gold" }],
    "GET /api/exam/certificate/fetch-one": () => ({ file: { upload: { fileName: "gold.pdf", entityType: "certificate", entityId: "c1" } } }),
    "GET /api/exam/category/fetch": () => [{ _id: "k1", name: "Physics", studyMaterials: [
      { type: "pdf", link: "https://papers.example/p.pdf", year: 2025, requireAuth: true }, { type: "link", link: "https://v.example/x", year: 2024 }] }],
    "GET /api/user/my/app-sessions": () => ({ sessions: [{ id: "s1", deviceModel: "ThinkPad", current: true },
      { id: "s2", deviceModel: "Pixel", current: false }] }),
    "GET /api/statics/announcement/student": () => [{ _id: "a1", title: "Hello", content: '<p><a href="/news">News</a></p>' }],
  });
`;

/** A desk window; `again` returns to the screen through another one, so it is drawn afresh. */
function deskScreen(path: string, selector: string, sidebar = false): Screen {
  const base = path.split("?")[0];
  const open = async (reuse?: Stage) => {
    const s = await openWindow(reuse, desk + challenge("null") + withConsent + consentUploads, `${env.served.origin}/index.html`);
    await s.page.waitForSelector("html[data-ready='true']");
    await s.page.waitForFunction(() => location.hash === "#/exams");
    await s.page.evaluate((p) => { location.hash = "#" + p; }, path);
    if (!(await arrive(s.page, base, selector))) throw new Error(`${path} did not draw ${selector}`);
    return s;
  };
  const again = async (s: Stage) => {
    await s.page.keyboard.press("Escape").catch(() => {});
    if (await s.page.locator(POPUPS).count() > 0) return false;
    const away = path === "/about" ? "/settings" : "/about";
    const ok = await s.page
      .evaluate((p) => { location.hash = "#" + p; }, away)
      .then(() => s.page.waitForFunction((p) => location.hash === "#" + p, away, { timeout: 3000 }))
      .then(() => true, () => false);
    if (!ok) return false;
    await s.page.evaluate((p) => { location.hash = "#" + p; }, path);
    return arrive(s.page, base, selector);
  };
  return { path, selector, open, again, sidebar };
}

const deskScreens: Screen[] = [
  deskScreen("/exams", ".exams-page", true),
  ...([
    ["/exams", ".exams-page"], ["/exams/add", ".add-exam-page"], ["/results", ".results-page"], ["/results?report=r1", ".results-page"],
    ["/certificates", ".certificates-page"], ["/calendar", ".calendar-page"], ["/materials", ".materials-page"],
    ["/practice", ".practice-page"], ["/announcements", ".announcements-page"], ["/notifications", ".notifications-page"],
    ["/devices", ".devices-page"], ["/account", ".account-page"], ["/account/delete", ".delete-account"], ["/about", ".about-page"],
    ["/settings", ".settings-page"], ["/gf/season/s1/challenges", ".gf-challenges"],
    ["/gf/season/s1/awards", ".gf-awards"], ["/gf/season/s1/arena/a1", ".gf-arena"], ["/checkout", ".checkout-page"],
    [`/group-challenges/${C}`, ".ogc-page"], [`/group-challenges/${C}/step/${S1}`, ".ogc-step-page"],
    [`/group-challenges/${C}/step/${S2}`, ".ogc-step-page"], [`/group-challenges/${C}/activity`, ".ogc-activity-page"],
    [`/group-challenges/${C}/instructions`, ".ogc-instructions-page"], [`/group-challenges/${C}/consent`, ".ogc-consent-page"],
  ] as const).map(([p, sel]) => deskScreen(p, sel)),
  gfScreen("/gf", ".gf-seasons"),
  gfScreen("/gf/season/s-open", ".gf-season"),
];

/** Screens that offer nothing to press with the stage's data. */
const noControls = new Set(["/calendar"]);

/** A Grand Final window of estrelia at one of its screens. */
function gfScreen(path: string, selector: string): Screen {
  const open = async (reuse?: Stage) => {
    const s = await openWindow(reuse, gfBase, `${env.served.origin}/index.html`);
    await s.page.waitForSelector("html[data-ready='true']");
    await s.page.waitForFunction(() => location.hash === "#/exams");
    await s.page.evaluate((p) => { location.hash = "#" + p; }, path);
    if (!(await arrive(s.page, path, selector))) throw new Error(`${path} did not draw ${selector}`);
    return s;
  };
  return { path, selector, open, again: null };
}

function signedOutScreen(path: string): Screen {
  const open = async (reuse?: Stage) => {
    const s = await openWindow(reuse, signedOut, `${env.served.origin}/index.html`);
    await s.page.waitForFunction(() => location.hash === "#/signin");
    await s.page.evaluate((p) => { location.hash = "#" + p; }, path);
    if (!(await arrive(s.page, path, ".bare"))) throw new Error(`${path} did not draw`);
    return s;
  };
  return { path, selector: ".bare", open, again: null, via: { away: path === "/welcome" ? "/signin" : "/welcome", back: path } };
}

// The exam window is reopened for every control: its screens keep what a press set going (the
// recording, the exam's own state) and the room draws the time as it runs, so going away and back
// would not give them the start a reopened window has.
function examScreen(path: string, selector: string, state: string): Screen {
  const open = async (reuse?: Stage) => {
    const s = await openWindow(reuse, examComputer + state, `${env.served.origin}/index.html#${path}?application=${A}&organization=fonmarra`, { label: "exam" });
    if (!(await arrive(s.page, path, selector))) throw new Error(`${path} did not draw ${selector}`);
    return s;
  };
  return { path, selector, open, again: null };
}

const inTheRoom = `state.started = true; Object.assign(rec, { running: true, recordStarted: true, ready: true, applicationId: A,
  slots: [{ id: "screen", label: "Your screen", state: { state: "recording" }, required: true }] });`;

describe("no control on a built screen leads to a screen that is not built", () => {
  it.each(deskScreens.map((s, i) => [`${s.path}${s.sidebar ? " (the sidebar)" : ""}`, i] as const))("at the desk: %s", async (_, i) => {
    const { pressed, faults } = await walk(deskScreens[i]);
    expect(faults).toEqual([]);
    if (!noControls.has(deskScreens[i].path)) expect(pressed).toBeGreaterThan(0);
  }, 240_000);

  it.each(["/signin", "/welcome", "/register", "/reset-password"])("signed out: %s", async (path) => {
    const { faults } = await walk(signedOutScreen(path));
    expect(faults).toEqual([]);
  }, 240_000);

  it.each([
    ["/exam/readiness", ".readiness", ""],
    ["/exam/rules", ".terms", ""],
    ["/exam/room", ".room", inTheRoom],
    ["/exam/survey", ".survey", "state.started = true; state.submitted = true;"],
    ["/exam/aftermath", ".aftermath", "state.started = true; state.submitted = true;"],
    ["/exam/pair", ".pair", ""],
  ])("in the exam window: %s", async (path, selector, state) => {
    const { faults } = await walk(examScreen(path, selector, state));
    expect(faults).toEqual([]);
  }, 240_000);
});

describe("the walk itself", () => {
  it("catches a control whose way to an unbuilt screen takes a while", async () => {
    const calendar = deskScreen("/calendar", ".calendar-page");
    const late: Screen = {
      ...calendar,
      open: async (reuse) => {
        const s = await calendar.open(reuse);
        await s.page.evaluate(() => {
          const b = document.createElement("button");
          b.textContent = "Later";
          b.onclick = () => setTimeout(() => { location.hash = "#/no-such-screen"; }, 600);
          document.querySelector(".content")!.append(b);
        });
        return s;
      },
      again: null,
    };
    const { pressed, faults } = await walk(late);
    expect(pressed).toBe(1);
    expect(faults).toEqual(['/calendar → "Later": NotBuilt at #/no-such-screen']);
  });
});

describe("the challenge home under load", () => {
  it("\"Upload now\" reaches the consent form and picks once, with a slowed processor and slow answers", async () => {
    const s = await stage(env.browser, desk + challenge("null") + withConsent + consentUploads + `
      shell.handle("ogc_pick_file", CorvantisFake.pickedFile({ handle: "h9", name: "form.pdf", size: 1000, extension: ".pdf" }));
      const answer = shell.invoke.bind(shell);
      shell.invoke = (c, a) => new Promise((go) => setTimeout(go, c === "api" ? 400 : 50)).then(() => answer(c, a));
    `);
    const p = s.page;
    const cdp = await s.context.newCDPSession(p);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 6 });
    await p.goto(`${env.served.origin}/index.html`);
    await p.waitForSelector("html[data-ready='true']", { timeout: 30_000 });
    await p.waitForFunction(() => location.hash === "#/exams", null, { timeout: 30_000 });
    await p.evaluate((c) => { location.hash = `#/group-challenges/${c}`; }, C);
    await p.getByRole("button", { name: "Upload now" }).click({ timeout: 30_000 });
    await p.waitForFunction((c) => location.hash === `#/group-challenges/${c}/consent`, C, { timeout: 30_000 });
    await expect.poll(() => calls(p, "ogc_consent_upload_start"), { timeout: 30_000 }).toEqual([
      { handle: "h9", challengeId: C, groupId: "0000000000000000000000a1", replaceFileId: null },
    ]);
    // Still answering: the page is not stuck, and it picked once.
    await p.waitForTimeout(2000);
    expect(await p.evaluate(() => document.title)).toContain("Corvantis");
    expect(await calls(p, "ogc_pick_file")).toHaveLength(1);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    await clean(s);
  }, 120_000);
});
