// Browser flows of the permissions screen: the rows the core lists, acting on them, and leaving
// once every required permission is granted.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser } from "./harness";
import { calls, clean, stageAt } from "./bare";
import { permissionItem } from "../src/shell/fake";

const env = servedBrowser();

/** The core's four items; `over` replaces fields of items by id. */
const items = (over: Record<string, Record<string, unknown>> = {}) =>
  JSON.stringify(
    [
      { id: "camera", state: "undetermined", action: "request", title: "Camera", why: "Your face is recorded.", sentence: "Corvantis has not asked yet." },
      { id: "screen", state: "denied", action: "openSettings", title: "Screen recording", why: "Your screen is recorded.", sentence: "Turned off in System Settings." },
      { id: "lockdown", required: false, state: "notApplicable", action: "none", title: "During an exam", why: "Other apps are closed.", sentence: "Nothing to allow." },
      { id: "notifications", required: false, state: "undetermined", action: "request", title: "Notifications", why: "Messages from your olympiad.", sentence: "" },
    ].map((i) => permissionItem({ ...i, ...(over[i.id] ?? {}) })),
  );

const open = (setup: string, options: { clock?: boolean } = {}) => stageAt(env.browser, env.served, setup, options);
const card = (p: Page, id: string) => p.locator(`.perm-card[data-id="${id}"]`);

