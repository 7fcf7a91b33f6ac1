// Browser flows of the Grand Final section against a fake Grand Final service: the seasons list
// from the sidebar, applying and answering a place, signing the agreement with a drawn signature
// and a code, the visa date and a companion, invitation letters, a package change and ceremony
// tickets, a challenge and an award, the platform links and the arena's start and conversation;
// every flow ends with no content-policy violation, and one walks every route of the section.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage, type Stage } from "./harness";
import { calls, clean } from "./bare";
import { base } from "./gf-stage";

const env = servedBrowser();

async function open(setup: string, hash: string): Promise<Stage> {
  const s = await stage(env.browser, base + setup);
  await s.page.goto(`${env.served.origin}/index.html`);
  await s.page.waitForSelector("html[data-ready='true']");
  await s.page.waitForFunction(() => location.hash === "#/exams");
  if (hash !== "#/exams") await s.page.evaluate((h) => { location.hash = h; }, hash);
  return s;
}

const api = async (p: Page, method: string, path: string) =>
  (await calls(p, "api")).filter((a: any) => a.method === method && a.path === path);

/** An accepted v2 place; `more` is merged over it. */
const placeWith = (more: string) => `
  gf.place = { _id: "pl1", status: "accepted", participationGroup: "g1", program: { name: "Orlando week" },
    capabilities: { addParent: true, deleteParent: true }, linkedParticipants: [], visaInfo: {},
    payments: [{ _id: "pay1", kind: "deposit", paymentTitle: "Deposit Payment", status: "pending", payable: true, amount: 50000 }],
    gfState: { v2: true, paymentOpen: true, visaMode: "collect", price: { net: 180000 } }, ...(${more}) };
`;

describe("the seasons list", () => {
  it("opens from the sidebar, groups the seasons, shows the venues still to come and keeps the archive folded", async () => {
    const s = await open("", "#/exams");
    const p = s.page;
    await p.locator("button.orgsw", { hasText: "Grand Final" }).click();
    await p.waitForFunction(() => location.hash === "#/gf");
    await p.waitForSelector(".gf-card");
    const headings = await p.locator(".gf-group h2, .gf-archive button").allInnerTexts();
    expect(headings).toEqual(["Happening now", "Coming up", "Coming soon", "Archive (1)"]);
    const teasers = await p.locator(".gf-teaser b").allInnerTexts();
    expect(teasers).not.toContain("Orlando");
    expect(teasers).toContain("Barcelona");
    expect(await p.locator(".gf-archive .gf-card").count()).toBe(0);
    await p.getByRole("button", { name: "Archive (1)" }).click();
    await expect.poll(() => p.locator(".gf-archive .gf-card").count()).toBe(1);
    expect(await p.locator(".gf-page").getAttribute("data-brand")).toBe("gf");
    await p.getByRole("button", { name: "GF s-open — open" }).click();
    await p.waitForFunction(() => location.hash === "#/gf/season/s-open");
    await p.waitForSelector("h2:text('How to take part')");
    await clean(s);
  });
});

