import { describe, expect, it } from "vitest";
import { servedBrowser, stage } from "./harness";

const env = servedBrowser();

const signedIn = `
  shell.handle("permissions_status", [CorvantisFake.permissionItem()]);
  shell.handle("restore", CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", brand: "brevolt", organization: "brevolt", lastOlympiad: "brevolt",
    profile: { firstName: "Ana", lastName: "Lee", userType: "student", grade: "8" }, hasStoredCredential: true }));
  shell.handle("enter_olympiad", (a) => CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", brand: "brevolt", organization: a.organization, lastOlympiad: a.organization,
    profile: { firstName: "Ana", lastName: "Lee", userType: "student", grade: "8" } }));
  shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: "system", notifications: true, promotionalAccounts: [] }));
  shell.handle("update_status", CorvantisFake.updateStatus({ state: "idle", currentVersion: "1.6.8" }));
  shell.handle("exam_window_open", false);
  shell.handle("recording_drain_abandoned", 0);
  shell.handle("notify_marks", CorvantisFake.notifyMarks());
  shell.handle("notify_start", null);
  shell.handle("api", () => ({}));
  shell.handle("survey_marker_get", null);
`;

describe("the single-page application", () => {
  it("boots through the shell: host and app_version are asked, the desk lands on exams", async () => {
    const s = await stage(env.browser, signedIn);
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForSelector("html[data-ready='true']");
    await s.page.waitForFunction(() => location.hash === "#/exams");
    const commands = await s.page.evaluate(() => (window as any).__fake.calls.map((c: any) => c.command));
    expect(commands).toContain("host");
    expect(commands).toContain("app_version");
    await expect(s.page.locator(".win").getAttribute("data-platform")).resolves.toBe("linux");
    await expect(s.page.locator(".win").getAttribute("data-brand")).resolves.toBe("brevolt");
    expect(await s.page.locator(".side").innerText()).toContain("Brevolt practice");
    await s.page.screenshot({ path: "e2e/.artifacts/desk.png" });
    const prevented = await s.page.evaluate(() => {
      const wheel = (ctrlKey: boolean) => !document.dispatchEvent(new WheelEvent("wheel", { ctrlKey, cancelable: true, deltaY: 5 }));
      const key = (init: KeyboardEventInit) => !document.dispatchEvent(new KeyboardEvent("keydown", { cancelable: true, ...init }));
      return [wheel(true), wheel(false), key({ key: "F5" }), key({ key: "i", ctrlKey: true, shiftKey: true }), key({ key: "c", ctrlKey: true })];
    });
    expect(prevented).toEqual([true, false, true, true, false]);
    expect(await s.violations()).toEqual([]);
    expect(s.refusals).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });

  it("draws every route under the application's policy without a refusal", async () => {
    const s = await stage(env.browser, signedIn);
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForFunction(() => location.hash === "#/exams");
    for (const path of allPaths) {
      await s.page.evaluate((p) => (location.hash = "#" + p), path);
      if (bareScreens.includes(path)) {
        // screens that exist: drawn by their own component in the bare column
        await s.page.waitForFunction(
          (p) => location.hash === "#" + p && document.querySelector(".bare") !== null,
          path.replace(/^\/$/, "/restoring"),
        );
        continue;
      }
      if (path === "/permissions") {
        // everything is granted, so the screen leaves through the boot at once
        await s.page.waitForFunction(() => location.hash === "#/exams");
        continue;
      }
      if (path === "/grandfinal") {
        await s.page.waitForFunction(() => location.hash === "#/gf" && document.querySelector(".gf-seasons") !== null);
        continue;
      }
      if (unknownChallenge.includes(path)) {
        await s.page.waitForFunction(() => location.hash === "#/exams");
        continue;
      }
      if (ownScreens[path]) {
        await s.page.waitForFunction(
          ([p, sel]) => location.hash === "#" + p && document.querySelector(sel) !== null,
          [path, ownScreens[path]],
        );
        continue;
      }
      await s.page.waitForFunction(() => document.querySelector(".notbuilt-where") !== null);
      await s.page.waitForFunction(
        (p) => document.querySelector(".notbuilt-where")!.textContent!.endsWith(p),
        path.replace("/grandfinal", "/gf").replace(/^\/$/, "/restoring"),
      );
    }
    const reports = await s.page.evaluate(() => (window as any).__fake.reports as { scope: string; message: string }[]);
    expect(reports.filter((r) => r.scope === "router" && r.message.startsWith("no route for"))).toEqual([
      { scope: "router", message: "no route for /no/such/screen" },
    ]);
    expect(await s.violations()).toEqual([]);
    expect(s.refusals).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });

  it("shows a core notice as a toast from the lazily loaded chunk", async () => {
    const s = await stage(env.browser, signedIn);
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForFunction(() => location.hash === "#/exams");
    await s.page.waitForFunction(() => (window as any).__fake.listenerCount("notify:new") > 0);
    await s.page.evaluate(() =>
      (window as any).__fake.emit("notify:new", { toast: true, items: [{ id: "n1", title: "Results are out", short: "Open Reports to see them." }] }, "main"),
    );
    await s.page.waitForSelector(".toast");
    expect(await s.page.locator(".toast-title").innerText()).toBe("Results are out");
    await s.page.click(".toast");
    await s.page.waitForFunction(() => location.hash === "#/notifications?id=n1");
    expect(await s.violations()).toEqual([]);
    expect(s.refusals).toEqual([]);
    await s.close();
  });

  it("the exam window titles itself by route and asks the student before closing", async () => {
    const s = await stage(
      env.browser,
      `
      shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: "dark", notifications: true, promotionalAccounts: [] }));
      shell.handle("session", CorvantisFake.sessionStatus({ signedIn: true, brand: "dovrani" }));
      shell.handle("api", {});
      shell.handle("recording_progress", CorvantisFake.uploadTotals(8, 2));
      shell.handle("recording_state", CorvantisFake.recorderSnapshot({ running: true, recordStarted: true, applicationId: "app1",
        slots: [{ id: "screen", state: { state: "recording" } }] }));
      `,
      { label: "exam" },
    );
    await s.page.goto(`${env.served.origin}/index.html#/exam/readiness?application=app1&organization=dovrani`);
    await s.page.waitForSelector("html[data-ready='true']");
    await s.page.waitForFunction(() => (window as any).__fake.titles.includes("Before you begin — Corvantis"));
    expect(await s.page.locator(".win").getAttribute("class")).toContain("examwin");
    expect(await s.page.locator(".win").getAttribute("data-appearance")).toBe("dark");
    expect(await s.page.locator(".side").count()).toBe(0);
    await s.page.evaluate(() => (window as any).__fake.emit("exam:close-requested", { quit: false }));
    await s.page.waitForSelector("[role=alertdialog]");
    expect(await s.page.locator("[role=alertdialog]").innerText()).toContain("6 of 8 parts left, at 25%.");
    await s.page.screenshot({ path: "e2e/.artifacts/exam-quit.png" });
    expect(await s.violations()).toEqual([]);
    expect(s.refusals).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });
});

