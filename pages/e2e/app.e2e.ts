import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launchChromium, serveDist, stage, type Served } from "./harness";

let served: Served;
let browser: Browser;

beforeAll(async () => {
  served = await serveDist();
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
});

const signedIn = `
  shell.handle("permissions_status", [{ id: "camera", required: true, state: "granted" }]);
  shell.handle("restore", { signedIn: true, svoUserId: "u1", brand: "brevolt", organization: "brevolt", lastOlympiad: "brevolt",
    profile: { firstName: "Ana", lastName: "Lee", userType: "student", grade: "8" }, hasStoredCredential: true });
  shell.handle("enter_olympiad", (a) => ({ signedIn: true, svoUserId: "u1", brand: "brevolt", organization: a.organization, lastOlympiad: a.organization,
    profile: { firstName: "Ana", lastName: "Lee", userType: "student", grade: "8" } }));
  shell.handle("settings_get", { appearance: "system", notifications: true, promotionalAccounts: [] });
  shell.handle("update_status", { state: "idle", currentVersion: "1.6.8" });
  shell.handle("exam_window_open", false);
  shell.handle("recording_drain_abandoned", 0);
  shell.handle("notify_marks", { seenAt: 0 });
  shell.handle("notify_start", null);
  shell.handle("api", () => ({}));
  shell.handle("survey_marker_get", null);
`;

describe("the single-page application", () => {
  it("boots through the shell: host and app_version are asked, the desk lands on exams", async () => {
    const s = await stage(browser, signedIn);
    await s.page.goto(`${served.origin}/index.html`);
    await s.page.waitForSelector("html[data-ready='true']");
    await s.page.waitForFunction(() => location.hash === "#/exams");
    const commands = await s.page.evaluate(() => (window as any).__fake.calls.map((c: any) => c.command));
    expect(commands).toContain("host");
    expect(commands).toContain("app_version");
    await expect(s.page.locator(".win").getAttribute("data-platform")).resolves.toBe("linux");
    await expect(s.page.locator(".win").getAttribute("data-brand")).resolves.toBe("brevolt");
    expect(await s.page.locator(".side").innerText()).toContain("Brevolt practice");
    await s.page.screenshot({ path: "e2e/.artifacts/desk.png" });
    expect(await s.violations()).toEqual([]);
    expect(s.refusals).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.context.close();
  });
});
