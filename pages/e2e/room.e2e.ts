// Browser flows of the exam's other roads: the essay's guards against pasted and dropped text
// with their log lines, and its accent buttons; the rules screen of a closed exam, of extra
// time and of a fixed duration; the main window's desk during the exam, reopening the exam.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage, type Stage } from "./harness";
import { calls, clean } from "./bare";
import { A, examComputer } from "./exam-stage";
import { deskOpener } from "./desk-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);
const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });

/** The screen being recorded for the exam. */
const recording = `Object.assign(rec, { running: true, recordStarted: true, applicationId: A,
  slots: [{ id: "screen", label: "Your screen", state: { state: "recording" }, required: true }] });`;
/** A started exam with its screen being recorded. */
const inTheRoom = `state.started = true; ${recording}`;

const rows = (p: Page): Promise<{ action: string; details: Record<string, unknown> }[]> =>
  p.evaluate(() => (window as any).__fake.callsOf("telemetry_enqueue").map((c: any) => c.args.row));
const line = async (p: Page, action: string) => {
  await expect.poll(async () => (await rows(p)).some((r) => r.action === action)).toBe(true);
  return (await rows(p)).find((r) => r.action === action)!.details;
};

async function openExamScreen(route: string, setup: string): Promise<Stage> {
  const s = await stage(env.browser, examComputer + setup, { label: "exam" });
  await s.page.goto(`${env.served.origin}/index.html#/exam/${route}?application=${A}&organization=fonmarra`);
  return s;
}

describe("the essay in the room", () => {
  const essay = `state.paper = { exam: { examType: "essay", language: { name: "Español" } },
    questions: [{ _id: "q1", questionNo: 1, questionText: "Describe tu ciudad.", answer: "" }] };`;

  it("blocks foreign paste, drops and insertions with their lines, lets its own copy back in, and types accents", async () => {
    const s = await openExamScreen("room", inTheRoom + essay);
    const p = s.page;
    const field = p.locator(".essay-field");
    await field.waitFor();
    await field.click();
    await p.keyboard.type("Mi ciudad");
    await p.waitForFunction(() => (window as any).__state.answers.q1 === "Mi ciudad");

    // a paste of text from elsewhere, as the clipboard event and as the input it would become
    const refused = await field.evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text/plain", "copied from a website");
      const paste = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
      const insertion = new InputEvent("beforeinput", { inputType: "insertFromPaste", data: "copied from a website", bubbles: true, cancelable: true });
      return [!el.dispatchEvent(paste), !el.dispatchEvent(insertion)];
    });
    expect(refused).toEqual([true, true]);
    expect(await line(p, "User tried to paste 21 characters into the essay (blocked)")).toMatchObject({ characters: 21, questionNo: 1, blocked: true });
    await expect.poll(async () => (await rows(p)).filter((r) => r.action === "User tried to paste 21 characters into the essay (blocked)").map((r) => r.details.via))
      .toEqual([undefined, "paste"]);

    // a drop, whatever it carries, and the drop input
    const dropped = await field.evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text/plain", "dragged");
      const drop = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
      return !el.dispatchEvent(drop);
    });
    expect(dropped).toBe(true);
    expect(await line(p, "User tried to drop 7 characters into the essay (blocked)")).toMatchObject({
      inputType: "insertFromDrop", characters: 7, questionNo: 1, blocked: true, via: "drop",
    });

    // the essay's own words, copied, go back in
    const ownPaste = await field.evaluate((el: HTMLTextAreaElement) => {
      el.setSelectionRange(3, 9);
      el.dispatchEvent(new ClipboardEvent("copy", { bubbles: true, cancelable: true }));
      const data = new DataTransfer();
      data.setData("text/plain", "ciudad");
      const paste = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
      const insertion = new InputEvent("beforeinput", { inputType: "insertFromPaste", data: "ciudad", bubbles: true, cancelable: true });
      return [el.dispatchEvent(paste), el.dispatchEvent(insertion)];
    });
    expect(ownPaste).toEqual([true, true]);

    // a long insertion at once is allowed and logged
    await field.evaluate((el) => {
      el.dispatchEvent(new InputEvent("beforeinput", { inputType: "insertText", data: "x".repeat(41), bubbles: true, cancelable: true }));
    });
    expect(await line(p, "User inserted 41 characters at once into the essay")).toMatchObject({ characters: 41, questionNo: 1 });

    // accents: the Spanish row, typed at the caret without taking the focus
    const accents = p.locator(".essay-accent");
    expect(await accents.allInnerTexts()).toEqual(["á", "é", "í", "ó", "ú", "ü", "ñ", "¿", "¡"]);
    await field.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(el.value.length, el.value.length));
    await p.getByRole("button", { name: "Insert ñ" }).click();
    await p.getByRole("button", { name: "Insert á" }).click();
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    await p.waitForFunction(() => (window as any).__state.answers.q1 === "Mi ciudadñá");
    expect(await field.inputValue()).toBe("Mi ciudadñá");
    expect((await rows(p)).some((r) => r.action === "User changed the essay without typing")).toBe(false);
    expect(await p.evaluate(() => (window as any).__fake.callsOf("exam_draft_set").at(-1).args)).toEqual({ applicationId: A, questionId: "q1", text: "Mi ciudadñá" });
    await clean(s);
  });
});

