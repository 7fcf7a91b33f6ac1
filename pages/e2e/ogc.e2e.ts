// Browser flows of a group challenge's step: picking and uploading with progress from the core,
// the rules asked for after the service refused an upload, and a locked step.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser } from "./harness";
import { calls, clean } from "./bare";
import { deskOpener } from "./desk-stage";
import { uploadRowAnswer } from "../src/shell/fake";
import { C, G, S1, S2, challenge } from "./ogc-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);

const row = (over: Record<string, unknown>) => uploadRowAnswer({
  id: "u1", challengeId: C, groupId: G, stepId: S1, consent: false, name: "plan.pdf", size: 1000, sent: 0,
  state: "uploading", resumable: false, rulesRetry: false, ...over,
});
const progress = (p: Page, r: Record<string, unknown>) => p.evaluate((x) => (window as any).__fake.emit("ogc:progress", x), r);
const reads = (p: Page) => p.evaluate(() => (window as any).__challengeReads as number);

describe("a group-challenge step", () => {
  it("picks and starts an upload, moves the bar with progress and reloads once when it is done", async () => {
    const s = await openDesk(`#/group-challenges/${C}/step/${S1}`, challenge("null"));
    const p = s.page;
    await p.getByTestId("ogc-step-pick").click();
    await expect.poll(() => calls(p, "ogc_upload_start")).toEqual([
      { handle: "h1", challengeId: C, groupId: G, stepId: S1, replaceFileId: null },
    ]);
    expect(await calls(p, "ogc_pick_file")).toEqual([{ accept: { label: "PDF", extensions: [".pdf"] } }]);
    await progress(p, row({ fileId: "0000000000000000000000f1", sent: 500 }));
    const bar = p.locator(".ogc-upload-bar");
    await expect.poll(() => bar.getAttribute("aria-valuenow")).toBe("50");
    expect(await p.locator(".ogc-upload").innerText()).toContain("Uploading · 50% of 1000 bytes");
    const before = await reads(p);
    await p.evaluate(() => { (window as any).__files = [{ _id: "0000000000000000000000f1", status: "draft", originalName: "plan.pdf",
      uploadedBy: { isMe: true, name: "Ana" }, can: { download: true, delete: true } }]; });
    await progress(p, row({ fileId: "0000000000000000000000f1", sent: 1000, state: "completing" }));
    await progress(p, row({ fileId: "0000000000000000000000f1", sent: 1000, state: "done" }));
    await expect.poll(() => calls(p, "ogc_upload_forget")).toEqual([{ id: "u1" }]);
    await p.waitForSelector(".ogc-file:has-text('Not submitted yet')");
    expect(await reads(p)).toBe(before + 1);
    expect(await p.locator(".ogc-upload").count()).toBe(0);
    await clean(s);
  });

  it("asks for the rules after the service refused an upload, and retries that file without a second picker", async () => {
    const s = await openDesk(`#/group-challenges/${C}/step/${S1}`, challenge(`{ required: false, accepted: false, version: "v2" }`));
    const p = s.page;
    await p.getByTestId("ogc-step-pick").click();
    await expect.poll(async () => (await calls(p, "ogc_upload_start")).length).toBe(1);
    await progress(p, row({ state: "failed", rulesHandle: "h1", error: { kind: "code", code: "OGC_RULES_REQUIRED", details: { version: "v3" } } }));
    const sheet = p.getByTestId("ogc-rules-sheet");
    await sheet.waitFor();
    await p.getByRole("button", { name: "I agree" }).click();
    await expect.poll(async () => (await calls(p, "ogc_upload_start")).length).toBe(2);
    expect((await calls(p, "ogc_upload_start"))[1]).toEqual({ handle: "h1", challengeId: C, groupId: G, stepId: S1, replaceFileId: null, rulesRetry: true });
    const accepted = (await calls(p, "api")).filter((a: any) => a.path === `/api/exam/ogc/student/groups/${G}/rules`);
    expect(accepted.map((a: any) => a.body)).toEqual([{ version: "v3" }]);
    expect(await calls(p, "ogc_pick_file")).toHaveLength(1);
    expect(await calls(p, "ogc_upload_forget")).toEqual([{ id: "u1" }]);
    await clean(s);
  });

  it("a locked step shows that it isn't open and ignores a pick", async () => {
    const s = await openDesk(`#/group-challenges/${C}/step/${S2}?pick=1`, challenge("null"));
    const p = s.page;
    await p.waitForSelector("h1:text(\"This step isn't open\")");
    await p.waitForFunction(() => !location.hash.includes("pick"));
    expect(await calls(p, "ogc_pick_file")).toEqual([]);
    expect(await p.getByTestId("ogc-step-pick").count()).toBe(0);
    await clean(s);
  });
});

describe("the challenge home", () => {
  it("reports a member from the member menu", async () => {
    const s = await openDesk(`#/group-challenges/${C}`, challenge("null") + `
      window.__routes["POST /api/exam/ogc/student/groups/${G}/reports"] = () => ({ report: { _id: "r1", targetType: "member" }, duplicate: false });
    `);
    const p = s.page;
    await p.getByRole("button", { name: "Report Ben" }).click();
    await p.getByRole("menuitem", { name: "Report Ben" }).click();
    const sheet = p.getByTestId("ogc-report-sheet");
    await sheet.getByLabel("Bullying or harassment").check();
    await p.getByRole("button", { name: "Send report" }).click();
    await p.waitForSelector("text=Report sent. The olympiad team will review it within 24 hours.");
    const sent = (await calls(p, "api")).filter((a: any) => a.path.endsWith("/reports"));
    expect(sent.map((a: any) => a.body)).toEqual([{ targetType: "member", memberId: "m2", reason: "bullying" }]);
    await clean(s);
  });
});