describe("the permissions screen", () => {
  it("lists the core's rows in order with their pills, and a request replaces its row", async () => {
    const s = await open(`
      let list = ${items()};
      shell.handle("permissions_status", () => list);
      shell.handle("permissions_request", (a) => {
        list = list.map((i) => i.id === a.id ? { ...i, state: "granted", action: "none", sentence: "Allowed." } : i);
        return list.find((i) => i.id === a.id);
      });
    `);
    const p = s.page;
    await p.waitForFunction(() => location.hash.startsWith("#/permissions"));
    await p.waitForSelector(".perm-card");
    expect(await p.locator("h1").innerText()).toBe("Before you can use Corvantis");
    expect(await p.locator(".perm-card b").allInnerTexts()).toEqual(["Camera", "Screen recording", "During an exam", "Notifications"]);
    expect(await p.locator(".perm-pill").allInnerTexts()).toEqual(["Not asked yet", "Not allowed", "Nothing to allow now", "Not asked yet"]);
    expect(await card(p, "screen").locator(".perm-pill").getAttribute("class")).toContain("bad");
    expect(await card(p, "lockdown").locator("button").count()).toBe(0);
    expect(await p.locator(".perm-gate").count()).toBe(1);
    expect(await p.locator(".perm-quit").innerText()).toBe("Quit Corvantis");

    await card(p, "camera").getByRole("button", { name: "Allow the camera" }).click();
    await p.waitForFunction(() => document.querySelector('.perm-card[data-id="camera"] .perm-pill')?.textContent === "Allowed");
    expect(await card(p, "camera").locator(".perm-sentence").innerText()).toBe("Allowed.");
    expect(await card(p, "camera").locator("button").count()).toBe(0);
    expect(await calls(p, "permissions_request")).toEqual([{ id: "camera" }]);
    expect(await hashOf(p)).toContain("#/permissions");
    await clean(s);
  });

  it("shows the way by hand when System Settings did not open, and nothing when they did", async () => {
    const s = await open(`
      shell.handle("permissions_status", ${items()});
      let opened = false;
      shell.handle("permissions_open_settings", () => opened);
      window.__open = (v) => { opened = v; };
    `);
    const p = s.page;
    const button = card(p, "screen").getByRole("button", { name: "Open System Settings" });
    await button.click();
    await p.waitForSelector(".perm-action-error");
    expect(await p.locator(".perm-action-error").innerText()).toBe(
      "System Settings did not open. Open it yourself and go to Privacy & Security, then Screen & System Audio Recording, and turn on Corvantis.",
    );
    await p.evaluate(() => (window as any).__open(true));
    await button.click();
    await p.waitForFunction(() => !document.querySelector(".perm-action-error"));
    expect(await calls(p, "permissions_open_settings")).toEqual([{ id: "screen" }, { id: "screen" }]);
    await clean(s);
  });

  it("relaunch and quit call their commands; a refusal is shown as its sentence", async () => {
    const refusal = "Your exam recording is still sending. Keep Corvantis open until it finishes, then try again.";
    const s = await open(`
      shell.handle("permissions_status", ${items({ camera: { state: "awaitingRelaunch", action: "relaunch" } })});
      shell.fail("app_relaunch", ${JSON.stringify(refusal)});
      shell.fail("app_quit", ${JSON.stringify(refusal)});
    `);
    const p = s.page;
    await card(p, "camera").getByRole("button", { name: "Quit and reopen" }).click();
    await p.waitForSelector(".perm-action-error");
    expect(await p.locator(".perm-action-error").innerText()).toBe(refusal);
    expect(await calls(p, "app_relaunch")).toEqual([{}]);
    await p.getByRole("button", { name: "Quit Corvantis" }).click();
    await p.waitForFunction(() => (window as any).__fake.callsOf("app_quit").length === 1);
    await p.waitForSelector(".perm-action-error");
    expect(await p.locator(".perm-action-error").innerText()).toBe(refusal);
    const scopes = await p.evaluate(() => (window as any).__fake.reports.map((r: any) => r.scope));
    expect(scopes).toContain("permissions.relaunch");
    expect(scopes).toContain("permissions.quit");
    await clean(s);
  });

  it("a read failure keeps the rows and says why; a permission granted meanwhile leaves within five seconds", async () => {
    const s = await open(`
      let mode = "ask";
      shell.handle("permissions_status", () => {
        if (mode === "fail") throw "the permission job did not complete";
        return mode === "ask" ? ${items()} : ${items({ camera: { state: "granted" }, screen: { state: "granted" } })};
      });
      window.__mode = (m) => { mode = m; };
    `, { clock: true });
    const p = s.page;
    await p.waitForSelector(".perm-card");
    await p.evaluate(() => (window as any).__mode("fail"));
    await p.clock.runFor(5000);
    await p.waitForSelector(".perm-read-error");
    expect(await p.locator(".perm-read-error").innerText()).toBe(
      "Corvantis could not read this computer's permissions. the permission job did not complete",
    );
    expect(await p.locator(".perm-card").count()).toBe(4);
    await p.evaluate(() => (window as any).__mode("granted"));
    await p.clock.runFor(5000);
    await p.waitForFunction(() => location.hash === "#/signin");
    await clean(s);
  });

  it("goes back to where the student was headed once everything is granted", async () => {
    const s = await open(`
      let granted = true;
      shell.handle("permissions_status", () => granted ? ${items({ camera: { state: "granted" }, screen: { state: "granted" } })} : ${items()});
      window.__grant = (g) => { granted = g; };
    `);
    const p = s.page;
    await p.waitForFunction(() => location.hash === "#/signin");
    await p.evaluate(() => { location.hash = "#/not-a-student"; });
    await p.waitForFunction(() => location.hash.startsWith("#/not-a-student"));
    await p.evaluate(() => (window as any).__grant(false));
    await p.evaluate(() => (window as any).__fake.emit("app:focused", null, "main"));
    await p.waitForFunction(() => location.hash.startsWith("#/permissions?back="));
    await p.waitForSelector(".perm-card");
    await p.evaluate(() => (window as any).__grant(true));
    await p.evaluate(() => (window as any).__fake.emit("app:focused", null, "main"));
    await p.waitForFunction(() => location.hash === "#/not-a-student");
    expect(await calls(p, "restore")).toHaveLength(1);
    await clean(s);
  });
});

function hashOf(p: Page): Promise<string> {
  return p.evaluate(() => window.location.hash);
}
