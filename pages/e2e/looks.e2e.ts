import { describe, expect, it } from "vitest";
import { servedBrowser, stage } from "./harness";

const env = servedBrowser();

const desk = (platform: string) => `
  shell.handle("host", CorvantisFake.hostInfo(${JSON.stringify(platform)}));
  shell.handle("permissions_status", []);
  shell.handle("restore", CorvantisFake.sessionStatus({ signedIn: true, brand: "svo", lastOlympiad: "svo", profile: {} }));
  shell.handle("enter_olympiad", CorvantisFake.sessionStatus({ signedIn: true, brand: "svo", lastOlympiad: "svo", profile: {} }));
  shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: "light", notifications: true, promotionalAccounts: [] }));
  shell.handle("update_status", CorvantisFake.updateStatus({ state: "idle" }));
  shell.handle("exam_window_open", false);
  shell.handle("recording_drain_abandoned", 0);
  shell.handle("notify_marks", CorvantisFake.notifyMarks());
  shell.handle("notify_start", null);
  shell.handle("survey_marker_get", null);
  shell.handle("api", {});
`;

describe("platform looks", () => {
  it.each([
    ["windows", "OK first", false],
    ["macos", "OK second", true],
    ["linux", "side by side, equally wide", false],
  ])("on %s the dialog's buttons sit %s", async (platform, _, chrome) => {
    const s = await stage(env.browser, desk(platform));
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForFunction(() => location.hash === "#/exams");
    await s.page.waitForSelector("html[data-ready='true']");
    expect(await s.page.locator(".chrome").count()).toBe(chrome ? 1 : 0);
    expect(await s.page.locator(".side").innerText()).toContain(platform === "macos" ? "Account" : "Settings");
    if (platform === "macos") expect(await s.page.locator(".side").innerText()).not.toContain("Settings");
    await s.page.evaluate(() => (window as any).__fake.emit("ogc:quit-requested", { names: ["a.pdf"] }));
    await s.page.waitForSelector("[role=alertdialog]");
    const confirm = await s.page.locator(".dlg-confirm").boundingBox();
    const cancel = await s.page.locator(".dlg-cancel").boundingBox();
    if (platform === "windows") expect(confirm!.x).toBeLessThan(cancel!.x);
    if (platform === "macos") expect(confirm!.x).toBeGreaterThan(cancel!.x);
    if (platform === "linux") expect(Math.abs(confirm!.width - cancel!.width)).toBeLessThan(1);
    await s.page.screenshot({ path: `e2e/.artifacts/dialog-${platform}.png` });
    expect(await s.violations()).toEqual([]);
    await s.close();
  });

  it("error text can be selected and its heading cannot; a disabled primary button looks like any disabled button", async () => {
    const s = await stage(env.browser, desk("linux"));
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForFunction(() => location.hash === "#/exams");
    const looks = await s.page.evaluate(() => {
      const win = document.querySelector(".win")!;
      const box = document.createElement("div");
      box.innerHTML =
        '<div class="state-pad"><h3 class="state-title">Failed</h3><p class="state-body selectable" role="alert">The portal is down.</p></div>' +
        '<button class="btn primary" disabled>Pay</button><button class="btn" disabled>Back</button>';
      win.appendChild(box);
      const style = (sel: string) => getComputedStyle(box.querySelector(sel)!);
      const [primary, plain] = [style(".btn.primary"), style(".btn:not(.primary)")];
      return {
        body: style(".state-body").userSelect,
        heading: style(".state-title").userSelect,
        sameGround: primary.backgroundColor === plain.backgroundColor,
        sameInk: primary.color === plain.color,
        sameEdge: primary.borderColor === plain.borderColor,
      };
    });
    expect(looks).toEqual({ body: "text", heading: "none", sameGround: true, sameInk: true, sameEdge: true });
    await s.close();
  });
});
