// Browser flows of the Settings screen: appearance and notifications through the core, a change
// from another window, the recording store, the session rows and the lock during an exam.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage, type Stage } from "./harness";
import { calls, clean } from "./bare";
import { settingsAnswer } from "../src/shell/fake";

const env = servedBrowser();

const MB = 1048576;

/** A signed-in student whose core answers the settings commands and sends "settings:changed". */
const signedIn = `
  const view = CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", brand: "brevolt", organization: "brevolt", lastOlympiad: "brevolt",
    profile: { firstName: "Ana", lastName: "Lee", userType: "student", grade: "8" }, hasStoredCredential: true });
  shell.handle("permissions_status", [CorvantisFake.permissionItem()]);
  shell.handle("restore", view);
  shell.handle("session", view);
  shell.handle("enter_olympiad", view);
  shell.handle("update_status", CorvantisFake.updateStatus({ state: "idle", currentVersion: "1.6.8" }));
  shell.handle("exam_window_open", () => window.__examOpen === true);
  shell.handle("recording_drain_abandoned", 0);
  shell.handle("notify_marks", CorvantisFake.notifyMarks());
  shell.handle("notify_start", null);
  shell.handle("survey_marker_get", null);
  shell.handle("recording_state", CorvantisFake.recorderSnapshot());
  shell.handle("sign_out", CorvantisFake.sessionStatus({ signedIn: false }));
  let settings = CorvantisFake.settingsAnswer({ promotionalAccounts: ["u1"] });
  const save = (next) => { settings = { ...settings, ...next }; shell.emit("settings:changed", settings); return settings; };
  shell.handle("settings_get", () => settings);
  shell.handle("settings_set_appearance", (a) => save({ appearance: a.appearance }));
  shell.handle("settings_set_notifications", (a) => save({ notifications: a.enabled }));
  shell.handle("settings_set_promotional_notifications", (a) => save({
    promotionalAccounts: a.enabled ? [...settings.promotionalAccounts, a.account] : settings.promotionalAccounts.filter((x) => x !== a.account) }));
  let finished = 2;
  shell.handle("settings_storage", () => CorvantisFake.storageReport({ path: "/home/ana/.local/share/corvantis/Recording", bytes: 40 * ${MB},
    finishedCount: finished, finishedBytes: finished * 10 * ${MB}, unfinishedCount: 0, unfinishedBytes: 0, otherBytes: 0,
    freeBytes: null, minFreeBytes: 2147483648 }));
  shell.handle("settings_clear_finished", () => { const r = CorvantisFake.removedReport(finished, finished * 10 * ${MB}); finished = 0; return r; });
  shell.handle("settings_diagnostics", CorvantisFake.diagnosticsReport({ text: "Corvantis 1.6.8 on Linux", logPath: "/home/ana/.local/state/corvantis.log", logRead: true }));
  shell.handle("settings_reveal_log", null);
  shell.handle("settings_keep_signed_in", true);
  shell.handle("settings_set_keep_signed_in", (a) => a.keep);
  shell.handle("api", (a) => {
    if (a.path === "/api/user/my/promotional-eligibility") return { allowed: window.__eligible !== false };
    if (a.method === "DELETE" && a.path === "/api/user/my/app-sessions/all") {
      if (window.__othersFail) throw { kind: "server", status: 404, message: "The server answered 404.", retryable: false, serverMessage: "No matching session." };
      return { revoked: 2 };
    }
    return {};
  });
`;

async function openSettings(setup = ""): Promise<Stage> {
  const s = await stage(env.browser, signedIn + setup);
  await s.page.goto(`${env.served.origin}/index.html`);
  await s.page.waitForSelector("html[data-ready='true']");
  await s.page.waitForFunction(() => location.hash === "#/exams");
  await s.page.evaluate(() => { location.hash = "#/settings"; });
  await s.page.waitForSelector("h1:text('Settings')");
  return s;
}

const radio = (p: Page, name: string) => p.getByRole("radio", { name: new RegExp(`^${name}`) });
const sw = (p: Page, name: string) => p.getByRole("switch", { name });
const success = (p: Page) => p.locator(".set-success").innerText();

