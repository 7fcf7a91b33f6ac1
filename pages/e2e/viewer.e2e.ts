import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage, type Stage } from "./harness";
import { makePdf } from "./pdf";

const env = servedBrowser();
const pdf64 = Buffer.from(makePdf(["Page one", "Page two"])).toString("base64");

const viewerShell = (extra = "") => `
  const bytes = Uint8Array.from(atob(${JSON.stringify(pdf64)}), (c) => c.charCodeAt(0)).buffer;
  shell.handle("viewer_doc", (a) => { if (a.key !== "K1") throw "no document is open under that key"; return bytes; });
  shell.handle("viewer_save_copy", "Certificate.pdf");
  shell.handle("viewer_close", null);
  ${extra}
`;

async function openViewer(query: string, extra = ""): Promise<Stage> {
  const s = await stage(env.browser, viewerShell(extra), { label: "viewer" });
  await s.page.goto(`${env.served.origin}/viewer.html${query}`);
  return s;
}

const text = (p: Page, sel: string) => p.locator(sel).innerText();

describe("the document viewer", () => {
  it("draws both pages with the packaged renderer and its worker, within the viewer's policy", async () => {
    const s = await openViewer("?k=K1&title=Certificate&name=Certificate.pdf");
    await s.page.waitForFunction(() => document.querySelectorAll("#pages canvas").length === 2);
    expect(await text(s.page, "#pagecount")).toBe("2 pages");
    expect(await s.page.title()).toBe("Certificate — Corvantis");
    // The window takes the title too: a reused viewer shows each document under its own.
    expect(await s.page.evaluate(() => (window as any).__fake.titles)).toEqual(["Certificate — Corvantis"]);
    const labels = await s.page.locator("#pages canvas").evaluateAll((cs) => cs.map((c) => c.getAttribute("aria-label")));
    expect(labels).toEqual(["Page 1 of 2", "Page 2 of 2"]);
    // the pages carry ink: the text and the rule were drawn
    const inked = await s.page.locator("#pages canvas").evaluateAll((cs) =>
      cs.map((c) => {
        const g = (c as HTMLCanvasElement).getContext("2d")!;
        const d = g.getImageData(0, 0, (c as HTMLCanvasElement).width, (c as HTMLCanvasElement).height).data;
        let dark = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] < 100 && d[i + 1] < 100 && d[i + 2] < 100) dark++;
        return dark;
      }),
    );
    expect(inked.every((n) => n > 500)).toBe(true);
    expect(env.served.requests.some((r) => r.startsWith("/vendor/pdfjs/pdf.worker.min.mjs"))).toBe(true);
    expect(env.served.requests.some((r) => r.startsWith("/vendor/pdfjs/standard_fonts/"))).toBe(true);
    await s.page.screenshot({ path: "e2e/.artifacts/viewer.png" });
    expect(await s.violations()).toEqual([]);
    expect(s.refusals).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });

  it("zooms by its steps and stops at 50 % and 300 %", async () => {
    const s = await openViewer("?k=K1");
    await s.page.waitForFunction(() => document.querySelectorAll("#pages canvas").length === 2);
    const width = () => s.page.locator("#pages canvas").first().evaluate((c) => (c as HTMLCanvasElement).style.width);
    const before = parseInt(await width(), 10);
    // three presses in one go: the ones that land while a drawing runs must not leave the pages
    // at an older zoom than the label shows
    await s.page.evaluate(() => {
      for (let i = 0; i < 3; i++) (document.getElementById("in") as HTMLButtonElement).click();
    });
    expect(await text(s.page, "#zoom")).toBe("200%");
    await s.page.waitForFunction(
      (w) => Math.abs(parseInt((document.querySelector("#pages canvas") as HTMLCanvasElement).style.width, 10) - 2 * w) <= 2,
      before,
    );
    await s.page.click("#in");
    expect(await text(s.page, "#zoom")).toBe("300%");
    expect(await s.page.locator("#in").isDisabled()).toBe(true);
    await s.page.keyboard.press("Control+=");
    expect(await text(s.page, "#zoom")).toBe("300%");
    for (let i = 0; i < 7; i++) await s.page.click("#out", { force: true });
    expect(await text(s.page, "#zoom")).toBe("50%");
    expect(await s.page.locator("#out").isDisabled()).toBe(true);
    expect(await s.page.locator("#in").isDisabled()).toBe(false);
    expect(await s.violations()).toEqual([]);
    await s.close();
  });

  it("saves a copy with Control+S, shows a failed save in the failure colour, closes on Escape", async () => {
    const s = await openViewer("?k=K1");
    await s.page.waitForFunction(() => document.querySelectorAll("#pages canvas").length === 2);
    await s.page.keyboard.press("Control+s");
    await s.page.waitForFunction(() => document.getElementById("said")!.textContent !== "");
    expect(await text(s.page, "#said")).toBe("Saved to your downloads as Certificate.pdf.");
    await s.page.evaluate(() => (window as any).__fake.fail("viewer_save_copy", "There is no document open to save."));
    await s.page.click("#save");
    await s.page.waitForFunction(() => document.getElementById("said")!.classList.contains("bad"));
    expect(await text(s.page, "#said")).toBe("There is no document open to save.");
    expect(await s.page.locator("#save").isDisabled()).toBe(false);
    await s.page.evaluate(() => (window as any).__fake.fail("viewer_save_copy", { kind: "storage", message: "x", retryable: false }));
    await s.page.click("#save");
    await s.page.waitForFunction(() => document.getElementById("said")!.textContent === "We could not save a copy of this document.");
    await s.page.keyboard.press("Escape");
    await s.page.waitForFunction(() => (window as any).__fake.callsOf("viewer_close").length === 1);
    await s.close();
  });

  it.each([
    ["without a key", "", "This window was opened without a document. Close it and try again from the list."],
    ["with a key the core let go of", "?k=gone", "This document is no longer open. Close this window and open it again from your list."],
  ])("opened %s it says so and offers no save", async (_, query, sentence) => {
    const s = await openViewer(query);
    await s.page.waitForFunction((t) => document.getElementById("state")!.textContent === t, sentence);
    expect(await s.page.locator("#save").isDisabled()).toBe(true);
    expect(await s.page.locator("#pager").isHidden()).toBe(true);
    expect(await text(s.page, "#title")).toBe("Document");
    await s.close();
  });

  it("a one-page document and an answer of the wrong shape", async () => {
    const one = Buffer.from(makePdf(["Only"])).toString("base64");
    const s = await openViewer(
      "?k=K1",
      `const onePage = Uint8Array.from(atob(${JSON.stringify(one)}), (c) => c.charCodeAt(0));
       shell.handle("viewer_doc", () => Array.from(onePage));`,
    );
    await s.page.waitForFunction(() => document.querySelectorAll("#pages canvas").length === 1);
    expect(await text(s.page, "#pagecount")).toBe("1 page");
    await s.close();

    const t = await openViewer("?k=K1", `shell.handle("viewer_doc", "not bytes");`);
    const logged: string[] = [];
    t.page.on("console", (m) => logged.push(m.text()));
    await t.page.waitForFunction(() => document.getElementById("state")!.textContent!.startsWith("This document is no longer open"));
    await t.close();
  });

  it("without a bridge every call fails and the page says the document is gone", async () => {
    const s = await stage(env.browser, null);
    await s.page.goto(`${env.served.origin}/viewer.html?k=K1`);
    await s.page.waitForFunction(() => document.getElementById("state")!.textContent!.startsWith("This document is no longer open"));
    await s.close();
  });

  it("redraws once the window has stopped changing size", async () => {
    const s = await openViewer("?k=K1");
    await s.page.waitForFunction(() => document.querySelectorAll("#pages canvas").length === 2);
    const width = () => s.page.locator("#pages canvas").first().evaluate((c) => parseInt((c as HTMLCanvasElement).style.width, 10));
    const wide = await width();
    await s.page.setViewportSize({ width: 700, height: 720 });
    await s.page.waitForFunction((w) => parseInt((document.querySelector("#pages canvas") as HTMLCanvasElement).style.width, 10) < w, wide);
    expect(await width()).toBeLessThan(wide * 0.7);
    await s.close();
  });
});
