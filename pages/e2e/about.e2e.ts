// Browser flows of the About screen: facts, legal links, the fair-exam row, a waiting update
// and the notices.
import { describe, expect, it } from "vitest";
import { servedBrowser, stage } from "./harness";
import { calls, clean } from "./bare";

const env = servedBrowser();

const desk = (policy: string, update: string) => `
  const view = CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", brand: "brevolt", organization: "brevolt", lastOlympiad: "brevolt",
    profile: { firstName: "Ana", userType: "student", grade: "8" } });
  shell.handle("permissions_status", [CorvantisFake.permissionItem()]);
  shell.handle("restore", view);
  shell.handle("enter_olympiad", view);
  shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: "system", notifications: true, promotionalAccounts: [] }));
  shell.handle("update_status", CorvantisFake.updateStatus(${update}));
  shell.handle("exam_window_open", false);
  shell.handle("recording_drain_abandoned", 0);
  shell.handle("notify_marks", CorvantisFake.notifyMarks());
  shell.handle("notify_start", null);
  shell.handle("survey_marker_get", null);
  shell.handle("open_external", null);
  shell.handle("open_brand_site", null);
  shell.handle("api", (a) => a.path === "/api/file/policy/v1/public/integrity" ? ${policy} : {});
`;

async function openAbout(setup: string) {
  const s = await stage(env.browser, setup);
  await s.page.goto(`${env.served.origin}/index.html`);
  await s.page.waitForSelector("html[data-ready='true']");
  await s.page.waitForFunction(() => location.hash === "#/exams");
  await s.page.evaluate(() => { location.hash = "#/about"; });
  await s.page.waitForSelector(".about-page");
  return s;
}

describe("the About screen", () => {
  it("shows the facts, opens the legal pages and the olympiad's fair-exam policy", async () => {
    const s = await openAbout(desk(`{ current: { version: 2 } }`, `{ state: "idle", currentVersion: "1.6.8" }`));
    const p = s.page;
    await p.waitForFunction(() => document.querySelector(".about-fact .about-value")?.textContent === "1.6.8+1");
    expect(await p.locator("h1").innerText()).toBe("Corvantis");
    expect(await p.locator(".about-fact b").allInnerTexts()).toEqual(["Version", "Olympiad", "This app", "System", "Updates"]);
    expect(await p.locator(".about-value").allInnerTexts()).toEqual(["1.6.8+1", "Brevolt Olympiad", "org.selvane.corvantis.desktop", "Linux"]);
    expect(await p.locator(".about-updates .cap").innerText()).toBe("No update is waiting.");
    await p.waitForSelector(".about-fair");
    expect(await p.locator(".about-links b").allInnerTexts()).toEqual([
      "Privacy policy", "Fair exam policy", "Terms of use", "Imprint", "Accessibility",
    ]);
    await p.getByRole("button", { name: "Privacy policy" }).click();
    await p.getByRole("button", { name: "Imprint" }).click();
    await p.getByRole("button", { name: "Fair exam policy" }).click();
    await p.waitForFunction(() => (window as any).__fake.callsOf("open_brand_site").length === 1);
    expect(await calls(p, "open_external")).toEqual([
      { url: "https://www.selvane.example/privacy-policy", source: "other" },
      { url: "https://www.selvane.example/imprint", source: "other" },
    ]);
    expect(await calls(p, "open_brand_site")).toEqual([{ path: "/exam-integrity" }]);

    const notice = p.locator(".about-notice");
    const short = await notice.innerText();
    expect(short).not.toContain("GNU LESSER GENERAL PUBLIC LICENSE");
    await p.getByRole("button", { name: "Show the full notice and licence" }).click();
    expect(await notice.innerText()).toContain("GNU LESSER GENERAL PUBLIC LICENSE");
    await p.getByRole("button", { name: "Show less" }).click();
    expect(await notice.innerText()).toBe(short);
    // The pages ship no font file, so no font is credited.
    expect(await p.locator(".about-page h2").allInnerTexts()).not.toContain("Fonts");
    expect(await p.locator(".about-page").innerText()).not.toContain("Google Sans");
    await clean(s);
  });

  it("hides the fair-exam row when none is published; a failed install is shown and may be tried again", async () => {
    const refusal = "Close your exam window first. Corvantis will not update itself while an exam is open.";
    const s = await openAbout(
      desk(`{ current: null }`, `{ state: "ready", currentVersion: "1.6.8", version: "1.7.0", notes: "Faster uploads.", canInstall: true,
        closesTheApp: false, asksForPermission: false, packageNote: "", blocked: null }`) +
        `shell.fail("update_install_and_restart", ${JSON.stringify(refusal)});`,
    );
    const p = s.page;
    await p.waitForSelector(".about-ready");
    expect(await p.locator(".about-ready b").innerText()).toBe("Version 1.7.0");
    expect(await p.locator(".about-notes").innerText()).toBe("Faster uploads.");
    const install = p.locator(".about-install");
    expect(await install.innerText()).toBe("Restart now");
    await install.click();
    await p.waitForSelector(".about-install-error");
    expect(await p.locator(".about-install-error").innerText()).toBe(refusal);
    expect(await install.isEnabled()).toBe(true);
    await install.click();
    await p.waitForFunction(() => (window as any).__fake.callsOf("update_install_and_restart").length === 2);
    await p.waitForFunction(() => (window as any).__fake.callsOf("api").length > 0);
    expect(await p.locator(".about-fair").count()).toBe(0);
    await clean(s);
  });
});