/** Desk screens that exist, by the element they draw. */
const ownScreens: Record<string, string> = {
  "/settings": ".settings-page", "/about": ".about-page",
  "/desk-during": ".desk-during", "/exam/readiness": ".readiness", "/exam/rules": ".terms", "/exam/room": ".room",
  "/exam/aftermath": ".aftermath", "/exam/survey": ".survey", "/exam/pair": ".pair", "/exam/permission": ".permission",
  "/joincam": ".joincam",
  "/exams": ".exams-page", "/exams/add": ".add-exam-page", "/results": ".results-page", "/certificates": ".certificates-page",
  "/calendar": ".calendar-page", "/materials": ".materials-page", "/practice": ".practice-page",
  "/announcements": ".announcements-page", "/notifications": ".notifications-page", "/devices": ".devices-page",
  "/account": ".account-page",
  "/gf": ".gf-seasons", "/gf/season/s1": ".gf-season", "/gf/season/s1/challenges": ".gf-challenges",
  "/gf/season/s1/awards": ".gf-awards", "/gf/season/s1/arena/a1": ".gf-arena",
  "/account/delete": ".delete-account", "/checkout": ".checkout-page",
};

/** Challenge screens whose id names no challenge: they leave for the exams list. */
const unknownChallenge = [
  "/group-challenges/c1", "/group-challenges/c1/activity", "/group-challenges/c1/instructions",
  "/group-challenges/c1/step/s1", "/group-challenges/c1/consent",
];

const bareScreens = ["/", "/signin", "/restoring", "/picker", "/welcome", "/register", "/reset-password", "/choose-state", "/not-a-student"];

const allPaths = [
  "/", "/signin", "/restoring", "/permissions", "/picker", "/exams", "/results", "/group-challenges/c1",
  "/group-challenges/c1/step/s1", "/group-challenges/c1/activity", "/group-challenges/c1/consent",
  "/group-challenges/c1/instructions", "/certificates", "/calendar", "/materials", "/announcements",
  "/notifications", "/devices", "/account", "/account/delete", "/about", "/settings", "/desk-during",
  "/exam/readiness", "/welcome", "/register", "/reset-password", "/choose-state", "/not-a-student",
  "/exams/add", "/joincam", "/practice", "/exam/pair", "/exam/permission", "/exam/rules", "/exam/room",
  "/exam/survey", "/exam/aftermath", "/gf", "/gf/season/s1", "/gf/season/s1/challenges",
  "/gf/season/s1/awards", "/gf/season/s1/arena/a1", "/grandfinal", "/checkout", "/no/such/screen",
];