describe("the rules screen", () => {
  it("of an exam whose window has closed says so and keeps the start off", async () => {
    const s = await openExamScreen("rules", "state.window = { closed: true, canStart: false, canWrite: false, closesAt: Date.now() - 60000 };");
    const p = s.page;
    await p.waitForSelector("text=This exam has closed and cannot be started.");
    expect(await button(p, "Start the exam").isDisabled()).toBe(true);
    await clean(s);
  });

  it("of a handed-in exam with extra time to come leads to the room for it", async () => {
    const s = await openExamScreen("rules", `state.submitted = true;
      state.window = { canStart: false, canSubmit: false };
      state.paper = { extensions: [{ _id: "x1", state: "queued", minutes: 15, reason: "A power cut",
        effectiveFrom: new Date(Date.now() + 3600000).toISOString(), entryWindowMinutes: 30 }] };`);
    const p = s.page;
    await p.waitForSelector("text=Your extra time is started from the exam itself, once it opens.");
    expect(await p.getByRole("button", { name: "Start the exam" }).count()).toBe(0);
    await button(p, "Continue to your extra time").click();
    await p.waitForFunction(() => location.hash.startsWith("#/exam/room"));
    await p.waitForSelector("text=/Your extra time opens in/");
    expect(await p.evaluate(() => (window as any).__fake.callsOf("api").some((c: any) => c.args.path.endsWith("/start")))).toBe(false);
    await clean(s);
  });

  it.each([
    ["fixed", false],
    ["dynamic", true],
  ])("of a %s duration says the timer cannot be paused: %s", async (durationType, timerSentence) => {
    const s = await openExamScreen("rules", `${recording} state.paper = { timing: { durationType: ${JSON.stringify(durationType)} } };`);
    const p = s.page;
    await p.waitForSelector("text=Work alone.");
    const sub = p.locator(".terms .sub");
    await expect.poll(() => sub.innerText()).toContain("45 minutes, 2 questions.");
    expect((await sub.innerText()).includes("The timer starts as soon as you click")).toBe(timerSentence);
    await button(p, "Start the exam").click();
    const dialog = p.getByRole("dialog", { name: "Start the exam?" });
    await dialog.waitFor();
    expect((await dialog.innerText()).includes("The timer cannot be paused or stopped.")).toBe(timerSentence);
    expect(await button(p, "Start exam").isDisabled()).toBe(true);
    await p.getByRole("switch").check();
    await button(p, "Start exam").click();
    await p.waitForFunction(() => location.hash.startsWith("#/exam/room"));
    expect(await p.evaluate(() => (window as any).__state.started)).toBe(true);
    await clean(s);
  });
});

describe("the desk during the exam", () => {
  /** The exam a1, started, in a window that was closed; its session decides its time window. */
  const during = (session: string) => `
    window.__routes["GET /api/user/my/overview"] = () => ({ activeApplications: [
      { applicationId: "a1", examId: "e1", category: "Physics", paid: true,
        native: { exam: { session: { id: ${JSON.stringify(session)} }, examTime: 60 }, examStart: new Date(Date.now() - 600000).toISOString() } } ] });
    shell.handle("exam_window", (a) => {
      const now = Date.now();
      if (a.req.session.id === "over") return CorvantisFake.examWindowAnswer({ opensAt: now - 7200000, closesAt: now - 60000, examEndsAt: now - 60000,
        submitDeadline: now - 60000, canStart: false, closed: true, canWrite: false, canSubmit: false });
      return CorvantisFake.examWindowAnswer({ opensAt: now - 3600000, closesAt: now + 3600000, examEndsAt: now + 1800000, submitDeadline: now + 1800000 });
    });
    window.__camera = "granted";
    shell.handle("permissions_status", () => [CorvantisFake.permissionItem({ state: window.__camera,
      action: window.__camera === "granted" ? "none" : "request" })]);
    shell.handle("permissions_request", () => { window.__camera = "granted";
      return CorvantisFake.permissionItem(); });
  `;

  it("sends a student whose exam time is over to the exams list instead of opening it", async () => {
    const s = await openDesk("#/desk-during?application=a1", during("over"));
    const p = s.page;
    await button(p, "Reopen the exam").click();
    await p.waitForFunction(() => location.hash === "#/exams");
    expect(await calls(p, "open_exam_window")).toEqual([]);
    await clean(s);
  });

  it("opens the room again, and after a withdrawn permission goes through the permissions and back", async () => {
    const s = await openDesk("#/desk-during?application=a1", during("open") + `
      let refuse = true;
      shell.handle("open_exam_window", () => {
        if (refuse) { refuse = false; window.__camera = "denied";
          throw { kind: "client", message: "The camera is not allowed.", retryable: false }; }
        return null;
      });`);
    const p = s.page;
    await p.waitForSelector("text=/30 minutes left/");
    await button(p, "Reopen the exam").click();
    await p.waitForFunction(() => location.hash.startsWith("#/permissions"));
    expect(decodeURIComponent(await p.evaluate(() => location.hash))).toBe("#/permissions?back=/desk-during?application=a1");
    await p.getByRole("button", { name: "Allow the camera" }).click();
    await p.waitForFunction(() => location.hash === "#/desk-during?application=a1");
    await button(p, "Reopen the exam").click();
    await expect.poll(() => calls(p, "open_exam_window")).toEqual([
      { applicationId: "a1", organization: "fonmarra", route: "room" },
      { applicationId: "a1", organization: "fonmarra", route: "room" },
    ]);
    await p.waitForSelector("text=Go to the exam");
    await clean(s);
  });
});
