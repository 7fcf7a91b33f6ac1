// The browser tests' stage: the built pages served from 127.0.0.1 with the content policies the
// client answers them with, Debian's Chromium, and the fake shell injected before each load.

import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { buildSync } from "esbuild";
import { chromium, type Browser, type BrowserContext, type CDPSession, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";

export const DIST = resolve(__dirname, "..", "dist");

// The content policies the core serves (tests/app/golden, which the C++ tests
// compare with what the core's configuration and window page hooks give).
const served = JSON.parse(
  readFileSync(resolve(__dirname, "..", "..", "tests", "app", "golden", "served_policies.json"), "utf8"),
) as Record<"app" | "viewer" | "checkout-gf", string>;

/** The application's policy, on every HTML page of its own origin. */
export const APP_POLICY = served.app;

/** The viewer window replaces it for viewer.html. */
export const VIEWER_POLICY = served.viewer;

/** The Grand Final payment window replaces it for checkout-gf.html (the card provider's hosts only). */
export const CHECKOUT_GF_POLICY = served["checkout-gf"];

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".jpg": "image/jpeg",
  ".pfb": "application/octet-stream",
  ".ttf": "font/ttf",
  ".woff2": "font/woff2",
};

export interface Served {
  origin: string;
  requests: string[];
  close: () => Promise<void>;
}

export async function serveDist(): Promise<Served> {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("build the pages first (npm run build)");
  const requests: string[] = [];
  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    requests.push(url.pathname + url.search);
    if (url.pathname.endsWith("/secure-context")) {
      res.writeHead(204).end();
      return;
    }
    const path = url.pathname === "/" ? "/index.html" : decodeURIComponent(url.pathname);
    const file = normalize(join(DIST, path));
    if (!file.startsWith(DIST) || !existsSync(file)) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
      return;
    }
    const ext = extname(file);
    const headers: Record<string, string> = { "Content-Type": types[ext] ?? "application/octet-stream" };
    if (ext === ".html") {
      headers["Content-Security-Policy"] = path.endsWith("viewer.html")
        ? VIEWER_POLICY
        : path.endsWith("checkout-gf.html")
          ? CHECKOUT_GF_POLICY
          : APP_POLICY;
    }
    res.writeHead(200, headers).end(await readFile(file));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** The built pages served and one browser for the tests of one file: both ready before its
 * first test and closed after its last. */
export function servedBrowser(): { served: Served; browser: Browser } {
  const env = {} as { served: Served; browser: Browser };
  beforeAll(async () => {
    env.served = await serveDist();
    env.browser = await launchChromium();
  });
  afterEach(() => release(env.browser));
  afterAll(async () => {
    await env.browser?.close();
    await env.served?.close();
  });
  return env;
}

let fakeBundle: string | null = null;

/** The fake shell as a script that defines window.CorvantisFake. */
export function fakeShellScript(): string {
  if (fakeBundle === null) {
    const out = buildSync({
      entryPoints: [resolve(__dirname, "..", "src", "shell", "fake.ts")],
      bundle: true,
      format: "iife",
      globalName: "CorvantisFake",
      write: false,
      target: "es2020",
    });
    fakeBundle = out.outputFiles[0].text;
  }
  return fakeBundle;
}

/** Collects content-policy violations of every page and frame of a context. */
const violationProbe = `
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__cspViolations.push(e.violatedDirective + " " + e.blockedURI);
  });
`;

/** The script that gives a window the fake shell, scripted by `setup` before it is installed. */
function shellScript(setup: string, label = "main"): string {
  return `${fakeShellScript()}
    ;
    (function () {
      const shell = new CorvantisFake.FakeShell({ label: ${JSON.stringify(label)} });
      ${setup}
      shell.install(window);
      window.__fake = shell;
    })();
  `;
}

export interface Stage {
  context: BrowserContext;
  page: Page;
  /** Console lines that report a refused load or evaluation. */
  refusals: string[];
  pageErrors: string[];
  violations: () => Promise<string[]>;
  /** Ends the window: the file's tab is handed back for the next test, a context of its own closed. */
  close: () => Promise<void>;
}

export interface StageOptions {
  label?: string;
  colorScheme?: "light" | "dark";
  /** More script for every document of the stage, run after the shell is installed. */
  init?: string;
  /** A context of its own instead of the file's tab: for a test that changes what a later test
   * could not undo cheaply (the page's clock, the renderer's emulation). */
  own?: boolean;
}

const VIEWPORT = { width: 1120, height: 720 };

/** The one tab a file's tests take turns in, and what the last of them left behind. */
interface Tab {
  context: BrowserContext;
  page: Page;
  cdp: CDPSession;
  /** The current test's script for every new document. */
  script: { dispose: () => Promise<void> } | null;
  leased: boolean;
  /** Every origin a document of the tab has been at since it was last made new. */
  origins: Set<string>;
}

const tabs = new WeakMap<Browser, Tab>();

async function openContext(browser: Browser, colorScheme: "light" | "dark"): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: VIEWPORT, colorScheme });
  await context.addInitScript({ content: violationProbe });
  return { context, page: await context.newPage() };
}