describe("the Settings screen", () => {
  it("changes the appearance and notifications through the core; the news switch follows", async () => {
    const s = await openSettings();
    const p = s.page;
    expect(await radio(p, "System").getAttribute("aria-checked")).toBe("true");
    await radio(p, "Dark").click();
    await p.waitForFunction(() => document.querySelector(".win")?.getAttribute("data-appearance") === "dark");
    expect(await radio(p, "Dark").getAttribute("aria-checked")).toBe("true");
    await radio(p, "Dark").click();
    expect(await calls(p, "settings_set_appearance")).toEqual([{ appearance: "dark" }]);

    await p.waitForFunction(() => (window as any).__fake.callsOf("api").length > 0);
    expect(await sw(p, "Olympiad news and offers").getAttribute("aria-checked")).toBe("true");
    await sw(p, "Show notifications on this computer").click();
    await p.waitForFunction(() => document.querySelector(".set-notify")?.getAttribute("aria-checked") === "false");
    expect(await calls(p, "settings_set_notifications")).toEqual([{ enabled: false }]);
    expect(await sw(p, "Olympiad news and offers").isDisabled()).toBe(true);
    expect(await sw(p, "Olympiad news and offers").getAttribute("aria-checked")).toBe("true");
    expect(await calls(p, "settings_set_promotional_notifications")).toEqual([]);
    await clean(s);
  });

  it("follows a change saved in another window", async () => {
    const s = await openSettings();
    const p = s.page;
    await p.evaluate((v) => (window as any).__fake.emit("settings:changed", v), settingsAnswer({ appearance: "light", notifications: false }));
    await p.waitForFunction(() => document.querySelector(".set-notify")?.getAttribute("aria-checked") === "false");
    expect(await radio(p, "Light").getAttribute("aria-checked")).toBe("true");
    expect(await sw(p, "Olympiad news and offers").getAttribute("aria-checked")).toBe("false");
    await clean(s);
  });

  it("an ineligible account that had opted in is opted out, and its switch says why", async () => {
    const s = await openSettings(`window.__eligible = false;`);
    const p = s.page;
    await p.waitForFunction(() => (window as any).__fake.callsOf("settings_set_promotional_notifications").length === 1);
    expect(await calls(p, "settings_set_promotional_notifications")).toEqual([{ enabled: false, account: "u1" }]);
    expect(await p.locator(".set-news-text").innerText()).toBe(
      "News and offers are not available for students under 16. Messages about your exams are not affected.",
    );
    expect(await sw(p, "Olympiad news and offers").isDisabled()).toBe(true);
    await clean(s);
  });

  it("measures the store, removes finished recordings and reads the report again", async () => {
    const s = await openSettings();
    const p = s.page;
    await p.waitForSelector(".set-storage");
    expect(await p.locator(".set-store-size").innerText()).toBe("40 MB");
    expect(await p.locator(".set-store-line").allInnerTexts()).toEqual([
      "Nothing is waiting to be uploaded.",
      "2 finished recordings (20 MB) are already uploaded and safe to remove.",
      "Corvantis cannot read how much space is free on this computer, so it will not stop an exam over it.",
    ]);
    expect(await p.locator(".set-store-warn").count()).toBe(0);
    await p.getByRole("button", { name: "Remove finished recordings" }).click();
    await p.waitForSelector(".set-success");
    expect(await success(p)).toBe("Removed 2 finished recordings and freed 20 MB.");
    await p.waitForFunction(() => (window as any).__fake.callsOf("settings_storage").length === 2);
    await p.waitForFunction(() => (document.querySelector(".set-clear") as HTMLButtonElement | null)?.disabled === true);
    expect(await p.locator("textarea[aria-label='Diagnostic information']").inputValue()).toBe("Corvantis 1.6.8 on Linux");
    expect(await p.locator(".set-logpath").innerText()).toBe("Log file: /home/ana/.local/state/corvantis.log");
    await clean(s);
  });

  it("keeps or forgets the sign-in and signs out the other devices", async () => {
    const s = await openSettings();
    const p = s.page;
    await p.waitForFunction(() => document.querySelector(".set-keep")?.getAttribute("aria-checked") === "true");
    await sw(p, "Keep me signed in").click();
    await p.waitForFunction(() => document.querySelector(".set-keep")?.getAttribute("aria-checked") === "false");
    expect(await success(p)).toBe("This computer has forgotten your sign-in. You stay signed in until you close Corvantis.");
    expect(await calls(p, "settings_set_keep_signed_in")).toEqual([{ keep: false }]);

    await p.getByRole("button", { name: /^Sign out of all other devices/ }).click();
    await p.waitForFunction(() => document.querySelector(".set-success")?.textContent?.includes("Signed out of"));
    expect(await success(p)).toBe("Signed out of 2 other devices. This computer is still signed in.");
    await p.evaluate(() => { (window as any).__othersFail = true; });
    await p.getByRole("button", { name: /^Sign out of all other devices/ }).click();
    await p.waitForFunction(() => document.querySelector(".set-success")?.textContent?.includes("no other devices"));
    expect(await success(p)).toBe("There were no other devices to sign out.");
    expect(await p.locator(".set-error").count()).toBe(0);

    await p.getByRole("button", { name: "Sign out", exact: true }).click();
    await p.getByRole("button", { name: "Yes, sign out" }).click();
    await p.waitForFunction(() => location.hash === "#/signin");
    expect(await calls(p, "sign_out")).toEqual([{ localOnly: false }]);
    await clean(s);
  });

  it("shows a refusal as its sentence, but the lock card when an exam window opened meanwhile", async () => {
    const refusal = "Settings are closed while an exam is open. Hand in, or close the exam window, and open Settings again.";
    const s = await openSettings(`shell.fail("settings_reveal_log", "This computer has no log directory: none");`);
    const p = s.page;
    await p.getByRole("button", { name: "Show the log file" }).click();
    await p.waitForSelector(".set-error");
    expect(await p.locator(".set-error").innerText()).toBe("This computer has no log directory: none");
    await p.evaluate((text) => {
      (window as any).__examOpen = true;
      (window as any).__fake.fail("settings_set_appearance", text);
    }, refusal);
    await radio(p, "Light").click();
    await p.waitForSelector(".set-locked");
    expect(await p.locator(".set-locked b").innerText()).toBe("Settings are closed during an exam");
    expect(await p.locator(".set-error").count()).toBe(0);
    const scopes = await p.evaluate(() => (window as any).__fake.reports.map((r: any) => r.scope));
    expect(scopes).toContain("settings.log");
    expect(scopes).toContain("settings.appearance");

    await p.evaluate(() => { (window as any).__examOpen = false; (window as any).__fake.setFocus(true); });
    await p.waitForSelector(".set-storage");
    expect(await p.locator(".set-locked").count()).toBe(0);
    await clean(s);
  });
});
