// The account's actions in the browser against the fake shell: the profile save, the one grade
// change, the password change, linking and removing a sign-in method, and ending a device's
// session.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser } from "./harness";
import { calls, clean } from "./bare";
import { deskOpener } from "./desk-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);

/** The account service keeps what it is sent; `window.__refuse` names a body key whose update
 * it refuses. */
const account = `
  window.__profile = { username: "ana8", firstName: "Ana", lastName: "Lee", email: "ana@x.test", grade: "11",
    school: "North High", city: "Porto", phone: "", country: { name: "Portugal" } };
  window.__right = { canChange: true };
  window.__refuse = null;
  Object.assign(window.__routes, {
    "GET /api/user/my/real-details": () => ({ ...window.__profile }),
    "GET /api/user/my/grade-right": () => ({ ...window.__right }),
    "POST /api/user/my/updates": (a) => {
      if (window.__refuse && window.__refuse in a.body) {
        throw { kind: "server", status: 400, message: "x", serverMessage: "That was refused.", retryable: false };
      }
      if ("grade" in a.body) {
        window.__profile.grade = a.body.grade;
        window.__right = { canChange: false, used: true };
      } else if (!("oldPassword" in a.body)) {
        Object.assign(window.__profile, a.body);
      }
      return {};
    },
  });
`;

const updates = async (p: Page) => (await calls(p, "api")).filter((a: any) => a.path === "/api/user/my/updates").map((a: any) => a.body);
const reads = async (p: Page, path: string) => (await calls(p, "api")).filter((a: any) => a.method === "GET" && a.path === path).length;

describe("the account's details", () => {
  it("saves phone, school and city as typed and reads the profile again; a refusal keeps what was typed", async () => {
    const s = await openDesk("#/account", account);
    const p = s.page;
    await p.waitForFunction(() => (document.querySelector("#ac-school") as HTMLInputElement | null)?.value === "North High");
    await p.fill("#ac-phone", "+351 900 000 000");
    await p.fill("#ac-school", "  South High ");
    const before = await reads(p, "/api/user/my/real-details");
    await p.getByRole("button", { name: "Save", exact: true }).click();
    await p.getByRole("status").filter({ hasText: "Saved." }).waitFor();
    expect(await updates(p)).toEqual([{ phone: "+351 900 000 000", school: "  South High ", city: "Porto" }]);
    expect(await reads(p, "/api/user/my/real-details")).toBe(before + 1);

    await p.evaluate(() => { (window as any).__refuse = "city"; });
    await p.fill("#ac-city", "Braga");
    await p.getByRole("button", { name: "Save", exact: true }).click();
    await p.getByRole("alert").filter({ hasText: "That was refused." }).waitFor();
    expect(await p.locator("#ac-city").inputValue()).toBe("Braga");
    expect(await p.evaluate(() => (window as any).__fake.reports.map((r: any) => r.scope))).toContain("account.save");
    await clean(s);
  });

  it("moves the grade up once: the confirmation is required, and afterwards the change is closed", async () => {
    const s = await openDesk("#/account", account);
    const p = s.page;
    await p.getByRole("button", { name: "Change grade" }).click();
    const dialog = p.getByRole("dialog", { name: "Change your grade" });
    await p.locator("#ac-grade-new").selectOption("GRADUATED");
    expect(await p.getByTestId("grade-gf-warning").innerText()).toBe("Graduated students cannot register for the Grand Final.");
    const confirm = dialog.getByRole("button", { name: "Change grade" });
    expect(await confirm.isDisabled()).toBe(true);
    await p.getByTestId("grade-confirm").check();
    await confirm.click();
    await dialog.waitFor({ state: "detached" });
    expect(await updates(p)).toEqual([{ grade: "GRADUATED", gradeChangeConfirmed: true }]);
    await p.getByTestId("grade-closed").waitFor();
    expect(await p.getByTestId("grade-closed").innerText()).toBe(
      "You can change your grade only once, and that change has been used. Please contact us if it is wrong.",
    );
    expect(await p.locator(".ac-fact:has-text('Grade') b").innerText()).toBe("Graduated");
    expect(await p.getByRole("button", { name: "Change grade" }).count()).toBe(0);
    await clean(s);
  });

  it("a refused grade change stays in the dialog with its sentence", async () => {
    const s = await openDesk("#/account", account + `window.__refuse = "grade";`);
    const p = s.page;
    await p.getByRole("button", { name: "Change grade" }).click();
    const dialog = p.getByRole("dialog", { name: "Change your grade" });
    await p.locator("#ac-grade-new").selectOption("12");
    await p.getByTestId("grade-confirm").check();
    await dialog.getByRole("button", { name: "Change grade" }).click();
    await dialog.getByRole("alert").filter({ hasText: "That was refused." }).waitFor();
    expect(await p.getByRole("button", { name: "Change grade" }).count()).toBe(2);
    await clean(s);
  });

  it("changes the password after checking the fields, and empties only the current one when refused", async () => {
    const s = await openDesk("#/account", account);
    const p = s.page;
    const change = p.getByRole("button", { name: "Change password" });
    const line = p.locator("section[aria-labelledby=ac-pw] .msg");
    await change.click();
    expect(await line.innerText()).toBe("Fill in your current password and the new one.");
    await p.fill("#pw-old", "old-secret");
    await p.fill("#pw-new", "new-secret-1");
    await p.fill("#pw-confirm", "new-secret-2");
    await change.click();
    expect(await line.innerText()).toBe("The two new passwords do not match.");
    expect(await updates(p)).toEqual([]);
    await p.fill("#pw-confirm", "new-secret-1");
    await change.click();
    await p.getByText("Your password has been changed. You stay signed in here and on your other devices.").waitFor();
    expect(await updates(p)).toEqual([{ oldPassword: "old-secret", newPassword: "new-secret-1", passwordConfirm: "new-secret-1" }]);
    expect([await p.locator("#pw-old").inputValue(), await p.locator("#pw-new").inputValue(), await p.locator("#pw-confirm").inputValue()])
      .toEqual(["old-secret", "", ""]);

    await p.evaluate(() => { (window as any).__refuse = "oldPassword"; });
    await p.fill("#pw-new", "third-1");
    await p.fill("#pw-confirm", "third-1");
    await change.click();
    await p.getByRole("alert").filter({ hasText: "That was refused." }).waitFor();
    expect([await p.locator("#pw-old").inputValue(), await p.locator("#pw-new").inputValue()]).toEqual(["", "third-1"]);
    await clean(s);
  });
});

