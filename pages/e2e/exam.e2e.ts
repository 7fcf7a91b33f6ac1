// Browser flow of one exam in the exam window: the recording notice, setting up and starting the
// recording, the rules, answering, handing in and the aftermath.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage } from "./harness";
import { A, examComputer } from "./exam-stage";

const env = servedBrowser();
const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });

describe("an exam in the exam window", () => {
  it("goes from the notice through set-up, the rules and the room to the aftermath", async () => {
    const s = await stage(env.browser, examComputer, { label: "exam" });
    const p = s.page;
    await p.goto(`${env.served.origin}/index.html#/exam/readiness?application=${A}&organization=fonmarra`);

    // the notice, then the one source and Start recording
    await button(p, "Continue").click();
    await p.waitForSelector('[data-slot="screen"]');
    expect(await p.evaluate(() => (window as any).__state.acked)).toBe(true);
    expect(await p.evaluate(() => localStorage.getItem("recDisclosure:desktop:u1:rec-2026-10"))).toBe("acked");
    await button(p, "Looks right").click();
    await button(p, "Start recording").click();

    // the rules
    await p.waitForFunction(() => location.hash.startsWith("#/exam/rules"));
    await p.waitForSelector("text=Work alone.");
    await button(p, "Start the exam").click();
    await p.getByRole("switch").check();
    await button(p, "Start exam").click();

    // the room: a choice, a typed number, then the end
    await p.waitForFunction(() => location.hash.startsWith("#/exam/room"));
    await p.waitForSelector("text=Two plus two?");
    await button(p, "B").click();
    await button(p, "Next").click();
    await p.getByLabel("Your answer").fill("42");
    await p.waitForFunction(() => (window as any).__state.answers.q2 === "42");
    await button(p, "End exam").click();
    await p.locator(".dlg-confirm").click();

    await p.waitForFunction(() => location.hash.startsWith("#/exam/aftermath"));
    await p.waitForSelector("text=Your exam has been submitted successfully");
    expect(await p.evaluate(() => (window as any).__state)).toMatchObject({ started: true, submitted: true, answers: { q1: "B", q2: "42" } });
    const actions: string[] = await p.evaluate(() => (window as any).__fake.callsOf("telemetry_enqueue").map((c: any) => c.args.row.action));
    expect(actions).toEqual(expect.arrayContaining([
      "User has started recording for the exam", "Recording readiness check", "Exam started. Timer initiated.",
      "Exam lockdown started", "User answered question 1 with option B", "User submitted the exam",
    ]));
    await p.waitForSelector("text=Uploaded");
    const stored = await p.evaluate(() => JSON.parse(localStorage.getItem("corvantis.recording-outcomes.v1") ?? "{}"));
    expect(stored[A]).toMatchObject({ recorded: 1, skipped: 0, truncated: 0, unclosed: 0 });
    expect(await s.violations()).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  }, 60_000);

  it("stores what the recording did when the student opens the survey before the upload has finished", async () => {
    const s = await stage(env.browser, examComputer, { label: "exam" });
    const p = s.page;
    await p.goto(`${env.served.origin}/index.html#/exam/readiness?application=${A}&organization=fonmarra`);
    await p.evaluate(() => Object.assign((window as any).__state, { uploading: true, survey: "s1" }));
    await button(p, "Continue").click();
    await button(p, "Looks right").click();
    await button(p, "Start recording").click();
    await p.waitForFunction(() => location.hash.startsWith("#/exam/rules"));
    await button(p, "Start the exam").click();
    await p.getByRole("switch").check();
    await button(p, "Start exam").click();
    await p.waitForFunction(() => location.hash.startsWith("#/exam/room"));
    await button(p, "End exam").click();
    await p.locator(".dlg-confirm").click();

    await p.waitForFunction(() => location.hash.startsWith("#/exam/aftermath"));
    await p.waitForSelector("text=Your recording is still being sent.");
    await button(p, "Answer three questions about this exam").click();
    await p.waitForSelector("text=There is nothing to answer");
    const outcomes = () => p.evaluate(() => JSON.parse(localStorage.getItem("corvantis.recording-outcomes.v1") ?? "{}"));
    expect((await outcomes())[A]).toBeUndefined();

    await p.evaluate(() => ((window as any).__state.uploading = false));
    await p.waitForFunction((id) => !!JSON.parse(localStorage.getItem("corvantis.recording-outcomes.v1") ?? "{}")[id], A);
    expect((await outcomes())[A]).toMatchObject({ recorded: 1, skipped: 0, truncated: 0, unclosed: 0 });
    expect(s.pageErrors).toEqual([]);
    await s.close();
  }, 60_000);
});