/** Notes the origin of every document the tab commits, so its storage can be emptied after. */
function watchOrigins(tab: Tab): void {
  tab.page.on("framenavigated", (f) => {
    const origin = originOf(f.url());
    if (origin !== null) tab.origins.add(origin);
  });
}

function originOf(url: string): string | null {
  try {
    const o = new URL(url).origin;
    return o === "null" ? null : o;
  } catch {
    return null;
  }
}

/**
 * Makes the file's tab as good as a new window of a new context: the last tenant's listeners,
 * routes, other windows, init script and document gone (with its timers, dialogs and focus), the
 * storage and cookies of every origin it visited emptied, the look, viewport, pointer, keys and
 * processor speed as a new tab has them. A context whose clock was installed cannot be given back
 * its own timers: it is replaced.
 */
async function makeNew(browser: Browser, tab: Tab, colorScheme: "light" | "dark"): Promise<Tab> {
  const { page, context } = tab;
  page.removeAllListeners();
  loading.delete(page);
  await context.unrouteAll({ behavior: "ignoreErrors" });
  await page.unrouteAll({ behavior: "ignoreErrors" });
  for (const other of context.pages()) if (other !== page) await other.close();
  await tab.script?.dispose();
  tab.script = null;
  for (const frame of page.frames()) {
    const origin = originOf(frame.url());
    if (origin !== null) tab.origins.add(origin);
    await frame
      .evaluate(() => {
        try {
          localStorage.clear();
          sessionStorage.clear();
        } catch {
          // an opaque origin has none
        }
        window.name = "";
      })
      .catch(() => {});
  }
  await page.goto("about:blank");
  if (await page.evaluate(() => "__pwClock" in globalThis)) {
    await context.close();
    const fresh = await openContext(browser, colorScheme);
    const renewed: Tab = { ...fresh, cdp: await fresh.context.newCDPSession(fresh.page), script: null, leased: false, origins: new Set() };
    watchOrigins(renewed);
    tabs.set(browser, renewed);
    return renewed;
  }
  for (const origin of tab.origins) {
    await tab.cdp.send("Storage.clearDataForOrigin", { origin, storageTypes: "all" }).catch(() => {});
  }
  tab.origins.clear();
  await context.clearCookies();
  await context.clearPermissions();
  await tab.cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
  await page.emulateMedia({ media: null, colorScheme, reducedMotion: null, forcedColors: null, contrast: null });
  const size = page.viewportSize();
  if (size?.width !== VIEWPORT.width || size?.height !== VIEWPORT.height) await page.setViewportSize(VIEWPORT);
  for (const key of ["Shift", "Control", "Alt", "Meta"]) await page.keyboard.up(key);
  await page.mouse.up().catch(() => {});
  // off the page, as a pointer that has never been over it: nothing drawn hovered
  await page.mouse.move(-1, -1);
  await page.bringToFront();
  // about:blank its one entry, as in a new tab before its first load
  await tab.cdp.send("Page.resetNavigationHistory");
  watchOrigins(tab);
  return tab;
}

/**
 * A window whose documents get the fake shell before any of their scripts run. `setup` is the
 * source of a function body that receives the fake (`shell`) and scripts it; pass null for a
 * page with no shell at all. It is the file's one tab, made new (makeNew), unless that is in use
 * by a window the test already has or the test asks for a context of its own.
 */
export async function stage(browser: Browser, setup: string | null, options: StageOptions = {}): Promise<Stage> {
  const colorScheme = options.colorScheme ?? "light";
  const content = [setup === null ? "" : shellScript(setup, options.label), options.init ?? ""].filter((x) => x !== "").join("\n;\n");
  let tab = tabs.get(browser);
  let context: BrowserContext;
  let page: Page;
  let close: () => Promise<void>;
  if (options.own || tab?.leased) {
    ({ context, page } = await openContext(browser, colorScheme));
    if (content !== "") await context.addInitScript({ content });
    close = () => context.close();
  } else {
    if (tab === undefined) {
      const opened = await openContext(browser, colorScheme);
      tab = { ...opened, cdp: await opened.context.newCDPSession(opened.page), script: null, leased: false, origins: new Set() };
      watchOrigins(tab);
      tabs.set(browser, tab);
    } else {
      tab = await makeNew(browser, tab, colorScheme);
    }
    const mine = tab;
    mine.script = content === "" ? null : await mine.context.addInitScript({ content });
    mine.leased = true;
    ({ context, page } = mine);
    close = async () => {
      mine.leased = false;
    };
  }
  const refusals: string[] = [];
  const pageErrors: string[] = [];
  page.on("console", (m) => {
    const text = m.text();
    if (/Refused to|Content Security Policy|unsafe-eval/i.test(text)) refusals.push(text);
  });
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  return {
    context,
    page,
    refusals,
    pageErrors,
    violations: () => page.evaluate(() => (window as unknown as { __cspViolations: string[] }).__cspViolations ?? []),
    close,
  };
}

/** Hands the file's tab back after a test that did not (one that failed half-way). */
function release(browser: Browser | undefined): void {
  const tab = browser === undefined ? undefined : tabs.get(browser);
  if (tab !== undefined) tab.leased = false;
}

