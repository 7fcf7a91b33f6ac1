// Browser flows of account creation: the code boxes and the send cool-down, the failures of
// creating the account, and the detour to sign in to an existing account to link Google.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser } from "./harness";
import { calls, clean, stageAt } from "./bare";

const env = servedBrowser();

/** The account service's lists and checks; register_student fails with each queued failure in turn. */
const services = `
  const countries = [
    { _id: "au", name: "Australia", subdivisionRequired: true, subdivisionLabel: "" },
    { _id: "de", name: "Germany", subdivisionRequired: false, subdivisionLabel: "" },
  ];
  shell.handle("api", (a) => {
    switch (a.path) {
      case "/api/user/pre-signup/email-confirmation/send-code": return {};
      case "/api/user/pre-signup/email-confirmation/confirm": return a.body.code === "123456" ? { token: "mail-proof" } : {};
      case "/api/utils/geo/country-data": {
        const q = ((a.query && a.query.search) || "").toLowerCase();
        return countries.filter((c) => c.name.toLowerCase().includes(q));
      }
      case "/api/utils/geo/subdivisions": return a.query.country === "au" ? [{ _id: "nsw", name: "NEW SOUTH WALES" }, { _id: "vic", name: "VICTORIA" }] : [];
      case "/api/statics/grade/fetch": return [{ _id: "g8", name: "8" }, { _id: "g9", name: "9" }];
      case "/api/user/validation/validate": return [];
      case "/api/user/my/parental-consent": return { enabled: true, state: "pending", guardianEmail: "mum@home.org" };
    }
    return {};
  });
  shell.failures = [];
  shell.handle("register_student", (a, sh) => {
    const next = sh.failures.shift();
    if (next) throw next;
    return CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u2", lastOlympiad: null, profile: { email: "ana.lee@gmail.com" } });
  });
`;

const failNext = (p: Page, failure: Record<string, unknown>) =>
  p.evaluate((f) => (window as any).__fake.failures.push({ retryable: false, message: "The server answered 400.", ...f }), failure);
const heading = (p: Page) => p.locator("h1").innerText();
const message = (p: Page) => p.locator(".bare-col > .msg.bad").first().innerText();
const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });
const apiPaths = async (p: Page, path: string) => (await calls(p, "api")).filter((a: any) => a.path === path);
const boxes = (p: Page) => p.locator(".codebox").evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value).join(""));

async function continueTo(p: Page, step: string): Promise<void> {
  await button(p, "Continue").click();
  await p.waitForFunction((h) => document.querySelector("h1")?.textContent === h, step);
}

