// Browser flows of deleting an account: the checks of this computer, proving who the student is
// by password, code or Google, the confirmation, a lost answer settled by reading the status,
// and the end on sign-in with the "Deletion scheduled" dialog.
import { describe, expect, it } from "vitest";
import { servedBrowser } from "./harness";
import { calls, clean } from "./bare";
import { deskOpener } from "./desk-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);

const status = (methods: string[], scheduledAfterRequest: boolean) => `
  window.__requested = false;
  shell.handle("account_deletion_status", () => window.__requested && ${scheduledAfterRequest}
    ? { status: "scheduled", purgeDate: "2026-03-05", reauth: { maskedEmail: "a***@x.test" } }
    : { status: "none", graceDays: 30, purgeDateIfRequestedNow: "2026-03-05", linkedProviders: ["password", "apple"],
        reauth: { methods: ${JSON.stringify(methods)}, maskedEmail: "a***@x.test" } });
  shell.handle("account_deletion_local", CorvantisFake.deletionLocalReport({ ownApplications: ["a1"], accountApplications: ["a9"] }));
  shell.handle("account_deletion_forget_local", CorvantisFake.forgetLocalReport());
  shell.handle("settings_clear_finished", CorvantisFake.removedReport(0, 0));
  shell.handle("survey_marker_clear", null);
  shell.handle("sign_out", CorvantisFake.sessionStatus({ signedIn: false }));
  shell.handle("google_available", true);
  Object.assign(window.__routes, {
    "POST /api/user/my/account-deletion/challenge": () => ({ nonce: "n-1" }),
    "POST /api/user/my/account-deletion/code": () => ({ sentTo: "a***@x.test" }),
  });
`;

async function endsOnSignIn(p: import("playwright-core").Page): Promise<void> {
  await p.waitForFunction(() => location.hash.startsWith("#/signin"));
  const dialog = p.getByRole("alertdialog", { name: "Deletion scheduled" });
  await expect.poll(() => dialog.innerText()).toContain("Your account will be deleted on 5 March 2026.");
  expect(await calls(p, "sign_out")).toEqual([{ localOnly: true }]);
  expect(await calls(p, "account_deletion_forget_local")).toEqual([{ applicationIds: ["a1"] }]);
  expect(await calls(p, "settings_clear_finished")).toHaveLength(1);
}

describe("deleting the account", () => {
  it("with a password: a request whose answer is lost is settled by reading the status", async () => {
    const s = await openDesk("#/account", status(["password", "email-code"], true) + `
      shell.handle("account_deletion_request", () => { window.__requested = true; throw { kind: "offline", message: "offline", retryable: true }; });
    `);
    const p = s.page;
    await p.getByRole("button", { name: "Delete account…" }).click();
    await p.waitForSelector("text=Your account will be deleted on 5 March 2026. Until then");
    expect(await p.getByTestId("deletion-apple-note").count()).toBe(1);
    await p.getByRole("button", { name: "Continue" }).click();
    await p.getByRole("button", { name: "Continue" }).click();
    await p.waitForSelector("text=Please confirm it's you.");
    await p.getByLabel("Password", { exact: true }).fill("secret");
    await p.getByRole("button", { name: "Continue" }).click();
    await p.getByRole("dialog", { name: "Delete your account?" }).getByRole("button", { name: "Delete account" }).click();
    await endsOnSignIn(p);
    expect(await calls(p, "account_deletion_request")).toEqual([{ reauth: { method: "password", password: "secret" } }]);
    await clean(s);
  });

  it("with Google: the challenge's nonce goes to the browser sign-in and its token to the request", async () => {
    const s = await openDesk("#/account/delete", status(["google", "email-code"], false) + `
      shell.handle("google_sign_in", CorvantisFake.signInResult("reauth", { idToken: "tok-1" }));
      shell.handle("account_deletion_request", { status: "scheduled", purgeDate: "2026-03-05", emailSentTo: "a***@x.test" });
    `);
    const p = s.page;
    await p.getByRole("button", { name: "Continue" }).click();
    await p.getByRole("button", { name: "Use a code sent to a***@x.test instead" }).waitFor();
    await p.locator(".gbtn").click();
    expect(await calls(p, "google_sign_in")).toEqual([{ remember: true, intent: "reauth", nonce: "n-1" }]);
    await p.getByRole("dialog", { name: "Delete your account?" }).getByRole("button", { name: "Delete account" }).click();
    await endsOnSignIn(p);
    expect(await calls(p, "account_deletion_request")).toEqual([{ reauth: { method: "google", idToken: "tok-1" } }]);
    await clean(s);
  });

  it("with a code, after recordings that were still uploading have finished", async () => {
    const s = await openDesk("#/account/delete", status(["email-code"], false) + `
      window.__pending = 1;
      shell.handle("account_deletion_local", () => CorvantisFake.deletionLocalReport({ ownApplications: ["a1"], pendingStretches: window.__pending, pendingParts: 3 }));
      shell.handle("account_deletion_request", { status: "scheduled", purgeDate: "2026-03-05" });
    `);
    const p = s.page;
    await expect.poll(() => p.getByTestId("deletion-block").innerText()).toBe(
      "Your exam recordings are still uploading. Keep the app open until they finish, then try again.",
    );
    // Asked, drained, asked again.
    expect(await calls(p, "account_deletion_local")).toEqual([{ known: [] }, { known: [] }]);
    await p.getByRole("button", { name: "OK" }).click();
    await p.waitForFunction(() => location.hash === "#/account");
    await p.evaluate(() => { (window as any).__pending = 0; location.hash = "#/account/delete"; });
    await p.getByRole("button", { name: "Continue" }).click();
    await p.getByRole("button", { name: "Email me a code" }).click();
    await p.waitForSelector("text=We sent a 6-digit code to a***@x.test. It is valid for 15 minutes.");
    await p.getByLabel("6-digit code").fill("123456");
    await p.getByRole("button", { name: "Continue" }).click();
    await p.getByRole("dialog", { name: "Delete your account?" }).getByRole("button", { name: "Delete account" }).click();
    await endsOnSignIn(p);
    expect(await calls(p, "account_deletion_request")).toEqual([{ reauth: { method: "email-code", code: "123456" } }]);
    await clean(s);
  });
});
