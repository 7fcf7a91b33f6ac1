import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  codeCheckFailureText, nothingToPayText, normaliseCode, payBlocker, previewCode, readPreview, readStart, startBody, startFailure,
  NEEDS_UNDERSTANDING, blockerLine,
} from "../src/screens/checkout/checkout";
import { installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";

const all = { terms: true, refunds: true, guardian: true };
const preview = (over: Record<string, unknown> = {}) =>
  readPreview({
    discount: { _id: "d1", discountCode: "SAVE", teacherCode: false, discountAmount: 30 },
    currency: "EUR",
    lines: [{ paymentId: "p1", amountCents: 2500, discountCents: 2500, netCents: 0, waivedCents: 0 }],
    ...over,
  });
const excess = () => preview({ target: { paymentId: "p1" }, excessCents: 500 });
const server = (status: number, more: Record<string, unknown> = {}) => ({ kind: "server", message: "x", retryable: false, status, ...more });

describe("what blocks paying", () => {
  it.each([
    [{ consents: { ...all, refunds: false } }, "consents", "Tick all three boxes to continue."],
    [{ applying: true }, "applying", null],
    [{ typed: "  save " }, "unapplied", "Press Apply to use this code, or clear the field to pay without it."],
    [{ typed: "SAVE", preview: excess() }, "understand", NEEDS_UNDERSTANDING],
    [{ typed: "SAVE", preview: excess(), understood: true }, null, null],
    [{ typed: "   " }, null, null],
  ])("%o blocks with %s", (over, blocker, line) => {
    const b = payBlocker({ consents: all, applying: false, typed: "", preview: null, understood: false, ...over });
    expect(b).toBe(blocker);
    expect(blockerLine(b)).toBe(line);
  });
});

describe("the code", () => {
  let shell: FakeShell;
  beforeEach(() => (shell = installFakeShell()));
  afterEach(() => removeFakeShell());

  it("is sent trimmed and in capitals with the payment id", async () => {
    shell.handle("api", () => ({ lines: [] }));
    expect(normaliseCode("  save10 ")).toBe("SAVE10");
    await previewCode(" save10 ", "p1");
    expect(shell.callsOf("api")[0].args).toMatchObject({
      target: "tenant", method: "GET", path: "/api/payment/discounts/preview", query: { code: "SAVE10", paymentIds: "p1" },
    });
  });

  it.each([
    [server(409, { code: "LOYALTY_CODE_IN_USE", serverMessage: "The server answered 409." }), "This code is in an open checkout, please try again later"],
    [server(409, { code: "LOYALTY_CODE_IN_USE", serverMessage: " Held by another checkout " }), "Held by another checkout"],
    [{ kind: "offline", message: "x", retryable: true }, "You are offline."],
    [server(404, { serverMessage: "No such code" }), "No such code"],
    [server(400), "The code could not be checked. Try again in a moment."],
    [server(502, { serverMessage: "gateway" }), "The code could not be checked. Try again in a moment."],
  ])("a check failing with %o says %j", (failure, text) => expect(codeCheckFailureText(failure)).toBe(text));
});

describe("starting the payment", () => {
  it("carries the accepted excess only when it was ticked", () => {
    expect(startBody("p1", null, false)).toEqual({ paymentIds: ["p1"], appliedDiscount: null, isGf: false, errorCallback: "/velthra/payment-failed" });
    expect(startBody("p1", excess(), false)).not.toHaveProperty("acceptCodeExcess");
    expect(startBody("p1", excess(), true)).toMatchObject({ appliedDiscount: "d1", acceptCodeExcess: { paymentId: "p1", excessCents: 500 } });
  });

  it.each([
    [{ noPayment: true, alreadyPaid: true }, { kind: "nothing", alreadyPaid: true }],
    [{ url: "https://pay.example/s" }, { kind: "open", url: "https://pay.example/s" }],
    [{ sessionId: "cs_1" }, { kind: "blocked" }],
    [{ url: "  " }, { kind: "blocked" }],
    [null, { kind: "blocked" }],
  ])("the answer %o reads %o", (answer, start) => expect(readStart(answer)).toEqual(start));

  it.each([
    [true, true, "This exam is already paid, so your code was not used."],
    [true, false, "This exam is already covered."],
    [false, true, "Your code covers this exam. Your exams will show it as paid once the olympiad has confirmed it."],
  ])("nothing to pay (already paid %s, code %s)", (paid, withCode, text) =>
    expect(nothingToPayText(paid, withCode ? preview() : null, "p1")).toBe(text),
  );

  it.each([
    [server(409, { code: "LOYALTY_CODE_NOT_ACTIVE" }), true, "This code was already used or cancelled", true],
    [server(422, { serverMessage: "Code expired" }), true, "Code expired", true],
    [server(403, { serverMessage: "Forbidden" }), true, "Nothing has been charged. This is a network problem, not a card problem.", false],
    [server(503), true, "The payment could not be started. Try again in a moment.", false],
    [server(503), false, "Nothing has been charged. This is a network problem, not a card problem.", false],
    [{ kind: "offline", message: "x", retryable: true }, true, "Nothing has been charged. This is a network problem, not a card problem.", false],
  ])("a start failing with %o (code %s) says %j", (failure, codeUsed, first, backToCode) => {
    const told = startFailure(failure, codeUsed);
    expect(told.lines[0]).toBe(first);
    expect(told.lines.join(" ")).toContain("Nothing has been charged");
    expect(told.codeMessage !== null).toBe(backToCode);
  });
});
