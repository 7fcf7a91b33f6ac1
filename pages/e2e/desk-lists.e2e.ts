// The smaller desk screens in the browser against the fake shell: certificates, the calendar,
// study materials and CodeCombat practice.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser } from "./harness";
import { calls, clean } from "./bare";
import { deskOpener } from "./desk-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);

const reports = (p: Page) => p.evaluate(() => (window as any).__fake.reports.map((r: any) => r.scope));
const paths = async (p: Page) => (await calls(p, "api")).map((a: any) => `${a.method} ${a.path}`);

describe("certificates", () => {
  const certs = `
    Object.assign(window.__routes, {
      "GET /api/exam/certificate/fetch": () => [
        { _id: "c1", title: " Gold in Physics " },
        { _id: "c2", application: { exam: { category: { name: "Chemistry" } } } },
        { _id: "c3" },
      ],
      "GET /api/exam/certificate/fetch-one": (a) => ({
        c1: { file: { upload: { fileName: "gold.pdf", entityType: "certificate", entityId: "c1" } } },
        c2: { file: {} },
      })[a.query.certificateId] ?? (() => { throw { kind: "server", status: 500, message: "x", retryable: true }; })(),
    });
  `;

  it("opens a certificate in the viewer; one without a file and a failed read each say so", async () => {
    const s = await openDesk("#/certificates", certs);
    const p = s.page;
    const rows = p.locator(".certificates-page .li b");
    await rows.nth(2).waitFor();
    const titles = await rows.allInnerTexts();
    expect(titles[0]).toBe("Gold in Physics");
    expect(titles[2]).toBe("Certificate");
    await p.getByRole("button", { name: "Gold in Physics" }).click();
    await expect.poll(() => calls(p, "open_document_viewer")).toEqual([{
      source: { kind: "upload", fileName: "gold.pdf", entityType: "certificate", entityId: "c1" },
      title: "Gold in Physics", saveName: "Gold in Physics.pdf",
    }]);
    const alert = p.locator(".certificates-page [role=alert]");
    await p.locator(".certificates-page .li").nth(1).click();
    await alert.filter({ hasText: "This certificate has no file to open. Ask your olympiad for a copy." }).waitFor();
    await p.locator(".certificates-page .li").nth(2).click();
    await alert.filter({ hasText: "We could not open that certificate." }).waitFor();
    expect(await reports(p)).toContain("certificates");
    expect(await calls(p, "open_document_viewer")).toHaveLength(1);
    expect((await calls(p, "api")).filter((a: any) => a.path.endsWith("fetch-one")).map((a: any) => a.query))
      .toEqual([{ certificateId: "c1" }, { certificateId: "c2" }, { certificateId: "c3" }]);
    await clean(s);
  });

  it("says when there are none", async () => {
    const s = await openDesk("#/certificates", `window.__routes["GET /api/exam/certificate/fetch"] = () => [];`);
    await s.page.getByText("No certificates yet").waitFor();
    await clean(s);
  });
});

describe("the calendar", () => {
  it("groups the published dates in the answer's order, sorted, leaving out rows without a title and empty groups", async () => {
    const s = await openDesk("#/calendar", `
      window.__routes["GET /api/utils/settings/fetch"] = () => ({
        "calendar-grand-final": [{ _id: "g1", order: 2, data: { title: "Final week", date: "2027-06-10T00:00:00Z" } },
          { _id: "g2", order: 1, data: { title: "Registration", description: "Apply online", date: "soon" } }],
        "calendar-other-events": [{ _id: "o1", data: { description: "no title" } }],
        "regional-fair": [{ _id: "r1", data: { title: "Fair" } }],
      });
    `);
    const p = s.page;
    await p.locator(".calendar-page h2").nth(1).waitFor();
    expect(await p.locator(".calendar-page h2").allInnerTexts()).toEqual(["Grand Final", "regional-fair"]);
    expect(await p.locator(".calendar-page section").first().locator("b").allInnerTexts()).toEqual(["Registration", "Final week"]);
    const registration = p.locator(".calendar-page .li", { hasText: "Registration" });
    expect(await registration.innerText()).toContain("Apply online");
    expect(await registration.locator("span.cap").innerText()).toBe("soon");
    expect(await p.locator(".calendar-page .li", { hasText: "Final week" }).locator("span.cap").innerText()).toMatch(/2027/);
    const read = (await calls(p, "api")).find((a: any) => a.path === "/api/utils/settings/fetch");
    expect(read.query).toEqual({ name: "calendar", wildcard: "true" });
    await clean(s);
  });

  it("says when nothing is published, and offers a retry after a failure that may pass", async () => {
    const s = await openDesk("#/calendar", `
      window.__calendarReads = 0;
      window.__routes["GET /api/utils/settings/fetch"] = () => {
        if (window.__calendarReads++ === 0) throw { kind: "offline", message: "x", retryable: true };
        return { calendar: [{ data: {} }] };
      };
    `);
    const p = s.page;
    await p.getByText("We could not load the calendar").waitFor();
    await p.getByRole("button", { name: /try again/i }).click();
    await p.getByText("Nothing published yet").waitFor();
    await clean(s);
  });
});

