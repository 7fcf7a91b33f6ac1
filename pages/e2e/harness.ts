// The browser tests' stage: the built pages served from 127.0.0.1 with the content policies the
// client answers them with, Debian's Chromium, and the fake shell injected before each load.

import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { buildSync } from "esbuild";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

export const DIST = resolve(__dirname, "..", "dist");

/** The application's policy, on every HTML page of its own origin. */
export const APP_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: http://asset.localhost; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'";

/** The viewer window replaces it for viewer.html. */
export const VIEWER_POLICY =
  "default-src 'none'; script-src 'self'; worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

/** The Grand Final payment window replaces it for checkout-gf.html (Stripe's hosts only). */
export const CHECKOUT_GF_POLICY =
  "default-src 'none'; script-src 'self' https://js.stripe.com https://*.js.stripe.com; frame-src https://js.stripe.com https://*.js.stripe.com https://hooks.stripe.com https://m.stripe.network; connect-src https://api.stripe.com https://m.stripe.network https://q.stripe.com https://r.stripe.com; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://*.stripe.com; font-src 'self'; base-uri 'none'; form-action 'none'";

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

export interface Stage {
  context: BrowserContext;
  page: Page;
  /** Console lines that report a refused load or evaluation. */
  refusals: string[];
  pageErrors: string[];
  violations: () => Promise<string[]>;
}

/**
 * A fresh page whose window gets the fake shell before any of its scripts run. `setup` is the
 * source of a function body that receives the fake (`shell`) and scripts it; pass null for a
 * page with no shell at all.
 */
export async function stage(
  browser: Browser,
  setup: string | null,
  options: { label?: string; colorScheme?: "light" | "dark" } = {},
): Promise<Stage> {
  const context = await browser.newContext({
    viewport: { width: 1120, height: 720 },
    colorScheme: options.colorScheme ?? "light",
  });
  const scripts = [violationProbe];
  if (setup !== null) {
    scripts.push(fakeShellScript());
    scripts.push(`
      (function () {
        const shell = new CorvantisFake.FakeShell({ label: ${JSON.stringify(options.label ?? "main")} });
        ${setup}
        shell.install(window);
        window.__fake = shell;
      })();
    `);
  }
  await context.addInitScript({ content: scripts.join("\n;\n") });
  const page = await context.newPage();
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
  };
}