describe("the season screen", () => {
  it("applies on one's own, then accepts the reserved place, which opens the card payment", async () => {
    const setup = `
      gf.routes["POST " + S + "/ind-participant/add-me"] = () => {
        gf.place = { _id: "pl1", status: "pending", program: { name: "Orlando week" },
          payments: [{ _id: "pay1", kind: "deposit", paymentTitle: "Deposit Payment", status: "pending", payable: false, amount: 50000 }] };
        return {};
      };
      gf.routes["POST " + S + "/participant/user/u1/participant-id/pl1/set-response"] = () => {
        gf.place = { ...gf.place, status: "accepted", paymentIsOpen: true, payments: [{ ...gf.place.payments[0], payable: true }] };
        return {};
      };
    `;
    const s = await open(setup, "#/gf/season/s-open");
    const p = s.page;
    await p.getByRole("button", { name: "Apply on your own" }).click();
    const dialog = p.getByRole("dialog", { name: "Apply on your own" });
    await dialog.getByRole("button", { name: "Reserve my place" }).click();
    await p.waitForSelector("text=Your place is reserved and waiting for your answer.");
    expect((await api(p, "POST", "/api/gf/s-open/ind-participant/add-me"))[0].body).toEqual({ type: "individual", programId: "p1", organization: "o1" });
    expect(await calls(p, "refresh_session")).toHaveLength(1);

    await p.getByRole("button", { name: "Accept my place" }).click();
    const pay = p.getByRole("button", { name: /^Pay .* now$/ });
    await pay.waitFor();
    expect(await pay.isDisabled()).toBe(true);
    expect((await api(p, "POST", "/api/gf/s-open/participant/user/u1/participant-id/pl1/set-response"))[0]).toMatchObject({
      query: { openPayment: "true" },
      body: { action: "accept" },
    });
    await p.getByRole("switch", { name: "My parent or guardian agrees to this payment." }).click();
    expect(await pay.isDisabled()).toBe(false);
    await clean(s);
  });

  it("signs the agreement: the document drawn, the details, a drawn signature and the e-mailed code", async () => {
    const setup =
      placeWith(`{ gfState: { v2: true, visaMode: "collect", paymentOpen: false, paymentBlockedReason: "contract",
        contract: { required: true, state: "none" } } }`) +
      `
      gf.routes["GET " + S + "/contract/current"] = () => ({ canSign: true, signerRole: "self", template: { _id: "t1", sha256: "abc" },
        prefill: { accountEmail: "ana@x.test" } });
      gf.routes["POST " + S + "/contract/start"] = () => ({ signatureId: "sig1", sentTo: "ana@x.test", expiresInSeconds: 600, resendInSeconds: 60 });
      gf.routes["POST " + S + "/contract/sig1/sign"] = () => {
        gf.place = { ...gf.place, gfState: { ...gf.place.gfState, paymentOpen: true,
          contract: { state: "signed", signatureId: "sig1", signedAt: "2026-12-15T10:00:00Z" } } };
        return { signatureId: "sig1", mailed: true };
      };
    `;
    const s = await open(setup, "#/gf/season/s-open");
    const p = s.page;
    await p.locator(".gf-agreement").getByRole("button", { name: "Sign the agreement" }).click();
    const sheet = p.getByRole("dialog", { name: "Grand Final agreement" });
    await sheet.locator("canvas.gfpdf-page").nth(1).waitFor();
    expect(await sheet.locator("canvas.gfpdf-page").first().getAttribute("aria-label")).toBe("Grand Final agreement, page 1 of 2");
    await sheet.locator(".gfpdf-host").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await sheet.getByText("You have reached the end of the agreement.").waitFor();
    await sheet.getByRole("button", { name: "Continue" }).click();

    await sheet.getByLabel("Your full name, as it appears in your passport").fill("Ana  Lee");
    await sheet.getByLabel("Place of signing (city, country)").fill("Porto, Portugal");
    await sheet.getByRole("button", { name: "Continue" }).click();

    const pad = sheet.locator("canvas.sigpad-canvas");
    const box = (await pad.boundingBox())!;
    await p.mouse.move(box.x + 20, box.y + 20);
    await p.mouse.down();
    await p.mouse.move(box.x + 120, box.y + 60, { steps: 5 });
    await p.mouse.up();
    await sheet.getByText("The code will be sent to your account email: ana@x.test").waitFor();
    await sheet.getByRole("button", { name: "Send the code" }).click();
    await sheet.getByText("We sent a 6-digit code to ana@x.test. It is valid for 10 minutes.").waitFor();
    await sheet.getByLabel("Confirmation code").fill("123 456");
    await sheet.getByRole("button", { name: "Sign" }).click();
    await sheet.getByText("The agreement is signed. A signed copy has been emailed, and you can download it here at any time.").waitFor();

    const start = (await api(p, "POST", "/api/gf/s-open/contract/start"))[0].body;
    expect(start).toEqual({ participantId: "pl1", templateId: "t1", templateSha256: "abc", readToEnd: true,
      signer: { fullName: "Ana Lee" }, place: "Porto, Portugal", client: "desktop" });
    const sign = (await api(p, "POST", "/api/gf/s-open/contract/sig1/sign"))[0].body;
    expect(sign).toMatchObject({ code: "123456", typedName: "Ana Lee", templateSha256: "abc", place: "Porto, Portugal" });
    expect(sign.signaturePng).toMatch(/^data:image\/png;base64,/);
    expect(await calls(p, "gf_contract_pdf")).toEqual([{ seasonId: "s-open", templateId: "t1" }]);

    await sheet.getByRole("button", { name: "Download the signed copy" }).click();
    expect((await calls(p, "open_document_viewer"))[0]).toEqual({
      source: { kind: "gfContract", seasonId: "s-open", signatureId: "sig1" }, title: "Grand Final agreement", saveName: "grand-final-agreement.pdf",
    });
    await sheet.getByRole("button", { name: "Close" }).click();
    await p.waitForSelector("text=Grand Final agreement signed on December 15, 2026.");
    await clean(s);
  });

  it("saves a visa date under the region's rules and adds a companion", async () => {
    const setup =
      placeWith(`{ gfState: { v2: true, visaMode: "gate", visaDateRequired: true, paymentOpen: false, paymentBlockedReason: "visaDate" } }`) +
      `
      gf.routes["PUT " + S + "/participant/pl1/visa-date"] = () => ({ depositDueAt: "2027-05-16T00:00:00Z" });
      gf.routes["POST " + S + "/participant/g1/add-parent-to-me/pl1"] = () => {
        gf.place = { ...gf.place, linkedParticipants: [{ _id: "c1", status: "accepted", user: { needsUpdate: true } }] };
        return {};
      };
      gf.routes["PUT " + S + "/participant/g1/parent-participant-id/c1/update-details"] = (a) => {
        gf.place = { ...gf.place, linkedParticipants: [{ _id: "c1", status: "accepted", user: { ...a.body, needsUpdate: false } }] };
        return {};
      };
    `;
    const s = await open(setup, "#/gf/season/s-open");
    const p = s.page;
    await p.locator(".gf-visa").getByRole("button", { name: "Enter date" }).click();
    const dialog = p.getByRole("dialog", { name: "Visa appointment date", exact: true });
    await dialog.getByLabel("I do not have a valid U.S. visa").check();
    const field = dialog.getByLabel("Appointment Date: MM/DD/YYYY (not DD/MM/YYYY)");
    expect(await field.isDisabled()).toBe(true);
    await dialog.getByLabel("Confirm").check();
    await field.fill("13/05/2027");
    await dialog.getByText("Please enter a valid appointment date (MM/DD/YYYY).").waitFor();
    expect(await dialog.getByRole("button", { name: "Save the date" }).isDisabled()).toBe(true);
    await field.fill("05/13/2027");
    await dialog.getByRole("button", { name: "Save the date" }).click();
    await p.waitForSelector("text=Visa appointment date saved. Deposit due: May 16, 2027.");
    expect((await api(p, "PUT", "/api/gf/s-open/participant/pl1/visa-date"))[0].body).toEqual({ date: "2027-05-13", confirm: true, applyToRelatives: false });

    await p.getByRole("button", { name: "Add someone travelling with me" }).click();
    const who = p.getByRole("dialog", { name: "Who is travelling with you?" });
    await who.getByLabel("How are they related to you?").selectOption("Mother");
    await who.getByLabel("First name").fill(" Maria ");
    await who.getByLabel("Last name").fill("Lee");
    await who.getByLabel("Email").fill("maria@x.test");
    await who.getByLabel("Phone, with the country code").fill("+351 900");
    await who.getByLabel("Date of birth").fill("4/5/1980");
    expect(await who.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
    await who.getByLabel("Date of birth").fill("04/05/1980");
    await who.getByRole("button", { name: "Save" }).click();
    await p.locator(".gf-companion", { hasText: "Maria Lee" }).waitFor();
    expect((await api(p, "PUT", "/api/gf/s-open/participant/g1/parent-participant-id/c1/update-details"))[0].body).toEqual({
      title: "Mother", firstName: "Maria", lastName: "Lee", email: "maria@x.test", phone: "+351 900", birth: "04/05/1980",
    });
    await clean(s);
  });

  it("opens the platforms through their links, the locked one after its word", async () => {
    const setup =
      placeWith("{}") +
      `
      gf.routes["GET " + S + "/participant/pl1/external/redirect-link"] = (a) => ({ url: "https://" + a.query.type + ".example/go" });
      gf.routes["POST " + S + "/exam-access/unlock"] = (a) => ({ unlocked: a.body.password === "Orca" });
    `;
    const s = await open(setup, "#/gf/season/s-open");
    const p = s.page;
    await p.getByRole("button", { name: "Open Codementum" }).click();
    await p.getByText(/^Opened in an Corvantis window/).waitFor();
    expect(await calls(p, "open_provider_window")).toEqual([
      { url: "https://codementum.example/go", provider: "codementum", strip: { supportCode: "S-OPEN", duringExam: false } },
    ]);
    await p.getByRole("button", { name: "Open CodeCombat" }).click();
    const form = p.getByRole("dialog", { name: "CodeCombat is locked" });
    await form.getByLabel("The word the exam supervisor announced").fill("orca");
    await form.getByRole("button", { name: "Unlock" }).click();
    await form.getByText("That is not the word. Check it with your supervisor - capital letters count.").waitFor();
    await form.getByLabel("The word the exam supervisor announced").fill("Orca");
    await form.getByRole("button", { name: "Unlock" }).click();
    await expect.poll(async () => (await calls(p, "open_provider_window")).length).toBe(2);
    expect((await calls(p, "open_provider_window"))[1]).toMatchObject({ url: "https://coco.example/go", provider: "codecombat" });
    await clean(s);
  });
});

describe("challenges, awards and the arena", () => {
  it("chooses an option after accepting the conditions, and opens a certificate", async () => {
    const setup =
      placeWith("{}") +
      `
      gf.routes["GET " + S + "/season-challenge/fetch-participant-challenges/pl1"] = () => ({ challenges: [{ _id: "ch1", title: "Robotics",
        status: "approved", maxResponse: 1, rules: [{ title: "Robotics rules", body: "Bring a laptop.\\nSee (link::https://rules.example/r) first." }],
        options: [{ _id: "o2", name: "Senior", order: 2 }, { _id: "o1", name: "Junior", note: "ages 10-13", order: 1, participantLimit: 20, fillCount: 4 }],
        relations: gf.chosen ? [{ option: "o1", status: "pending" }] : [] }] });
      gf.routes["POST " + S + "/season-challenge/add-participant-to-challenge"] = () => { gf.chosen = true; return {}; };
      gf.routes["GET /api/exam/certificate/fetch-by-participant/pl1"] = () => ({ certificates: [{ _id: "c1", title: " Gold medal ",
        file: { upload: { fileName: "gold.pdf", entityType: "certificate", entityId: "c1" } } }] });
      gf.routes["GET /api/exam/report/fetch-by-participant/pl1"] = () => { throw { kind: "http", message: "down", retryable: true }; };
    `;
    const s = await open(setup, "#/gf/season/s-open/challenges");
    const p = s.page;
    const junior = p.locator(".gf-option", { hasText: "Junior (ages 10-13)" });
    await junior.waitFor();
    expect(await p.locator(".gf-option b").allInnerTexts()).toEqual(["Junior (ages 10-13)", "Senior"]);
    expect(await junior.getByRole("button", { name: "Choose" }).isDisabled()).toBe(true);
    await p.getByRole("button", { name: "Read and accept the conditions" }).click();
    const rules = p.getByRole("dialog", { name: "Robotics rules" });
    expect(await rules.locator("a").innerText()).toBe("https://rules.example/r");
    await rules.getByRole("switch").check();
    await rules.getByRole("button", { name: "Done" }).click();
    await junior.getByRole("button", { name: "Choose" }).click();
    await junior.getByText("Chosen").waitFor();
    expect((await api(p, "POST", "/api/gf/s-open/season-challenge/add-participant-to-challenge"))[0].body).toEqual({
      challengeId: "ch1", participantId: "pl1", optionId: "o1", rulesAccepted: true,
    });
    expect(await junior.getByRole("button", { name: "Change my mind" }).count()).toBe(1);

    await p.evaluate(() => { location.hash = "#/gf/season/s-open/awards"; });
    await p.getByRole("button", { name: "Gold medal" }).click();
    await expect.poll(() => calls(p, "open_document_viewer")).toEqual([{
      source: { kind: "upload", fileName: "gold.pdf", entityType: "certificate", entityId: "c1", grandFinal: true },
      title: "Gold medal", saveName: "Gold medal.pdf",
    }]);
    await clean(s);
  });

  it("starts an arena after the AI agreement and shows the guardian's reply as text", async () => {
    const setup =
      placeWith("{}") +
      `
      gf.arenas = [{ arena: { _id: "ar1", title: "The Vault" }, canStart: true }];
      const info = () => ({ arena: { _id: "ar1", title: "The Vault", guardianName: "Argus", story: "A locked vault.", timeLimit: 20 },
        status: gf.started ? "started" : "assigned", canStart: true, conversation: [],
        aiConsent: { version: "v3", accepted: !!gf.agreed }, serverNow: new Date().toISOString(),
        effectiveEnd: new Date(Date.now() + 1200000).toISOString() });
      gf.routes["GET " + S + "/challenge-arena/ar1/info"] = info;
      gf.routes["POST " + S + "/challenge-arena/ai-consent"] = () => { gf.agreed = true; return { aiConsent: { version: "v3", accepted: true } }; };
      gf.routes["POST " + S + "/challenge-arena/ar1/start"] = () => { gf.started = true; return info(); };
      gf.routes["POST " + S + "/challenge-arena/ar1/turn"] = (a) => ({ userMessageId: "u-1",
        reply: { _id: "0123456789abcdef01234567", agentResponse: "<b>Nice</b> try: " + a.body.message },
        serverNow: new Date().toISOString(), effectiveEnd: new Date(Date.now() + 1100000).toISOString() });
    `;
    const s = await open(setup, "#/gf/season/s-open");
    const p = s.page;
    await p.getByRole("button", { name: /The Vault/ }).click();
    await p.waitForFunction(() => location.hash === "#/gf/season/s-open/arena/ar1");
    await p.getByRole("button", { name: "Start the challenge" }).click();
    const ai = p.getByRole("dialog", { name: "This arena uses AI" });
    await ai.getByRole("button", { name: "I agree" }).click();
    await p.getByText("Time left").waitFor();
    expect((await api(p, "POST", "/api/gf/s-open/challenge-arena/ai-consent"))[0].body).toEqual({ version: "v3" });
    expect(await api(p, "POST", "/api/gf/s-open/challenge-arena/ar1/start")).toHaveLength(1);

    const composer = p.getByLabel("Your message");
    await composer.fill("open sesame");
    await composer.press("Control+Enter");
    const reply = p.getByRole("group", { name: "AI reply from Argus" });
    await reply.getByText("<b>Nice</b> try: open sesame").waitFor();
    expect(await reply.locator("b").allInnerTexts()).toEqual(["Argus · AI"]);
    expect((await api(p, "POST", "/api/gf/s-open/challenge-arena/ar1/turn"))[0]).toMatchObject({ body: { message: "open sesame" }, patient: true });
    await reply.getByRole("button", { name: "Report this reply" }).waitFor();
    await clean(s);
  });
});

describe("letters, package change and tickets", () => {
  it("issues an invitation letter and opens it, and downloads an earlier one", async () => {
    const setup =
      placeWith(`{ gfState: { v2: true, paymentOpen: true, visaMode: "collect", price: { net: 180000 } } }`) +
      `
      gf.letters = [{ _id: "L0", reference: "GF-0001", issuedAt: "2026-11-20T09:00:00Z", inviteeCount: 1, status: "valid", newest: true, downloadable: true }];
      gf.routes["GET " + S + "/invitation/state"] = () => ({ available: true, view: "issuer", history: gf.letters, packages: [
        { packageKey: "k1", inviteeCount: 2, canIssue: true },
        { packageKey: "k2", inviteeCount: 0, canIssue: false, reasons: ["GF_INVITATION_NO_INVITEES"] },
      ] });
      gf.routes["POST " + S + "/invitation/issue"] = () => {
        gf.letters = [{ _id: "L1", reference: "GF-0002", issuedAt: "2026-12-15T09:00:00Z", inviteeCount: 2, status: "valid", newest: true, downloadable: true },
          { ...gf.letters[0], newest: false }];
        return { letter: { _id: "L1", reference: "GF-0002" } };
      };
    `;
    const s = await open(setup, "#/gf/season/s-open");
    const p = s.page;
    const card = p.locator(".gf-letters");
    await card.getByText("2 people will be listed").waitFor();
    const issue = card.getByRole("button", { name: "Issue invitation letter" });
    expect(await issue.nth(1).isDisabled()).toBe(true);
    await card.getByText("The letter can be issued once your deposit is paid.").waitFor();
    await issue.first().click();
    await card.getByText("Invitation letter GF-0002 issued. The download has started.").waitFor();
    expect((await api(p, "POST", "/api/gf/s-open/invitation/issue"))[0].body).toEqual({ participantId: "pl1", packageKey: "k1" });
    await card.getByText("Valid · newer letter issued").waitFor();
    await card.locator("li", { hasText: "GF-0001" }).getByRole("button", { name: "Download" }).click();
    await expect.poll(() => calls(p, "open_document_viewer")).toEqual([
      { source: { kind: "gfInvitation", seasonId: "s-open", letterId: "L1" }, title: "Grand Final invitation letter",
        saveName: "grand-final-invitation-letter-GF-0002.pdf" },
      { source: { kind: "gfInvitation", seasonId: "s-open", letterId: "L0" }, title: "Grand Final invitation letter",
        saveName: "grand-final-invitation-letter-GF-0001.pdf" },
    ]);
    // The letters card handles the letters, so the visa section offers no request of its own.
    expect(await p.getByRole("button", { name: "Request invitation letter" }).count()).toBe(0);
    await clean(s);
  });

  it("changes the package after a priced preview, and the rest of the window learns of the new place", async () => {
    const setup =
      placeWith(`{ gfState: { v2: true, paymentOpen: true, visaMode: "collect", package: "program",
        packageSwitch: { allowed: true, current: { track: "individual", programId: "p1" }, options: [{ track: "individual" }, { track: "flexy" }] } } }`) +
      `
      gf.routes["GET " + S + "/program/fetch"] = () => [
        { _id: "p1", name: "Orlando week", date: "1-6 February 2027", isActive: true, gfPricing: { total: 180000, deposit: 50000 } },
        { _id: "p2", name: "Orlando weekend", date: "1-3 February 2027", isActive: true, gfPricing: { total: 120000, deposit: 40000 } },
      ];
      gf.routes["POST " + S + "/participant/pl1/package-switch"] = (a) => {
        if (a.body.dryRun) return { preview: { net: a.body.to.track === "flexy" ? 90000 : 120000, credit: 20000, signatureWillBeRevoked: true } };
        gf.place = { ...gf.place, gfPackage: "flexy", gfState: { ...gf.place.gfState, package: "flexy",
          packageSwitch: { allowed: false, blockedReason: "closed", current: { track: "flexy", gfPackage: "flexy" } } } };
        return {};
      };
    `;
    const s = await open(setup, "#/gf/season/s-open");
    const p = s.page;
    const card = p.locator(".gf-package");
    await card.getByText("Orlando week (on your own)").waitFor();
    await card.getByRole("button", { name: "Change package" }).click();
    const sheet = p.getByRole("dialog", { name: "Change your package" });
    expect(await sheet.getByRole("radio").evaluateAll((r) => r.map((x) => x.parentElement!.textContent!.trim()))).toEqual([
      "Orlando weekend (on your own)",
      "Flexy",
    ]);
    await sheet.getByLabel("Flexy").check();
    await sheet.getByText(/^Your price with this package: .*900/).waitFor();
    await sheet.getByText(/^Already paid and credited: .*200/).waitFor();
    await sheet.getByText("After the change you read and sign the Grand Final agreement again. Payments open after it is signed.").waitFor();
    const before = (await calls(p, "refresh_session")).length;
    await sheet.getByRole("button", { name: "Change package" }).click();
    await card.getByText("Your package was changed.").waitFor();
    await card.getByText("Registration is closed, so the package can no longer be changed.").waitFor();
    const sent = await api(p, "POST", "/api/gf/s-open/participant/pl1/package-switch");
    expect(sent.map((c: any) => c.body)).toEqual([{ to: { track: "flexy" }, dryRun: true }, { to: { track: "flexy" } }]);
    expect((await calls(p, "refresh_session")).length).toBe(before + 1);
    await p.locator(".gf-place").getByText(/^Flexy — what is still owed/).waitFor();
    await clean(s);
  });

  it("buys a guest ticket, renames it and removes it while it is unpaid", async () => {
    const setup =
      placeWith("{}") +
      `
      gf.seasons[0] = { ...gf.seasons[0], birthDateFormat: "DD/MM/YYYY" };
      const ticket = (guest) => ({ _id: "t1", kind: "guest", paymentTitle: "External Guest Ceremony Ticket for " + guest.fullName,
        status: "pending", payable: true, amount: 9000, guest });
      gf.routes["POST " + S + "/participant/g1/add-guest-ceremony/pl1"] = (a) => {
        gf.place = { ...gf.place, payments: [...gf.place.payments, ticket(a.body)] };
        return {};
      };
      gf.routes["PUT " + S + "/participant/g1/update-guest-ceremony/t1"] = (a) => {
        gf.place = { ...gf.place, payments: [gf.place.payments[0], ticket(a.body)] };
        return {};
      };
      gf.routes["DELETE " + S + "/participant/g1/remove-guest-ceremony/t1"] = () => {
        gf.place = { ...gf.place, payments: [gf.place.payments[0]] };
        return {};
      };
    `;
    const s = await open(setup, "#/gf/season/s-open");
    const p = s.page;
    await p.locator(".gf-tickets").getByRole("button", { name: "Buy a ceremony ticket" }).click();
    const buy = p.getByRole("dialog", { name: "Buy a ceremony ticket" });
    expect(await buy.getByLabel("Award ceremony ticket").isChecked()).toBe(true);
    await buy.getByLabel("External guest ticket, dinner included").check();
    await buy.getByLabel("Guest's full name").fill(" Guest One ");
    await buy.getByLabel("Guest's date of birth: DD/MM/YYYY").fill("31/04/2012");
    expect(await buy.getByRole("button", { name: "Add the ticket" }).isDisabled()).toBe(true);
    await buy.getByLabel("Guest's date of birth: DD/MM/YYYY").fill("04/05/2012");
    await buy.getByRole("button", { name: "Add the ticket" }).click();
    const row = p.locator(".gf-fees li", { hasText: "External Guest Ceremony Ticket for Guest One" });
    await row.waitFor();
    expect((await api(p, "POST", "/api/gf/s-open/participant/g1/add-guest-ceremony/pl1"))[0].body).toEqual({
      fullName: "Guest One", dateOfBirth: "2012-05-04",
    });
    await p.locator(".gf-tickets li", { hasText: "Guest One" }).getByText("Not paid yet").waitFor();

    await row.getByRole("button", { name: "Rename" }).click();
    const rename = p.getByRole("dialog", { name: "Change the name on this ticket" });
    expect(await rename.getByLabel("Guest's date of birth: DD/MM/YYYY").inputValue()).toBe("04/05/2012");
    await rename.getByLabel("Guest's full name").fill("Guest Two");
    await rename.getByRole("button", { name: "Save the name" }).click();
    const renamed = p.locator(".gf-fees li", { hasText: "External Guest Ceremony Ticket for Guest Two" });
    await renamed.waitFor();
    expect((await api(p, "PUT", "/api/gf/s-open/participant/g1/update-guest-ceremony/t1"))[0].body).toEqual({
      fullName: "Guest Two", dateOfBirth: "2012-05-04",
    });

    await renamed.getByRole("button", { name: "Remove" }).click();
    const ask = p.getByRole("dialog", { name: "Remove this ticket?" });
    await ask.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => p.locator(".gf-fees li", { hasText: "Guest Two" }).count()).toBe(0);
    expect(await api(p, "DELETE", "/api/gf/s-open/participant/g1/remove-guest-ceremony/t1")).toHaveLength(1);
    await clean(s);
  });
});