describe("a registration with an email code", () => {
  it("paste, cool-down, and every way creating the account can fail", async () => {
    const s = await stageAt(
      env.browser,
      env.served,
      services + `shell.handle("sign_in", CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u2", lastOlympiad: null, profile: { email: "ana@school.org" } }));`,
      { clock: true },
    );
    const p = s.page;
    await p.waitForFunction(() => location.hash === "#/signin");
    await p.evaluate(() => (location.hash = "#/welcome"));
    await button(p, "Create an account").click();
    await p.waitForSelector("#rg-email");
    expect(await p.locator(".step-no").innerText()).toBe("Step 1 of 5");
    expect(await heading(p)).toBe("Create an account");

    // the email step's own checks
    await button(p, "Send me a code").click();
    expect(await p.locator("[role=group] .field-err").innerText()).toBe("Choose an olympiad to continue.");
    await button(p, "Brevolt Olympiad").click();
    await p.fill("#rg-email", "ana");
    await button(p, "Send me a code").click();
    expect(await p.locator("#rg-email ~ .field-err").innerText()).toBe("Enter the email address you want the account on.");
    await p.fill("#rg-email", " ana@school.org ");
    await button(p, "Send me a code").click();

    // the code entry: six digits pasted into the first box fill all six
    await p.waitForSelector(".codebox");
    expect(await heading(p)).toBe("Confirm your email");
    expect(await p.locator(".stack > p").first().innerText()).toBe("We sent six digits to ana@school.org. The code lasts fifteen minutes.");
    expect(await p.locator(".rg-again").innerText()).toBe("Send a new code in 120s");
    await p.locator(".codebox").first().evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text", "12 34 56");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    expect(await boxes(p)).toBe("123456");
    expect(await p.evaluate(() => document.activeElement === document.querySelectorAll(".codebox")[5])).toBe(true);

    // the cool-down survives going back to the address
    await p.clock.fastForward(5_000);
    await p.waitForFunction(() => document.querySelector(".rg-again")?.textContent?.trim() === "Send a new code in 115s");
    await p.locator(".rg-again").dispatchEvent("click");
    await button(p, "Use a different address").click();
    await p.waitForFunction(() => /^Send me a code \(11\ds\)$/.test(document.querySelector(".rg-send")?.textContent?.trim() ?? ""));
    await p.locator(".rg-send").dispatchEvent("click");
    expect(await apiPaths(p, "/api/user/pre-signup/email-confirmation/send-code")).toHaveLength(1);
    await p.clock.fastForward(120_000);
    await p.waitForFunction(() => document.querySelector(".rg-send")?.textContent?.trim() === "Send me a code");
    await p.locator(".rg-send").click();
    await p.waitForSelector(".codebox");
    expect((await apiPaths(p, "/api/user/pre-signup/email-confirmation/send-code")).map((a: any) => a.body)).toEqual([
      { email: "ana@school.org" }, { email: "ana@school.org" },
    ]);

    // typed digits move along the boxes
    await p.locator(".codebox").first().focus();
    await p.keyboard.type("123456");
    expect(await boxes(p)).toBe("123456");
    await button(p, "Confirm").click();
    await p.waitForFunction(() => document.querySelector("h1")?.textContent === "About you");

    // identity: record letters on leaving a field
    await p.fill("#rg-first", "o'brien_ana");
    await p.fill("#rg-last", "Lee-Smith");
    await p.locator("#rg-birth").pressSequentially("01012009");
    expect(await p.inputValue("#rg-first")).toBe("OBRIENANA");
    expect(await p.inputValue("#rg-birth")).toBe("01/01/2009");
    expect(await p.locator(".rg-guardian").count()).toBe(0);
    await button(p, "Continue").click();
    expect(await p.locator(".field-err").innerText()).toBe("Required.");
    await button(p, "Female").click();
    await continueTo(p, "Where you study");

    // school: the country search, the state and the grade
    await p.locator("#rg-country").pressSequentially("aus");
    await p.getByRole("button", { name: "Australia" }).click();
    await p.waitForSelector("#rg-subdivision option:nth-child(3)", { state: "attached" });
    expect(await p.locator("#rg-subdivision option").allInnerTexts()).toEqual(["Choose", "New South Wales", "Victoria"]);
    await p.fill("#rg-city", "sydney");
    await p.fill("#rg-school", "st mary's");
    await p.selectOption("#rg-grade", "8");
    await button(p, "Continue").click();
    expect(await p.locator(".field-err").innerText()).toBe("Choose your state from the list.");
    await p.selectOption("#rg-subdivision", "nsw");
    expect(await p.inputValue("#rg-school")).toBe("ST MARYS");
    await continueTo(p, "Your account");
    await p.fill("#rg-pass", "secret-1");
    await p.fill("#rg-pass2", "secret-2");
    await button(p, "Continue").click();
    expect(await p.locator(".field-err").innerText()).toBe("The two passwords do not match.");
    await p.fill("#rg-pass2", "secret-1");
    await continueTo(p, "Check and create");
    expect(await button(p, "Create my account").isDisabled()).toBe(true);
    await p.getByRole("switch").nth(0).click();
    await p.getByRole("switch").nth(1).click();

    // 429: the code-text rule
    await failNext(p, { kind: "server", status: 429 });
    await button(p, "Create my account").click();
    await p.waitForSelector(".bare-col > .msg.bad");
    expect(await message(p)).toBe("Too many codes have been asked for at this address. Wait about fifteen minutes and try again.");

    // the state the service refuses: back to school with the choice cleared
    await failNext(p, { kind: "server", status: 400, code: "subdivision_invalid" });
    await button(p, "Create my account").click();
    await p.waitForFunction(() => document.querySelector("h1")?.textContent === "Where you study");
    expect(await p.locator("#rg-subdivision ~ .field-err").innerText()).toBe("That state is not available for your country. Choose another.");
    expect(await p.inputValue("#rg-subdivision")).toBe("");
    await p.selectOption("#rg-subdivision", "vic");
    await continueTo(p, "Your account");
    await continueTo(p, "Check and create");

    // a guardian demanded for a 17-year-old: for this date of birth only
    await failNext(p, { kind: "server", status: 400, code: "guardian_email_required" });
    await button(p, "Create my account").click();
    await p.waitForFunction(() => document.querySelector("h1")?.textContent === "About you");
    expect(await p.locator(".rg-guardian .field-err").innerText()).toBe("Enter your parent or guardian's email.");
    await p.fill("#rg-birth", "01/01/2000");
    await p.waitForSelector(".rg-guardian", { state: "detached" });
    await p.fill("#rg-birth", "01/01/2009");
    await p.waitForSelector(".rg-guardian");
    await button(p, "Use the same email (ana@school.org)").click();
    expect(await p.inputValue("#rg-guardian")).toBe("ana@school.org");
    await continueTo(p, "Where you study");
    await continueTo(p, "Your account");
    await continueTo(p, "Check and create");
    expect(await p.locator(".rg-review").innerText()).toContain("ana@school.org");

    // a spent code: back to the email step with the form kept
    await failNext(p, { kind: "server", status: 400, serverMessage: "Invalid Verification Code." });
    await button(p, "Create my account").click();
    await p.waitForFunction(() => document.querySelector("h1")?.textContent === "Create an account");
    expect(await p.locator(".msg.warn").innerText()).toBe(
      "The code you confirmed earlier has been spent — creating the account did not finish. Ask for a new code; everything else you typed is kept.",
    );
    await p.clock.fastForward(120_000);
    await p.waitForFunction(() => document.querySelector(".rg-send")?.textContent?.trim() === "Send me a code");
    await p.locator(".rg-send").click();
    await p.waitForSelector(".codebox");
    await p.locator(".codebox").first().focus();
    await p.keyboard.type("123456");
    await button(p, "Confirm").click();
    await continueTo(p, "Where you study");
    await continueTo(p, "Your account");
    await continueTo(p, "Check and create");

    // the answer lost: signing in with what was typed finds the account
    await failNext(p, { kind: "offline", retryable: true, message: "timed out" });
    await button(p, "Create my account").click();
    await p.waitForFunction(() => location.hash === "#/picker");
    expect(await calls(p, "sign_in")).toEqual([{ username: "ana@school.org", password: "secret-1", remember: true }]);
    await p.waitForFunction(() => document.querySelector(".msg[role=status]")?.textContent?.includes("We emailed mum@home.org."));
    const body = (await calls(p, "register_student")).at(-1);
    expect(body).toMatchObject({
      remember: true,
      body: {
        personalInfo: { firstName: "OBRIENANA", lastName: "LEE-SMITH", birth: "01/01/2009", sex: "f" },
        residenceInfo: { school: "ST MARYS", grade: "8", country: "au", city: "SYDNEY", subdivision: "vic" },
        contactInfo: { email: "ana@school.org", mailToken: "mail-proof", phone: "", password: "secret-1", confirmPassword: "secret-1" },
        refCodeData: { active: "false", refCode: "" },
        _verification: "mail-proof",
        userType: "student",
        organization: "brevolt",
        guardian: { email: "ana@school.org" },
      },
    });
    await clean(s);
  });
});

