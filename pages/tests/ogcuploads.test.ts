import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { readGroup, readStep, readView, type StepRecord } from "../src/screens/ogc/records";
import {
  cleanUpUploads, consentButton, failureText, fileView, forgetUpload, percent, pickProblem, rejectionLabel, retryAfterRules,
  rowButtons, rulesRetryVersion, sizeText, statusLine, stepRequirements, uploadButton, uploads, watchUploads, cancelUpload,
  openOgcFile, type UploadRow,
} from "../src/screens/ogc/uploads";
import OgcUploadRow from "../src/screens/ogc/OgcUploadRow.vue";
import { shellKey } from "../src/looks/shellContext";
import { uploadRowAnswer, installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";

const NOW = Date.UTC(2026, 9, 1, 12, 0, 0);
const id = (n: number) => n.toString(16).padStart(24, "0");
const STEP = id(101);

const file = (n: number, status: string, more: Record<string, unknown> = {}) => ({
  _id: id(n), status, originalName: `f${n}.pdf`, uploadedBy: { isMe: true, name: "Me" }, can: { download: true, delete: true, report: false }, ...more,
});
const step = (maxFiles: number, files: unknown[], more: Record<string, unknown> = {}): StepRecord =>
  readStep({
    _id: STEP, order: 1, title: "Step 1", state: "open", maxFiles, files, can: { upload: true },
    allowedTypes: [{ key: "pdf", label: "PDF", extensions: ["pdf", ".PDF", " docx "] }], maxFileBytes: 5 * 1_048_576, ...more,
  })!;
const row = (over: Partial<UploadRow> = {}): UploadRow => uploadRowAnswer({
  id: "u1", fileId: id(9), challengeId: id(1), groupId: id(2), stepId: STEP, consent: false, name: "plan.pdf",
  size: 1000, sent: 250, resumable: false, replaceFileId: null, state: "uploading", ...over,
}) as UploadRow;

describe("words", () => {
  it.each([
    [-1, "—"], [Number.NaN, "—"], [0, "0 bytes"], [1023, "1023 bytes"], [1536, "2 KB"], [1_048_576, "1 MB"],
    [1.25 * 1_048_576, "1.3 MB"], [3 * 1_073_741_824, "3 GB"],
  ])("size %s reads %s", (n, text) => expect(sizeText(n)).toBe(text));

  it.each([
    ["parts_missing", "Upload interrupted"], ["window_closed", "The challenge had closed"], ["toString", "Not accepted"], ["", "Not accepted"],
  ])("rejection %s", (reason, label) => expect(rejectionLabel(reason)).toBe(label));

  it.each<[UploadRow["error"], string]>([
    [null, "The upload didn't finish. Try again."],
    [{ kind: "client", reason: "gone" }, "The upload was closed on the server. Choose the file again."],
    [{ kind: "client", reason: "client_plan" }, "The upload didn't finish. Try again."],
    [{ kind: "client", reason: "expired" }, "This upload took longer than 6 hours and was cancelled. Choose the file again."],
    [{ kind: "rejected", reason: "too_large" }, "Not accepted: Too large"],
    [{ kind: "mystery" }, "The upload didn't finish. Try again."],
  ])("failure %o", (error, text) => expect(failureText(error)).toBe(text));

  it.each<[Partial<UploadRow>, string, { resume: boolean; cancel: boolean; dismiss: boolean }]>([
    [{ state: "uploading", waiting: "offline" }, "Waiting for a connection · 25%", { resume: false, cancel: true, dismiss: false }],
    [{ state: "uploading" }, "Uploading · 25% of 1000 bytes", { resume: false, cancel: true, dismiss: false }],
    [{ state: "paused", resumable: true }, "Paused when Corvantis closed. It carries on from where it stopped.", { resume: true, cancel: true, dismiss: false }],
    [{ state: "paused", resumable: false }, "This upload can't carry on. Cancel it and choose the file again.", { resume: false, cancel: true, dismiss: false }],
    [{ state: "completing" }, "Finishing upload…", { resume: false, cancel: false, dismiss: false }],
    [{ state: "cancelled" }, "Cancelled", { resume: false, cancel: false, dismiss: true }],
  ])("row %o", (over, line, buttons) => {
    expect(statusLine(row(over))).toBe(line);
    expect(rowButtons(row(over))).toEqual(buttons);
  });

  it("a row of size 0 or with more sent than its size stays within 0–100 %", () => {
    expect([percent({ size: 0, sent: 0 }), percent({ size: 0, sent: 10 }), percent({ size: 10, sent: 30 })]).toEqual([0, 0, 100]);
  });

  it("requirement lines name the types, the size cap and the count", () => {
    expect(stepRequirements(step(3, [file(1, "draft"), file(2, "uploading")]))).toEqual({
      short: "PDF · up to 5 MB per file · 1 of 3 files", long: "PDF · up to 5 MB per file · 1 of 3 files. .pdf, .docx",
    });
  });
});

describe("the pick check", () => {
  const rules = step(3, []);
  it.each([
    [{ handle: "h", name: "a.PDF", size: 10, extension: ".PDF" }, false],
    [{ handle: "h", name: "a.docx", size: 10, extension: "docx" }, false],
    [{ handle: "h", name: "a.exe", size: 10, extension: ".exe" }, true],
    [{ handle: "h", name: "a.pdf", size: 6 * 1_048_576, extension: ".pdf" }, true],
    [{ handle: "", name: "a.pdf", size: 10, extension: ".pdf" }, true],
  ])("%o refused: %s", (picked, refused) => expect(pickProblem(picked, rules) !== null).toBe(refused));
});

describe("buttons and file rows", () => {
  it("offers no Choose file… when files and pending uploads fill the step", () => {
    const s = step(3, [file(1, "draft"), file(2, "draft")]);
    expect(uploadButton(s, [row({ fileId: null })], NOW)).toBeNull();
    expect(uploadButton(s, [row({ fileId: null, state: "done" })], NOW)).toEqual({ label: "Choose file…", replaceFileId: null });
  });

  it("counts the student's own upload from another device once, and not when it expired", () => {
    const live = file(9, "uploading", { expiresAt: new Date(NOW + 60_000).toISOString() });
    const dead = file(9, "uploading", { expiresAt: new Date(NOW - 1).toISOString() });
    const s = (f: unknown) => step(3, [file(1, "draft"), file(2, "draft"), f]);
    expect(uploadButton(s(live), [row()], NOW)).toBeNull();
    expect(uploadButton(s(dead), [], NOW)?.label).toBe("Choose file…");
    expect(fileView(s(dead).files[2], s(dead), [], NOW, new Set()).label).toBe("Upload expired");
  });

  it("offers Replace file on a one-file step only while nothing is pending", () => {
    const s = step(1, [file(1, "draft")]);
    expect(uploadButton(s, [], NOW)).toEqual({ label: "Replace file", replaceFileId: id(1) });
    expect(uploadButton(s, [row({ fileId: null, state: "queued" })], NOW)).toBeNull();
  });

  it("collapses a reported file of another member until the student shows it", () => {
    const s = step(1, [file(1, "draft", { reportedByMe: true, uploadedBy: { isMe: false, name: "Ben" } })]);
    expect(uploadButton(s, [], NOW)).toBeNull();
    expect(fileView(s.files[0], s, [], NOW, new Set()).collapsed).toBe(true);
    expect(fileView(s.files[0], s, [], NOW, new Set([id(1)])).label).toBe("Not submitted yet");
  });

  it("lets a failed row stand in for the student's uploading file, and offers abort without one", () => {
    const s = step(3, [file(9, "uploading")]);
    const failed = row({ state: "failed" });
    expect(fileView(s.files[0], s, [row({ state: "done" }), failed], NOW, new Set())).toMatchObject({ label: "Uploading…", row: failed, abort: false });
    expect(fileView(s.files[0], s, [], NOW, new Set())).toMatchObject({ label: "Uploading from another device", abort: true });
  });

  it("names a member who left while their upload runs", () => {
    const s = step(3, [file(9, "uploading", { uploadedBy: { isMe: false, name: "Ben" }, uploaderLeft: true })]);
    expect(fileView(s.files[0], s, [], NOW, new Set()).label).toBe("Uploading… (Ben (left the group))");
  });

  it("a submitted file offers replace only when it may also be deleted", () => {
    const s = step(2, [file(1, "submitted"), file(2, "submitted", { can: { delete: false } })]);
    expect([fileView(s.files[0], s, [], NOW, new Set()).replace, fileView(s.files[1], s, [], NOW, new Set()).replace]).toEqual([true, false]);
  });

  it("the consent button waits for an unfinished consent row of the group", () => {
    const g = readGroup({ _id: id(2), consent: { mine: { status: "uploaded", file: file(5, "ready"), can: { upload: true } } } })!;
    expect(consentButton(g.consent, id(2), [], NOW)).toEqual({ label: "Replace signed form", replaceFileId: id(5) });
    expect(consentButton(g.consent, id(2), [row({ consent: true, stepId: null })], NOW)).toBeNull();
  });
});

describe("the upload list against the shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    uploads.rows = [];
  });
  afterEach(() => removeFakeShell());

  it("calls back once when a row turns terminal, and a stop before the listener is set removes it", async () => {
    const done: string[] = [];
    const stop = watchUploads((r) => done.push(`${r.id}:${r.state}`));
    await Promise.resolve();
    shell.emit("ogc:progress", row({ state: "uploading" }));
    shell.emit("ogc:progress", row({ state: "failed" }));
    shell.emit("ogc:progress", row({ state: "failed" }));
    shell.emit("ogc:progress", row({ id: "u2", state: "done" }));
    expect(done).toEqual(["u1:failed", "u2:done"]);
    expect(uploads.rows.map((r) => r.id)).toEqual(["u1", "u2"]);
    stop();
    const early = watchUploads(() => done.push("late"));
    early();
    await new Promise((go) => setTimeout(go, 0));
    expect(shell.emit("ogc:progress", row({ id: "u3", state: "done" }))).toBe(0);
  });

  it("cancels a paused row by its file id and reads the list again; forget drops rows by id or file id", async () => {
    shell.handle("ogc_upload_cancel", null).handle("ogc_uploads", [row({ id: "u7" })]).handle("ogc_upload_forget", null);
    await cancelUpload(row({ state: "paused" }));
    expect(shell.callsOf("ogc_upload_cancel")[0].args).toEqual({ id: id(9) });
    expect(uploads.rows.map((r) => r.id)).toEqual(["u7"]);
    await forgetUpload(id(9));
    expect(uploads.rows).toEqual([]);
  });

  it("clean-up forgets a paused row whose file is now a draft and stops rows of a group the student left", async () => {
    shell.handle("ogc_upload_cancel", null).handle("ogc_upload_forget", null).handle("ogc_uploads", []);
    uploads.rows = [row({ id: "p1", state: "paused", resumable: true }), row({ id: "o1", groupId: id(3), state: "uploading" })];
    const v = readView({
      state: "group_active", challenge: { _id: id(1) },
      group: { _id: id(2), steps: [{ _id: STEP, order: 1, state: "open", files: [file(9, "draft")] }] },
    }, NOW);
    await cleanUpUploads(v, NOW);
    expect(shell.callsOf("ogc_upload_cancel").map((c) => c.args.id)).toEqual(["o1"]);
    expect(shell.callsOf("ogc_upload_forget").map((c) => c.args.id).sort()).toEqual(["o1", "p1"]);
  });

  it("retries after the rules with the kept handle, and tells when the pick is gone", async () => {
    const failed = row({ state: "failed", rulesHandle: "h1", replaceFileId: id(4), error: { kind: "code", code: "OGC_RULES_REQUIRED", details: { version: "" } } });
    expect([rulesRetryVersion(failed, "v2"), rulesRetryVersion(failed, null), rulesRetryVersion({ ...failed, rulesRetry: true }, "v2")]).toEqual(["v2", null, null]);
    shell.handle("ogc_upload_start", row({ id: "u9", state: "starting" }));
    expect(await retryAfterRules(failed)).toBe(true);
    expect(shell.callsOf("ogc_upload_start")[0].args).toEqual({ handle: "h1", challengeId: id(1), groupId: id(2), stepId: STEP, replaceFileId: id(4), rulesRetry: true });
    shell.fail("ogc_upload_start", { kind: "client", message: "That file is no longer selected. Choose it again.", retryable: false });
    expect(await retryAfterRules(failed)).toBe(false);
  });

  it("opens a PDF in the viewer, another file through the core, and refuses a bad id", async () => {
    shell.handle("open_document_viewer", null).handle("ogc_open_file", "browser");
    const s = step(3, [file(1, "draft"), file(2, "draft", { originalName: "clip.mp4", mimeType: "video/mp4", category: "video" }), { ...file(3, "draft"), _id: "../x" }]);
    expect(await openOgcFile(s.files[0])).toBe("viewer");
    expect(await openOgcFile(s.files[1])).toBe("browser");
    await expect(openOgcFile(s.files[2])).rejects.toMatchObject({ code: "OGC_NOT_FOUND" });
    expect(shell.callsOf("ogc_open_file")[0].args).toEqual({ fileId: id(2), category: "video", mimeType: "video/mp4" });
  });

  it("the row component shows a failure as an alert and disables resume while busy", async () => {
    const w = mount(OgcUploadRow, { props: { row: row({ state: "paused", resumable: true }), busy: true },
      global: { provide: { [shellKey as symbol]: { platform: "linux", brand: "fonmarra", brandName: "F", appearance: "light" } } },
    });
    expect(w.find("button").text()).toBe("Resume");
    expect(w.find("button").attributes("disabled")).toBeDefined();
    await w.setProps({ row: row({ state: "failed", error: { kind: "client", reason: "signature" } }), busy: false });
    expect(w.find("[role=alert]").text()).toBe("The upload link was refused. Try again.");
    await w.find("button").trigger("click");
    expect(w.emitted("dismiss")).toHaveLength(1);
  });
});