describe("the content policy", () => {
  it("holds on every route of the section", async () => {
    const setup =
      placeWith("{}") +
      `
      gf.arenas = [{ arena: { _id: "ar1", title: "The Vault" }, canStart: false }];
      gf.routes["GET " + S + "/challenge-arena/ar1/info"] = () => ({ arena: { _id: "ar1", title: "The Vault", story: "A locked vault." },
        status: "assigned", canStart: false, conversation: [] });
      gf.routes["GET " + S + "/season-challenge/fetch-participant-challenges/pl1"] = () => ({ challenges: [] });
      gf.routes["GET /api/exam/certificate/fetch-by-participant/pl1"] = () => ({ certificates: [] });
      gf.routes["GET /api/exam/report/fetch-by-participant/pl1"] = () => ({ reports: [] });
    `;
    const s = await open(setup, "#/gf");
    const p = s.page;
    for (const [hash, text] of [
      ["#/gf", "Every season"],
      ["#/gf/season/s-open", "Your place"],
      ["#/gf/season/s-open/challenges", "No challenges for you in this season"],
      ["#/gf/season/s-open/awards", "Nothing awarded yet"],
      ["#/gf/season/s-open/arena/ar1", "You are about to face Argus"],
    ]) {
      await p.evaluate((h) => { location.hash = h; }, hash);
      await p.getByText(text, { exact: true }).first().waitFor();
      expect(await s.violations()).toEqual([]);
    }
    await clean(s);
  });
});
