// Browser flows of the desk: the exams list with starting, details and removal, adding an exam,
// a report, notifications with rich text, and the account's sign-in methods.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage } from "./harness";
import { calls, clean } from "./bare";
import { desk, deskOpener } from "./desk-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);

const api = async (p: Page, method: string, path: string) =>
  (await calls(p, "api")).filter((a: any) => a.method === method && a.path === path);

describe("the exams list", () => {
  it("starts an open exam, shows a coming one's details and removes it", async () => {
    // mid-morning, so that the open exam (closing three hours from now) closes today
    const s = await openDesk("#/exams", "", "2026-06-01T09:00:00");
    const p = s.page;
    await p.waitForSelector("h1:text('Open now')");
    const card = p.locator("article.ex-card[data-app='a1']");
    await expect.poll(() => card.innerText()).toContain("Today, closes");
    await card.getByRole("button", { name: "Start exam" }).click();
    await expect.poll(() => calls(p, "open_exam_window")).toEqual([{ applicationId: "a1", organization: "fonmarra", route: "readiness" }]);

    await p.locator(".ex-row[data-app='a2']").click();
    await p.waitForFunction(() => location.hash === "#/exams?details=a2");
    const dialog = p.getByRole("dialog", { name: "Chemistry" });
    await expect.poll(() => dialog.innerText()).toContain("It has not opened yet.");
    await dialog.getByRole("button", { name: "Remove" }).click();
    await p.getByRole("dialog", { name: "Remove this exam?" }).getByRole("button", { name: "Remove" }).click();
    await p.waitForSelector(".ex-success:text('The exam was removed from your panel.')");
    expect(await api(p, "POST", "/api/exam/application/remove-free")).toEqual([
      expect.objectContaining({ body: { id: "a2" } }),
    ]);
    await p.waitForFunction(() => location.hash === "#/exams");
    await expect.poll(() => p.locator(".ex-row[data-app='a2']").count()).toBe(0);
    await clean(s);
  });

  it("shows the rules of an exam cleaned, and closes the details with Escape", async () => {
    const s = await openDesk();
    const p = s.page;
    await p.evaluate(() => { location.hash = "#/exams?details=a1"; });
    const dialog = p.getByRole("dialog", { name: "Physics" });
    await dialog.locator("summary").click();
    expect(await dialog.locator(".rich").innerHTML()).toBe("<p>Be <b>fair</b>.</p>");
    expect(await dialog.innerText()).toContain("REF-1");
    await p.keyboard.press("Escape");
    await p.waitForFunction(() => location.hash === "#/exams");
    await clean(s);
  });

  it("adds an exam by walking the catalogue", async () => {
    const s = await openDesk("#/exams/add");
    const p = s.page;
    await p.getByRole("button", { name: "Biology" }).click();
    await p.getByRole("button", { name: /Round 1/ }).click();
    await p.getByRole("button", { name: "English" }).click();
    await p.waitForFunction(() => location.hash === "#/exams");
    const asked = (await api(p, "GET", "/api/exam/meta-data/fetch-exams")).map((a: any) => a.query);
    expect(asked[2]).toEqual({ grade: "8", by: "language", excludeIds: "e1,e2", lookup: "languages", category: "cat-bio", session: "s1" });
    expect(await api(p, "POST", "/api/exam/application/add")).toEqual([expect.objectContaining({ body: { examId: "exam-bio" } })]);
    await clean(s);
  });
});