const googleRegister = `
  shell.handle("google_sign_in", CorvantisFake.signInResult("register", { provider: "google", email: "ana.lee@gmail.com", isPrivateEmail: false,
    emailRequired: false, firstName: "Łucja", lastName: "Müller", nameSource: "google", token: "g-proof", organization: "common",
    linkToken: "lt-r", linkExpiresAt: "2030-01-01T00:00:00Z" }));
`;

describe("a registration with Google", () => {
  it("the detour to link an existing account keeps the draft, and the link is confirmed", async () => {
    const s = await stageAt(
      env.browser,
      env.served,
      services + googleRegister +
        `shell.handle("sign_in", CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u3", lastOlympiad: null, profile: { email: "ben@school.org" } }));
         shell.handle("link_identity", {});
         shell.handle("refresh_session", CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u3", lastOlympiad: null, profile: { email: "ben@school.org" } }));`,
    );
    const p = s.page;
    await button(p, "Continue with Google").click();
    await p.waitForFunction(() => document.querySelector("h1")?.textContent === "About you");
    expect(await p.locator(".step-no").innerText()).toBe("Step 2 of 5");
    expect(await p.locator(".rg-from").innerText()).toBe(
      "Google confirmed ana.lee@gmail.com. There is no code to type and no password to set.",
    );
    expect([await p.inputValue("#rg-first"), await p.inputValue("#rg-last")]).toEqual(["LUCJA", "MULLER"]);
    expect(await button(p, "Back to sign-in").count()).toBe(1);
    await button(p, "Caskene").click();
    await p.fill("#rg-birth", "02/03/2001");
    await button(p, "Male").click();

    await button(p, "I already have an account — link it").click();
    await p.waitForFunction(() => location.hash === "#/signin");
    expect(await p.locator(".linkline").innerText()).toContain("Sign in to the account you want to add Sign in with Google to.");
    expect(await p.getByRole("button", { name: "Continue with Google" }).count()).toBe(0);

    // not now: the identity is let go, and Google brings the registration back as it was
    await button(p, "Don't link").click();
    await button(p, "Continue with Google").click();
    await p.waitForFunction(() => document.querySelector("h1")?.textContent === "About you");
    expect(await p.inputValue("#rg-birth")).toBe("02/03/2001");
    expect(await button(p, "Caskene").getAttribute("aria-pressed")).toBe("true");
    expect(await button(p, "Male").getAttribute("aria-pressed")).toBe("true");

    // link it to the account that signs in, after asking
    await button(p, "I already have an account — link it").click();
    await p.waitForFunction(() => location.hash === "#/signin");
    await p.fill("#si-user", "ben");
    await p.fill("#si-pass", "pw");
    await p.press("#si-pass", "Enter");
    await p.waitForSelector("[role=dialog]");
    expect(await p.locator("[role=dialog] h3").innerText()).toBe("Add Sign in with Google to this account?");
    expect(await p.locator("[role=dialog] .dlg-text").innerText()).toBe(
      "Sign in with Google (ana.lee@gmail.com) will be added to ben@school.org. From then on, Continue with Google signs in to this account.",
    );
    await button(p, "Add").click();
    await p.waitForFunction(() => location.hash === "#/picker");
    expect(await calls(p, "link_identity")).toEqual([{ provider: "google", linkToken: "lt-r", confirm: true }]);
    await p.waitForSelector(".msg[role=status]");
    expect(await p.locator(".msg[role=status]").innerText()).toBe("Sign in with Google is now linked to your account.");
    await clean(s);
  });

  it("a lost answer and a spent Google proof keep the form and offer Google again or a code", async () => {
    const s = await stageAt(env.browser, env.served, services + googleRegister);
    const p = s.page;
    await button(p, "Continue with Google").click();
    await p.waitForFunction(() => document.querySelector("h1")?.textContent === "About you");
    await button(p, "Continue").click();
    expect(await p.locator("[role=group] .field-err").innerText()).toBe("Choose an olympiad to continue.");
    await button(p, "Dovrani").click();
    await p.fill("#rg-birth", "02/03/2001");
    await button(p, "Female").click();
    await continueTo(p, "Where you study");
    await p.locator("#rg-country").pressSequentially("germ");
    await p.getByRole("button", { name: "Germany" }).click();
    await p.selectOption("#rg-grade", "9");
    await continueTo(p, "Check and create");
    expect(await p.locator(".step-no").innerText()).toBe("Step 5 of 5");
    expect(await p.getByRole("switch").count()).toBe(1);
    await p.fill("#rg-phone-g", " +49 30 1234 ");
    await p.getByRole("switch").click();

    await failNext(p, { kind: "offline", retryable: true, message: "timed out" });
    await button(p, "Create my account").click();
    await p.waitForSelector(".bare-col > .msg.bad");
    expect(await message(p)).toBe(
      "The answer did not come back. Your account may already have been created — sign in with Google again to find out; everything you typed is kept.",
    );
    expect(await p.locator(".rg-again-block").innerText()).toContain("Your Google account will sign you in.");
    const checks = await apiPaths(p, "/api/user/validation/validate");
    expect(checks.at(-1).body.fields).toEqual(["email", "phone"]);

    await failNext(p, { kind: "server", status: 400, serverMessage: "verification code expired" });
    await button(p, "Create my account").click();
    await p.waitForFunction(() => document.querySelector(".bare-col > .msg.bad")?.textContent?.startsWith("Your Google sign-in has expired"));
    expect(await button(p, "Create my account").isDisabled()).toBe(true);
    const sent = (await calls(p, "register_student"))[0].body;
    expect(sent.contactInfo).toEqual({ email: "ana.lee@gmail.com", mailToken: "g-proof", phone: "+49 30 1234", isGoogle: true });

    await button(p, "Use an email code instead").click();
    await p.waitForFunction(() => document.querySelector("h1")?.textContent === "Create an account");
    expect(await p.locator(".msg.warn").innerText()).toBe(
      "Your Google sign-in could not be used to finish creating the account. Ask for a code at this address instead; everything else you typed is kept.",
    );
    expect(await p.inputValue("#rg-email")).toBe("ana.lee@gmail.com");
    expect(await button(p, "I already have an account").count()).toBe(1);
    await clean(s);
  });
});
