// The tab a file's windows take turns in: a window opened after another starts as a new window of
// a new context would, whatever the one before it left behind.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage } from "./harness";

const env = servedBrowser();

/** What a window finds when it starts. */
const found = (p: Page) =>
  p.evaluate(async () => {
    const dbs = await indexedDB.databases();
    return {
      local: localStorage.length,
      session: sessionStorage.length,
      cookie: document.cookie,
      name: window.name,
      history: history.length,
      dark: matchMedia("(prefers-color-scheme: dark)").matches,
      size: [innerWidth, innerHeight],
      dbs: dbs.map((d) => d.name),
      shell: typeof (window as any).__fake,
      mark: (window as any).__mark ?? null,
      clock: "__pwClock" in globalThis,
      hovered: document.querySelectorAll(":hover").length,
    };
  });

const start = { local: 0, session: 0, cookie: "", name: "", history: 2, dark: false, size: [1120, 720], dbs: [], mark: null, clock: false, hovered: 0 };

describe("the file's tab", () => {
  it("gives the next window nothing of the last one", async () => {
    // a page of the served origin that runs nothing of its own
    const page = `${env.served.origin}/nothing-here`;
    const first = await stage(env.browser, "", { colorScheme: "dark", init: "window.__mark = 1;" });
    const p = first.page;
    await p.route("**/by-page", (r) => r.fulfill({ contentType: "text/html", body: "<p>routed</p>" }));
    await first.context.route("**/by-context", (r) => r.fulfill({ contentType: "text/html", body: "<p>routed</p>" }));
    for (const way of ["by-page", "by-context"]) {
      await p.goto(`${env.served.origin}/${way}`);
      expect(await p.content()).toContain("routed");
    }
    await p.goto(`${page}#/a`);
    await p.evaluate(async () => {
      localStorage.setItem("k", "v");
      sessionStorage.setItem("k", "v");
      document.cookie = "k=v";
      window.name = "left";
      location.hash = "#/b";
      await new Promise<void>((done) => {
        const open = indexedDB.open("left", 1);
        open.onsuccess = () => { open.result.close(); done(); };
      });
      document.body.innerHTML = "<div style='position:fixed;inset:0'></div>";
    });
    await p.setViewportSize({ width: 500, height: 400 });
    await p.mouse.move(100, 100);
    await p.keyboard.down("Shift");
    await first.context.newPage();
    let errors = 0;
    p.on("pageerror", () => errors++);
    expect(await found(p)).toMatchObject({ local: 1, session: 1, cookie: "k=v", name: "left", dark: true, mark: 1, hovered: 3 });
    await first.close();

    const next = await stage(env.browser, null);
    expect(next.page).toBe(p);
    expect(next.context.pages()).toEqual([p]);
    for (const way of ["by-page", "by-context"]) {
      await p.goto(`${env.served.origin}/${way}`);
      expect(await p.content()).not.toContain("routed");
    }
    await next.close();
    const third = await stage(env.browser, null);
    await p.goto(page);
    expect(await found(p)).toEqual({ ...start, shell: "undefined" });
    await p.evaluate(() => setTimeout(() => { throw new Error("late"); }));
    await expect.poll(() => third.pageErrors.length).toBe(1);
    expect(errors).toBe(0);
    // a key left down would make this a capital
    await p.evaluate(() => { document.body.innerHTML = "<input id=f>"; document.getElementById("f")!.focus(); });
    await p.keyboard.press("a");
    expect(await p.inputValue("#f")).toBe("a");
    await third.close();
  });

  it("replaces a context whose clock was installed", async () => {
    const first = await stage(env.browser, "");
    await first.page.clock.install({ time: new Date("2020-01-01T00:00:00Z") });
    await first.page.goto(`${env.served.origin}/nothing-here`);
    expect(await first.page.evaluate(() => "__pwClock" in globalThis)).toBe(true);
    await first.close();
    const next = await stage(env.browser, "");
    expect(next.context).not.toBe(first.context);
    await next.page.goto(`${env.served.origin}/nothing-here`);
    expect(await found(next.page)).toEqual({ ...start, shell: "object" });
    expect(await next.page.evaluate(() => new Date().getFullYear())).toBeGreaterThan(2020);
    await next.close();
  });

  it("opens a second window of one test in a context of its own", async () => {
    const first = await stage(env.browser, "");
    const second = await stage(env.browser, "");
    expect(second.context).not.toBe(first.context);
    await first.page.goto(`${env.served.origin}/nothing-here`);
    await first.page.evaluate(() => localStorage.setItem("k", "v"));
    await second.page.goto(`${env.served.origin}/nothing-here`);
    expect(await second.page.evaluate(() => localStorage.length)).toBe(0);
    await second.close();
    await first.close();
  });
});