describe("reports and notifications", () => {
  it("opens a report's document once and draws its details", async () => {
    const s = await openDesk("#/results");
    const p = s.page;
    await p.getByRole("button", { name: /Physics/ }).click();
    await p.waitForSelector("h1:text('Physics report')");
    expect(await p.locator(".page").innerText()).toContain("Report R-7");
    expect(await p.locator(".report-row").allInnerTexts()).toEqual([expect.stringContaining("88"), expect.stringContaining("will be available in the final round")]);
    expect(await p.locator(".report-table thead th").allInnerTexts()).toEqual(["Part", ""]);
    await expect.poll(async () => (await calls(p, "open_document_viewer")).length).toBe(1);
    await p.getByRole("button", { name: "Show it again" }).click();
    await expect.poll(async () => (await calls(p, "open_document_viewer")).length).toBe(2);
    await clean(s);
  });

  it("shows a new notification in full, opens its link outside and its picture on request", async () => {
    const s = await openDesk("#/notifications");
    const p = s.page;
    const row = p.locator(".notif-row");
    await expect.poll(() => row.innerText()).toContain("New");
    expect(await p.locator(".sub").innerText()).toContain("1 new since you last looked on this computer.");
    await row.click();
    await p.waitForSelector("text=2 files were attached to this notification.");
    await p.getByRole("link", { name: "the news" }).click();
    expect(await calls(p, "open_external")).toEqual([{ url: "https://news.example/r2", source: "other" }]);
    expect(await calls(p, "rich_image")).toEqual([]);
    await p.getByRole("button", { name: "Show picture: Map" }).click();
    await p.waitForSelector("img[alt='Map'][src^='data:image/gif']");
    await p.getByRole("button", { name: "All notifications" }).click();
    await p.waitForFunction(() => location.hash === "#/notifications");
    await clean(s);
  });
});

describe("the account", () => {
  it("an account signed in only with Google cannot remove it, and grade 11 may move to 12 or Graduated", async () => {
    const s = await openDesk("#/account");
    const p = s.page;
    await p.waitForSelector("text=This is your only way to sign in, so it can't be removed.");
    expect(await p.getByRole("button", { name: "Remove Sign in with Google" }).count()).toBe(0);
    expect(await p.locator("#ac-school").inputValue()).toBe("North High");
    await p.getByRole("button", { name: "Change grade" }).click();
    expect(await p.locator("#ac-grade-new option").allInnerTexts()).toEqual(["Choose", "12", "Graduated"]);
    await p.locator("#ac-grade-new").selectOption("12");
    expect(await p.getByTestId("grade-gf-warning").innerText()).toBe("Students in grade 12 cannot register for the Grand Final.");
    await clean(s);
  });
});

describe("a group challenge", () => {
  const C = "0000000000000000000000c1";
  const G = "0000000000000000000000a1";
  const ogc = `
    window.__final = false;
    Object.assign(window.__routes, {
      "GET /api/exam/ogc/menu": () => ({ items: [{ _id: "${C}", name: "Build a bot", role: "student", icon: "bot" }] }),
      "GET /api/exam/ogc/student/challenges/${C}": () => ({
        serverTime: new Date().toISOString(), state: window.__final ? "group_completed" : "group_active",
        challenge: { _id: "${C}", name: "Build a bot", isOpen: true, windowEnd: new Date(Date.now() + 5 * 86400000).toISOString() },
        group: { _id: "${G}", displayName: "Owls", status: window.__final ? "completed" : "finalized", teacher: { name: "Ms Rio" },
          members: [{ _id: "m1", displayName: "Ana", isMe: true }, { _id: "m2", displayName: "Ben" }],
          steps: [{ _id: "0000000000000000000000b1", order: 1, title: "Step 1 – Plan", state: "submitted", maxFiles: 2,
            files: [{ _id: "0000000000000000000000f1", status: "submitted" }] }],
          can: { finalSubmit: !window.__final } },
      }),
      "POST /api/exam/ogc/student/groups/${G}/final-submit": () => { window.__final = true; return { group: { _id: "${G}" } }; },
    });
  `;

  it("is listed in the sidebar and makes the final submission after the acknowledgement", async () => {
    const s = await stage(env.browser, desk + ogc);
    const p = s.page;
    await p.goto(`${env.served.origin}/index.html`);
    await p.waitForFunction(() => location.hash === "#/exams");
    await p.getByRole("button", { name: "Build a bot" }).first().click();
    const card = p.getByTestId("ogc-next-up");
    await expect.poll(() => card.innerText()).toContain("Everything is in. Make the final submission");
    expect(await p.getByTestId("ogc-group-meta").innerText()).toBe("Teacher: Ms Rio · 2 members");
    await card.getByRole("button", { name: "Review and submit" }).click();
    const confirm = p.getByTestId("ogc-final-confirm");
    expect(await confirm.isDisabled()).toBe(true);
    await p.getByTestId("ogc-final-ack").check();
    await confirm.click();
    await p.waitForSelector("text=Your group's work is submitted. It can no longer be changed.");
    await expect.poll(() => card.innerText()).toContain("Your group's work is submitted");
    await clean(s);
  });
});
