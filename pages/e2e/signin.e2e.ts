// Browser flows of signing in, the students-only screen, the password reset and the picker.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage } from "./harness";
import { calls, clean, signedOut, stageAt } from "./bare";
import { sessionStatus } from "../src/shell/fake";

const env = servedBrowser();

const open = (setup: string) => stageAt(env.browser, env.served, setup);
const alert = (page: Page) => page.locator(".bare-col > [role=alert]").first();

describe("the sign-in screen", () => {
  it("checks the fields, keeps the username after a 401, and lands on the picker", async () => {
    const s = await open(`
      shell.handle("sign_in", (a) => {
        if (a.password !== "right") throw { kind: "server", status: 401, message: "The server answered 401.", retryable: false,
          serverMessage: "Wrong username or password." };
        return CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", lastOlympiad: null, profile: { email: "ana@school.org", userType: "student", grade: "8" } });
      });
    `);
    const p = s.page;
    await p.waitForFunction(() => location.hash === "#/signin");
    await p.getByRole("button", { name: "Sign in", exact: true }).click();
    await expect(alert(p).innerText()).resolves.toBe("Enter your email address or username.");
    expect(await p.locator("#si-user").getAttribute("aria-invalid")).toBe("true");
    expect(await p.locator("#si-pass").getAttribute("aria-invalid")).toBeNull();

    await p.fill("#si-user", "  ana  ");
    await p.press("#si-user", "Enter");
    await expect(alert(p).innerText()).resolves.toBe("Enter your password.");
    expect(await p.locator("#si-pass").getAttribute("aria-invalid")).toBe("true");

    await p.fill("#si-pass", "wrong");
    await p.press("#si-pass", "Enter");
    await p.waitForFunction(() => document.querySelector(".bare-col > [role=alert]")?.textContent === "Wrong username or password.");
    expect(await p.inputValue("#si-pass")).toBe("");
    expect(await p.inputValue("#si-user")).toBe("  ana  ");
    expect(await calls(p, "sign_in")).toEqual([{ username: "ana", password: "wrong", remember: true }]);

    await p.getByRole("switch", { name: "Keep me signed in" }).click();
    await p.fill("#si-pass", "right");
    await p.press("#si-pass", "Enter");
    await p.waitForFunction(() => location.hash === "#/picker");
    expect((await calls(p, "sign_in"))[1]).toEqual({ username: "ana", password: "right", remember: false });
    await p.waitForSelector(".picker-row");
    expect(await p.locator(".picker-row b").allInnerTexts()).toEqual([
      "Brevolt Olympiad", "International Fonmarra Olympiad", "Dovrani Language Competition", "Estrelia Science Olympiad", "Caskene Olympiad",
    ]);
    await p.locator(".picker-row").nth(2).click();
    await p.waitForFunction(() => location.hash === "#/exams");
    expect(await calls(p, "enter_olympiad")).toEqual([{ organization: "dovrani" }]);
    await clean(s);
  });

  it("a 403 without a code goes to the students-only screen, which signs out to sign in", async () => {
    const s = await open(`
      shell.fail("sign_in", { kind: "server", status: 403, message: "The server answered 403.", retryable: false,
        serverMessage: "Only students can use this app." });
    `);
    const p = s.page;
    await p.fill("#si-user", "teacher@school.org");
    await p.fill("#si-pass", "pw");
    await p.press("#si-pass", "Enter");
    await p.waitForFunction(() => location.hash.startsWith("#/not-a-student"));
    await expect(p.locator("h1").innerText()).resolves.toBe("This app is for students");
    expect(await p.locator(".nas-body").innerText()).toBe(
      "Only students can use this app. Supervisors work in the web panel, which has the class lists and the invigilation tools this app does not.",
    );
    await p.getByRole("button", { name: "Open the web panel" }).click();
    await p.getByRole("button", { name: "Sign in as someone else" }).click();
    await p.waitForFunction(() => location.hash === "#/signin");
    expect(await calls(p, "sign_out")).toEqual([{ localOnly: false }]);
    expect((await calls(p, "open_external"))[0].source).toBe("other");

    await p.evaluate(() => (location.hash = "#/not-a-student?reason=%20%20"));
    await p.waitForSelector(".nas-body");
    expect(await p.locator(".nas-body").innerText()).toMatch(/^Your account is not a student account\. Supervisors/);
    await clean(s);
  });

  it("an existing account offers its password; a held Google identity is linked when that account signs in", async () => {
    const s = await open(`
      shell.handle("google_sign_in", CorvantisFake.signInResult("existingAccount", { provider: "google", reason: "email", email: "ana@school.org",
        organization: "common", signInOptions: ["password"], linkToken: "lt-1" }));
      shell.handle("sign_in", CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", lastOlympiad: null, profile: { email: "Ana@School.org" } }));
      shell.handle("link_identity", {});
      shell.handle("refresh_session", CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", lastOlympiad: null, profile: { email: "Ana@School.org" } }));
    `);
    const p = s.page;
    await p.getByRole("button", { name: "Continue with Google" }).click();
    await p.waitForSelector("[role=dialog]");
    expect(await p.locator("[role=dialog]").innerText()).toContain(
      "ana@school.org already has an account. Sign in to it once to add Sign in with Google.",
    );
    await p.getByRole("button", { name: "Sign in with password" }).click();
    await p.waitForSelector("[role=dialog]", { state: "detached" });
    expect(await p.inputValue("#si-user")).toBe("ana@school.org");
    expect(await p.locator(".linkline").innerText()).toContain("Sign in to the account you want to add Sign in with Google to.");
    expect(await p.getByRole("button", { name: "Continue with Google" }).count()).toBe(0);
    await p.fill("#si-pass", "pw");
    await p.press("#si-pass", "Enter");
    await p.waitForFunction(() => location.hash === "#/picker");
    expect(await calls(p, "link_identity")).toEqual([{ provider: "google", linkToken: "lt-1", confirm: false }]);
    await expect(p.locator("[role=status].msg").innerText()).resolves.toBe("Sign in with Google is now linked to your account.");
    await clean(s);
  });
});