describe("the sign-in methods", () => {
  const methods = `
    window.__methods = { password: { set: true }, google: { linked: true, removable: true }, apple: { linked: false }, accountEmailIsApplePrivate: false };
    shell.handle("sign_in_methods", () => window.__methods);
    shell.handle("remove_sign_in_method", (a) => {
      window.__methods = { ...window.__methods, [a.provider]: { linked: false } };
      return { signInMethods: window.__methods };
    });
    shell.handle("apple_sign_in", CorvantisFake.signInResult("link", { linkToken: "lt-1" }));
    shell.handle("link_identity", () => {
      window.__methods = { ...window.__methods, apple: { linked: true, removable: true, email: "ana@privaterelay.appleid.com", isPrivateEmail: true } };
      return {};
    });
    shell.handle("refresh_session", view);
  `;
  const row = (p: Page, name: string) => p.locator(".ac-provider", { has: p.locator(`b:text-is("${name}")`) });

  it("links Apple through the browser and removes Google after asking", async () => {
    const s = await openDesk("#/account", account + methods);
    const p = s.page;
    const apple = row(p, "Apple");
    await apple.getByText("Not linked").waitFor();
    await apple.getByRole("button").click();
    await p.getByRole("status").filter({ hasText: "Sign in with Apple is now linked to your account." }).waitFor();
    expect(await calls(p, "apple_sign_in")).toEqual([{ remember: true, mode: "link", challenge: null }]);
    expect(await calls(p, "link_identity")).toEqual([{ provider: "apple", linkToken: "lt-1", confirm: false }]);
    await apple.getByText("Linked · private Apple address").waitFor();
    expect(await apple.getAttribute("aria-label")).toBe("Apple, Linked, private Apple address");

    await p.getByRole("button", { name: "Remove Sign in with Google" }).click();
    const dialog = p.getByRole("dialog", { name: "Remove Sign in with Google?" });
    await dialog.getByRole("button", { name: "Remove" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await calls(p, "remove_sign_in_method")).toEqual([{ provider: "google" }]);
    await p.getByText("Sign in with Google was removed. You were signed out on your other devices.").waitFor();
    await row(p, "Google").getByText("Not linked").waitFor();
    await clean(s);
  });

  it("a removal the service refuses as not linked reads the methods again", async () => {
    const s = await openDesk("#/account", account + methods + `
      shell.fail("remove_sign_in_method", { kind: "server", status: 409, code: "NOT_LINKED", message: "x", retryable: false });
    `);
    const p = s.page;
    await p.getByRole("button", { name: "Remove Sign in with Google" }).click();
    const before = (await calls(p, "sign_in_methods")).length;
    await p.getByRole("dialog").getByRole("button", { name: "Remove" }).click();
    await p.locator("section[aria-labelledby=ac-methods] .msg.bad").waitFor();
    await expect.poll(async () => (await calls(p, "sign_in_methods")).length).toBe(before + 1);
    await clean(s);
  });

  it("an account being deleted is signed out on this computer", async () => {
    const s = await openDesk("#/account", account + `
      shell.fail("sign_in_methods", { kind: "server", status: 409, code: "ACCOUNT_DELETION_SCHEDULED", message: "x", retryable: false });
      shell.handle("sign_out", CorvantisFake.sessionStatus({ signedIn: false }));
    `);
    const p = s.page;
    await expect.poll(async () => (await calls(p, "sign_out")).length).toBe(1);
    await clean(s);
  });

  it("a 404 leaves the section out", async () => {
    const s = await openDesk("#/account", account + `
      shell.fail("sign_in_methods", { kind: "server", status: 404, message: "x", retryable: false });
    `);
    const p = s.page;
    await p.locator("#ac-pw").waitFor();
    await p.waitForFunction(() => !document.querySelector("section[aria-labelledby=ac-methods]"));
    await clean(s);
  });
});

describe("the devices", () => {
  const sessions = `
    window.__sessions = [
      { id: "s-here", deviceModel: "ThinkPad", platform: "linux", osVersion: "Debian 12", appVersion: "1.6.8", lastSeenAt: "2026-05-01T10:00:00Z", current: true },
      { id: "s/phone", deviceModel: "Pixel 8", platform: "android", appVersion: "2.0.1", lastSeenAt: "2026-04-20T10:00:00Z", current: false },
      { id: "s-tab", platform: "ios", current: false },
    ];
    window.__routes["GET /api/user/my/app-sessions"] = () => ({ sessions: window.__sessions });
    window.__routes["DELETE /api/user/my/app-sessions/s%2Fphone"] = () => {
      window.__sessions = window.__sessions.filter((x) => x.id !== "s/phone");
      return {};
    };
    window.__routes["DELETE /api/user/my/app-sessions/s-tab"] = () => {
      throw { kind: "offline", message: "x", retryable: true };
    };
  `;

  it("ends another device's session and reads the list again; a failure names the device", async () => {
    const s = await openDesk("#/devices", sessions);
    const p = s.page;
    await p.locator(".device-row").nth(2).waitFor();
    expect(await p.locator(".device-row b").allInnerTexts()).toEqual(["ThinkPad · this computer", "Pixel 8", "ios"]);
    expect(await p.locator(".device-row").first().getByRole("button").count()).toBe(0);
    await p.locator(".device-row", { hasText: "Pixel 8" }).getByRole("button", { name: "Sign it out" }).click();
    await p.waitForFunction(() => document.querySelectorAll(".device-row").length === 2);
    const deletes = (await calls(p, "api")).filter((a: any) => a.method === "DELETE").map((a: any) => a.path);
    expect(deletes).toEqual(["/api/user/my/app-sessions/s%2Fphone"]);

    await p.locator(".device-row", { hasText: "ios" }).getByRole("button", { name: "Sign it out" }).click();
    const problem = p.locator(".devices-page [role=alert]");
    await problem.waitFor();
    expect(await problem.innerText()).toMatch(/^ios: /);
    expect(await p.locator(".device-row").count()).toBe(2);
    await clean(s);
  });
});
