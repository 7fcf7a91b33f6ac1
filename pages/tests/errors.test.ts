import { describe, expect, it } from "vitest";
import {
  codedErrorText, errorText, examAccessText, formatBytes, gradeText, ogcAwareErrorText, ogcCode,
  ogcErrorText, removeExamErrorText,
} from "../src/errors/errorText";
import { fillText, textTable } from "../src/errors/textTable";

const rec = (fields: Record<string, unknown>) => ({ kind: "server", message: "msg", retryable: false, ...fields });

describe("errorText", () => {
  it.each([
    ["a thrown string", "boom", "Something went wrong."],
    ["null", null, "Something went wrong."],
    ["an object without retryable", { kind: "server", message: "x" }, "Something went wrong."],
    ["a client record from a core sentence", { kind: "client", message: "No olympiad is open.", retryable: false }, "No olympiad is open."],
    ["offline", rec({ kind: "offline", serverMessage: "ignored" }), "You are offline."],
    ["a time-out reads the core's sentence, not offline", rec({ kind: "timeout", message: "The service took too long to answer. Try again in a moment." }), "The service took too long to answer. Try again in a moment."],
    ["an unreached server reads the core's sentence", rec({ kind: "unreachable", message: "The service could not be reached. Try again in a moment." }), "The service could not be reached. Try again in a moment."],
    ["too-large", rec({ kind: "too-large", message: "The service's answer was too large to read." }), "The service's answer was too large to read."],
    ["no-olympiad", rec({ kind: "no-olympiad" }), "Choose an olympiad first."],
    ["no-session uses the core's words", rec({ kind: "no-session", message: "Sign in again." }), "Sign in again."],
    ["storage", rec({ kind: "storage" }), "This computer would not let Corvantis save your sign-in. You can keep going, but you may have to sign in again next time."],
    ["not-json", rec({ kind: "not-json" }), "Something answered, but not with what we expected. Try again in a moment."],
    ["server message preferred", rec({ serverMessage: "Exam closed" }), "Exam closed"],
    ["message without server message", rec({}), "msg"],
    ["a Grand Final code falls through to the server message", rec({ code: "GF_NOT_ELIGIBLE", serverMessage: "Not eligible" }), "Not eligible"],
    ["a coded code", rec({ code: "GF_REPORT_LIMIT", serverMessage: "x" }), "You have sent a lot of reports today. Try again tomorrow."],
    ["an unlisted coded code", rec({ code: "AI_SOMETHING_NEW" }), "That request wasn’t accepted. Please update the app or try again."],
    ["an unlisted OGC code", rec({ code: "OGC_SOMETHING_NEW" }), "That request wasn't accepted. Please update the app or try again."],
    ["OGC_ and one letter is no OGC code", rec({ code: "OGC_X", serverMessage: "own" }), "own"],
    ["an OGC code with details", rec({ code: "OGC_FILE_TOO_LARGE", details: { size: 5_242_880, maxFileBytes: 1_048_576 } }), "This file is 5 MB; this step allows up to 1 MB."],
    ["an exam access code", rec({ code: "EXAM_QUESTIONS_NOT_READY" }), "The questions for this exam are not available yet."],
    ["an offline kind is beaten by a code", rec({ kind: "offline", code: "PROMO_AGE" }), textTable["push.news.age"]],
  ])("%s", (_, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe("ogcErrorText", () => {
  it.each([
    ["OGC_WINDOW_CLOSED", {}, "The challenge has closed. Nothing more can be uploaded or submitted."],
    ["OGC_WINDOW_CLOSED", { details: { windowEnd: "not a date" } }, "The challenge has closed. Nothing more can be uploaded or submitted."],
    ["OGC_FILE_LIMIT", { consent: true, details: { cap: 3 } }, "You have reached the upload limit for your signed form. Ask the organisers to upload it for you."],
    ["OGC_FILE_LIMIT", { consent: true }, "Your signed form is already uploaded. Replace it instead."],
    ["OGC_FILE_LIMIT", {}, "This step already has as many files as it allows. Delete or replace one first."],
    ["OGC_FILE_TOO_LARGE", { consent: true, details: { size: 2_621_440, maxFileBytes: 1024 } }, "This file is 2.5 MB; a signed form can be up to 1 KB."],
    ["OGC_FILE_TOO_LARGE", { details: { size: "5", maxFileBytes: 1 } }, "This file is larger than this step allows."],
    ["OGC_FILE_TOO_LARGE", { consent: true }, "This file is larger than a signed form can be."],
    ["OGC_FILE_TYPE_NOT_ALLOWED", { allowedLabels: ["PDF", " ", "JPEG"] }, "This step accepts PDF, JPEG."],
    ["OGC_FILE_TYPE_NOT_ALLOWED", { consent: true, allowedLabels: ["PDF"] }, "Upload the signed form as PDF."],
    ["OGC_FILE_TYPE_NOT_ALLOWED", { consent: true, allowedLabels: [""] }, "This type of file can't be used for the signed form."],
    ["OGC_FILE_CONTENT_MISMATCH", { extension: ".pdf", details: { typeKey: "png" } }, "This file's contents don't match its type (.pdf). Export it again and retry."],
    ["OGC_FILE_CONTENT_MISMATCH", { details: { typeKey: "png" } }, "This file's contents don't match its type (.png). Export it again and retry."],
    ["OGC_FILE_CONTENT_MISMATCH", {}, "This file's contents don't match its type. Export it again and retry."],
    ["OGC_STORAGE_ERROR", { read: true }, "Group challenges are temporarily unavailable."],
    ["OGC_INTERNAL", {}, "Uploads are temporarily unavailable. Try again in a few minutes."],
    ["OGC_RULES_REQUIRED", {}, "That request wasn't accepted. Please update the app or try again."],
    ["OGC_CONSENT_MISSING", {}, "Every team member must upload a signed parental consent form before the final submission."],
  ])("%s %j", (code, options, text) => {
    expect(ogcErrorText(code, options)).toBe(text);
  });

  it("names the closing date from the details before the option", () => {
    const text = ogcErrorText("OGC_WINDOW_CLOSED", { details: { windowEnd: "2026-03-05T12:00:00Z" }, windowEnd: "2020-01-01T00:00:00Z" });
    expect(text).toMatch(/^The challenge closed on .*2026.*\. Nothing more can be uploaded or submitted\.$/);
    expect(text).toContain("March");
  });
});

describe("ogcCode and ogcAwareErrorText", () => {
  it.each([
    [rec({ code: "OGC_STEP_EMPTY" }), "OGC_STEP_EMPTY"],
    [rec({ status: 404 }), "OGC_DISABLED"],
    [rec({ kind: "not-json", status: 404 }), "OGC_DISABLED"],
    [rec({ kind: "offline", status: 404 }), null],
    [rec({ status: 500 }), null],
    ["text", null],
  ])("%j → %s", (failure, code) => {
    expect(ogcCode(failure)).toBe(code);
  });

  it("a bare 404 reads as unavailable on the group-challenge screens only", () => {
    const failure = rec({ status: 404, serverMessage: "Not Found" });
    expect(ogcAwareErrorText(failure)).toBe("Group challenges aren't available right now.");
    expect(errorText(failure)).toBe("Not Found");
    expect(ogcAwareErrorText(rec({ kind: "offline" }))).toBe("You are offline.");
  });
});

describe("the narrower texts", () => {
  it.each([
    ["AI_CONSENT_VERSION", "Before you start, read how this arena uses AI."],
    ["APP_UPDATE_REQUIRED", "Update the Corvantis app to use AI arenas."],
    ["GF_REPORT_TARGET", "This reply can’t be reported."],
  ])("codedErrorText %s", (code, text) => expect(codedErrorText(code)).toBe(text));

  it.each([
    ["EXAM_QUESTIONS_NOT_READY", { reason: "graduated" }, "The questions for this exam are not available yet."],
    ["EXAM_GRADE_NOT_ELIGIBLE", { reason: " graduated " }, "This exam is for school students. Your profile says you have graduated."],
    ["EXAM_GRADE_NOT_ELIGIBLE", { grade: " 7 " }, "This exam is not available for 7. If your grade is wrong, please update it in your profile or contact us."],
    ["EXAM_GRADE_NOT_ELIGIBLE", {}, "This exam is not available for your grade. If your grade is wrong, please update it in your profile or contact us."],
  ])("examAccessText %s %j", (code, details, text) => expect(examAccessText(code, details)).toBe(text));

  it.each([
    [" Graduated", "grades 5–8", "This exam is for school students. Your profile says you have graduated."],
    ["9", "grades 5–8", "This exam is for grades 5–8 and cannot be taken in 9. If your grade is wrong, please contact us."],
    ["  ", " ", "This exam is not available for your grade. If your grade is wrong, please update it in your profile or contact us."],
  ])("gradeText %j %j", (grade, grades, text) => expect(gradeText(grade, grades)).toBe(text));

  it.each([
    [rec({ code: "EXAM_REMOVE_STARTED", serverMessage: " Already started " }), "Already started"],
    [rec({ code: "EXAM_REMOVE_CLOSED", serverMessage: "The server answered 409." }), "This exam can no longer be removed."],
    [rec({ code: "EXAM_REMOVE_TEAM", serverMessage: "  " }), "This exam can no longer be removed."],
    [rec({ kind: "offline" }), "You are offline."],
  ])("removeExamErrorText %j", (failure, text) => expect(removeExamErrorText(failure)).toBe(text));

  it.each([
    [-1, "—"], [Number.NaN, "—"], ["12", "—"], [0, "0 bytes"], [1023.4, "1023 bytes"], [1536, "2 KB"],
    [2 * 1_048_576, "2 MB"], [2.5 * 1_048_576, "2.5 MB"], [1_073_741_824, "1 GB"], [1.25 * 1_073_741_824, "1.3 GB"],
  ])("formatBytes %j", (n, text) => expect(formatBytes(n)).toBe(text));

  it("fillText fills known placeholders and leaves missing ones", () => {
    expect(fillText("ogc.report.member.action")).toBe("Report {name}");
    expect(fillText("ogc.report.member.hides", { name: "Ana" })).toBe(
      "After you report Ana, their files are hidden for you. You stay in the same group.",
    );
    expect(Object.keys(textTable)).toHaveLength(78);
  });
});