describe("study materials", () => {
  const materials = `
    window.__routes["GET /api/exam/category/fetch"] = () => [
      { _id: "k2", name: "Chemistry", order: 2, studyMaterials: [
        { type: "pdf", link: "https://papers.example/chem/2025-paper.pdf?sig=abc#p1", year: 2025, language: "english", directory: "round-one",
          grades: [8, 9], requireAuth: true } ] },
      { _id: "k1", name: "Physics", order: 1, studyMaterials: [
        { type: "link", link: "https://videos.example/physics", year: 2024, grades: [] } ] },
      { _id: "k3", name: "Empty", order: 0, studyMaterials: [] },
    ];
  `;

  it("lists the categories with materials in order; a paper needing the session opens in the viewer, a link outside", async () => {
    const s = await openDesk("#/materials", materials);
    const p = s.page;
    await p.locator(".materials-page h2").nth(1).waitFor();
    expect(await p.locator(".materials-page h2").allInnerTexts()).toEqual(["Physics", "Chemistry"]);
    const paper = p.locator(".materials-page .li", { hasText: "round one" });
    expect(await paper.locator("b").innerText()).toBe("2025 · english · round one");
    expect(await paper.locator(".cap").innerText()).toBe("Grades 8, 9");
    await paper.click();
    await expect.poll(() => calls(p, "open_document_viewer")).toEqual([{
      source: { kind: "url", url: "https://papers.example/chem/2025-paper.pdf?sig=abc#p1" },
      title: "2025 · english · round one", saveName: "2025-paper.pdf",
    }]);
    await p.locator(".materials-page .li", { hasText: "2024" }).click();
    await expect.poll(() => calls(p, "open_external")).toEqual([{ url: "https://videos.example/physics", source: "other" }]);
    await clean(s);
  });

  it("a material that cannot be opened says so", async () => {
    const s = await openDesk("#/materials", materials + `shell.fail("open_external", { kind: "client", message: "x", retryable: false });`);
    const p = s.page;
    await p.locator(".materials-page .li", { hasText: "2024" }).click();
    await p.locator(".materials-page [role=alert]").filter({ hasText: "We could not open that material." }).waitFor();
    expect(await reports(p)).toContain("materials");
    await clean(s);
  });

  it("at dovrani opens the olympiad's own past papers and never asks the category service", async () => {
    const s = await openDesk("#/materials", materials + `Object.assign(view, { brand: "dovrani", organization: "dovrani", lastOlympiad: "dovrani" });`);
    const p = s.page;
    await p.getByRole("button", { name: "Click for Study Materials" }).click();
    await expect.poll(() => calls(p, "open_external")).toEqual([{ url: "https://www.dovrani.example/past-papers", source: "other" }]);
    expect(await paths(p)).not.toContain("GET /api/exam/category/fetch");
    await clean(s);
  });
});

describe("practice", () => {
  const coco = (answer: string) => `window.__routes["POST /api/user/coco/invoke"] = () => (${answer});
    shell.handle("open_provider_window", null);`;

  it("sets up the practice account with the chosen language and opens it in the provider window", async () => {
    const s = await openDesk("#/practice?application=a1", coco(`{ redirect: "https://codecombat.example/play?t=1" }`));
    const p = s.page;
    await p.locator("#practice-language").selectOption("cpp");
    await p.getByRole("button", { name: "Open CodeCombat" }).click();
    await expect.poll(() => calls(p, "open_provider_window")).toEqual([
      { url: "https://codecombat.example/play?t=1", provider: "codecombat", strip: null },
    ]);
    const sent = (await calls(p, "api")).find((a: any) => a.path === "/api/user/coco/invoke");
    expect(sent.body).toEqual({ application: "a1", language: "cpp", grade: "8", forceRedirect: false });
    await p.getByRole("button", { name: "Open CodeCombat" }).waitFor();
    await clean(s);
  });

  it("an empty address means the account is already set up; a failure says so", async () => {
    const s = await openDesk("#/practice", coco(`{ redirect: "" }`));
    const p = s.page;
    await p.getByRole("button", { name: "Open CodeCombat" }).click();
    await p.getByRole("status").filter({ hasText: "Your practice account is already set up. Open it from CodeCombat directly." }).waitFor();
    const sent = (await calls(p, "api")).find((a: any) => a.path === "/api/user/coco/invoke");
    expect(sent.body.application).toBeNull();
    expect(await calls(p, "open_provider_window")).toEqual([]);
    await p.evaluate(() => { (window as any).__routes["POST /api/user/coco/invoke"] = () => { throw { kind: "offline", message: "x", retryable: true }; }; });
    await p.getByRole("button", { name: "Open CodeCombat" }).click();
    await p.getByRole("alert").filter({ hasText: "We could not open practice. The link is minted on the server" }).waitFor();
    expect(await reports(p)).toContain("practice");
    await clean(s);
  });
});