describe("the password reset", () => {
  it("walks through ask, sent, set and done", async () => {
    const s = await open(
      `
      let checks = 0, sets = 0;
      shell.handle("api", (a) => {
        if (a.path === "/api/user/auth/password/reset") throw { kind: "server", status: 404, message: "x", retryable: false };
        if (a.path === "/api/user/auth/password/check") return { status: ++checks > 1 };
        if (a.path === "/api/user/auth/password/execute") {
          if (++sets === 1) throw { kind: "server", status: 400, message: "x", retryable: false };
          return {};
        }
        return {};
      });
    `);
    const p = s.page;
    await p.waitForFunction(() => location.hash === "#/signin");
    await p.getByRole("button", { name: "Forgot password?" }).click();
    await p.waitForSelector("#rp-user");
    await p.getByRole("button", { name: "Send me a code" }).click();
    await expect(p.locator("[role=alert]").innerText()).resolves.toBe("Enter your email address or username.");
    await p.fill("#rp-user", " ana@school.org ");
    await p.getByRole("button", { name: "Send me a code" }).click();
    await p.waitForSelector("#rp-code");
    await expect(p.locator("h1").innerText()).resolves.toBe("Check your email");
    expect(await p.getByRole("button", { name: "Continue" }).isDisabled()).toBe(true);
    await p.fill("#rp-code", "  123456 ");
    await p.getByRole("button", { name: "Continue" }).click();
    await expect(p.locator("[role=alert]").innerText()).resolves.toBe("That code did not work. Codes expire — ask for a new one.");
    await p.getByRole("button", { name: "Continue" }).click();
    await p.waitForSelector("#rp-pass");
    await p.fill("#rp-pass", "new-secret");
    await p.fill("#rp-pass2", "new-secreT");
    await p.getByRole("button", { name: "Set my password" }).click();
    await expect(p.locator("[role=alert]").innerText()).resolves.toBe("The two passwords do not match.");
    await p.fill("#rp-pass2", "new-secret");
    await p.getByRole("button", { name: "Set my password" }).click();
    await p.waitForFunction(() => document.querySelector("[role=alert]")?.textContent === "We could not set that password. The code may have expired.");
    await p.getByRole("button", { name: "Set my password" }).click();
    await p.waitForSelector("text=Your password is set");
    const apiCalls = (await calls(p, "api")).filter((a: any) => a.path.startsWith("/api/user/auth/password"));
    expect(apiCalls.map((a: any) => [a.method, a.path, a.query, a.body])).toEqual([
      ["POST", "/api/user/auth/password/reset", null, { username: "ana@school.org" }],
      ["GET", "/api/user/auth/password/check", { code: "123456" }, null],
      ["GET", "/api/user/auth/password/check", { code: "123456" }, null],
      ["POST", "/api/user/auth/password/execute", null, { code: "123456", password: "new-secret", passwordConfirm: "new-secret" }],
      ["POST", "/api/user/auth/password/execute", null, { code: "123456", password: "new-secret", passwordConfirm: "new-secret" }],
    ]);
    await p.getByRole("button", { name: "Go to sign in" }).click();
    await p.waitForFunction(() => location.hash === "#/signin");
    await clean(s);
  });
});

describe("restoring", () => {
  it("offline with a stored sign-in offers to try again", async () => {
    const s = await stage(
      env.browser,
      signedOut +
        `
      shell.fail("restore", { kind: "offline", message: "down", retryable: true });
      shell.handle("session", CorvantisFake.sessionStatus({ signedIn: false, hasStoredCredential: true, lastOlympiad: "estrelia" }));
    `,
    );
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForSelector("text=We could not reach the olympiad");
    expect(await s.page.locator(".bare-col [role=alert]").innerText()).toBe("You are offline.");
    await s.page.evaluate((v) => (window as any).__fake.handle("restore", v), sessionStatus({ signedIn: true, lastOlympiad: "estrelia", profile: {} }));
    await s.page.getByRole("button", { name: "Try again" }).click();
    await s.page.waitForFunction(() => location.hash === "#/exams");
    expect(await calls(s.page, "enter_olympiad")).toEqual([{ organization: "estrelia" }]);
    await clean(s);
  });
});