/**
 * Loads `url` in a stage's tab made as good as a new window of its context: the origin's storage
 * emptied, the last document left for about:blank (so even a URL that differs only after the #
 * starts a document of its own, the init scripts run on it afresh) and the tab's history
 * forgotten. Far cheaper than a new context, whose page waits for a renderer to start.
 */
export async function renew(s: Stage, url: string): Promise<void> {
  await s.page.evaluate(() => {
    try {
      localStorage.clear();
      sessionStorage.clear();
    } catch {
      // about:blank or an opaque origin: it has none
    }
    window.name = "";
  });
  await s.page.goto("about:blank");
  await s.page.goto(url);
  const cdp = await s.context.newCDPSession(s.page);
  await cdp.send("Page.resetNavigationHistory");
  await cdp.detach();
}

/**
 * Loads `url` in a stage opened with no shell (`setup` null), its tab made new (renew), with the
 * fake shell scripted by `setup` for that document alone: a new window of another script at the
 * cost of a load.
 */
export async function reopen(s: Stage, url: string, setup: string, options: { label?: string } = {}): Promise<void> {
  const cdp = await s.context.newCDPSession(s.page);
  // the page's scripts of this session run only while it has the page domain on
  await cdp.send("Page.enable");
  const { identifier } = await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: shellScript(setup, options.label) });
  try {
    await renew(s, url);
  } finally {
    await cdp.send("Page.removeScriptToEvaluateOnNewDocument", { identifier });
    await cdp.detach();
  }
}

/**
 * What a window still has under way, for waiting on the page's own work instead of a fixed time:
 * the shell calls in flight and the timers due soon, counted in the page, and the loads in flight
 * (a route's chunk), counted here. Goes in the fake's setup, before the shell is installed, so
 * every call the page makes passes through it.
 */
export const underWay = `
  (() => {
    let calls = 0;
    const invoke = shell.invoke.bind(shell);
    shell.invoke = (c, a) => {
      calls++;
      let answer;
      try { answer = invoke(c, a); } catch (e) { calls--; throw e; }
      return Promise.resolve(answer).finally(() => { calls--; });
    };
    const due = new Map();
    const set = window.setTimeout.bind(window);
    const clear = window.clearTimeout.bind(window);
    window.setTimeout = (fn, ms, ...rest) => {
      const id = set((...a) => { due.delete(id); if (typeof fn === "function") fn(...a); }, ms, ...rest);
      due.set(id, performance.now() + (Number(ms) || 0));
      return id;
    };
    window.clearTimeout = (id) => { due.delete(id); clear(id); };
    // resolves on the second frame in a row with no call in flight and no timer due within
    // horizon ms, or once the selector gone matches nothing; after bound ms at the latest
    window.__settle = (horizon, bound, gone) => new Promise((done) => {
      const give = set(() => done(false), bound);
      due.delete(give);
      let still = 0;
      const look = () => {
        const soon = performance.now() + horizon;
        let quiet = calls === 0;
        for (const t of due.values()) if (t <= soon) quiet = false;
        still = quiet ? still + 1 : 0;
        if (still >= 2 || (gone !== null && document.querySelector(gone) === null)) {
          clear(give);
          done(true);
        } else requestAnimationFrame(look);
      };
      look();
    });
  })();
`;

const loading = new WeakMap<Page, number>();

/** Counts the page's loads in flight, from its first. */
export function countLoads(page: Page): void {
  if (loading.has(page)) return;
  loading.set(page, 0);
  const step = (by: number) => () => loading.set(page, (loading.get(page) ?? 0) + by);
  page.on("request", step(1));
  page.on("requestfinished", step(-1));
  page.on("requestfailed", step(-1));
}

/**
 * Waits until the page (set up with underWay) has done what it was set going to do: no shell call
 * or load in flight and no timer due within `horizon` ms, two frames in a row; with `gone`, also
 * as soon as that selector matches nothing. A page that never settles (a short poll) is given
 * `bound` ms, as the fixed wait was.
 */
export async function settle(page: Page, horizon: number, bound: number, gone?: string): Promise<void> {
  const until = Date.now() + bound;
  for (;;) {
    const left = until - Date.now();
    if (left <= 0) return;
    const quiet = await page
      .evaluate(async ([h, b, g]): Promise<boolean | "unprobed"> => {
        const w = window as any;
        return typeof w.__settle === "function" ? ((await w.__settle(h, b, g)) as boolean) : "unprobed";
      }, [horizon, left, gone ?? null] as [number, number, string | null])
      .catch(() => null);
    if (quiet === "unprobed") throw new Error("settle: the window was opened without underWay in its setup");
    if (quiet === null) {
      // the press loaded another document: wait for it, then for its own work
      await page.waitForLoadState("load", { timeout: Math.max(1, until - Date.now()) }).catch(() => {});
      continue;
    }
    if (!quiet || (loading.get(page) ?? 0) <= 0) return;
    await page.waitForEvent("requestfinished", { timeout: Math.max(1, until - Date.now()) }).catch(() => {});
  }
}
