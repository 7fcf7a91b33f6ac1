import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createCardPayment, payTexts, type CardPayment } from "../../src/screens/gf/cardPayment";
import type { PaymentState } from "../../src/screens/gf/grandfinal";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../src/shell/fake";

const payable: PaymentState = {
  status: "payableNow", payableIds: ["p1"], payableAmount: 100, waitingOn: [], needsVisaDate: false, blockedReason: null, heldOnVisa: false,
};
const intent = {
  clientSecret: "cs_1", publishableKey: "pk_1", txid: "tx1", amount: 103.4, currency: "eur",
  baseAmount: 100, transactionFee: 3, transactionFeeRate: 3,
};
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("card payment of a place", () => {
  let shell: FakeShell;
  let reloads: number;
  let payment: CardPayment;
  let opened: Record<string, unknown>[];

  function apiAnswer(answer: unknown | (() => unknown)) {
    shell.handle("api", (args: Record<string, unknown>) => {
      expect(args).toMatchObject({ target: "gf", method: "POST", path: "/api/payment/stripe/payment-intent", query: { seasonId: "s1" } });
      expect(args.body).toEqual({ paymentIds: ["p1"], appliedDiscount: null, isGf: true });
      return typeof answer === "function" ? (answer as () => unknown)() : answer;
    });
  }

  beforeEach(async () => {
    shell = installFakeShell();
    reloads = 0;
    opened = [];
    shell.handle("open_checkout_gf_window", (args: Record<string, unknown>) => {
      opened.push(args);
      return null;
    });
    payment = createCardPayment({ seasonId: "s1", currency: () => "EUR", reload: async () => { reloads += 1; } });
    await payment.attach();
    payment.state.consent = true;
  });
  afterEach(() => {
    payment.detach();
    removeFakeShell();
  });

  it("needs the guardian's tick and no pending visa date", async () => {
    payment.state.consent = false;
    await payment.pay(payable);
    expect(payment.state.phase).toBe("idle");
    payment.state.consent = true;
    await payment.pay({ ...payable, needsVisaDate: true });
    expect(payment.state.phase).toBe("idle");
  });

  it("opens the window with a rounded amount and follows it to a settled payment", async () => {
    apiAnswer(intent);
    await payment.pay(payable);
    expect(opened).toEqual([{ clientSecret: "cs_1", publishableKey: "pk_1", seasonId: "s1", txid: "tx1", amount: 103, currency: "eur" }]);
    expect(payment.state.phase).toBe("presenting");
    expect(payment.feeLines().map((l) => l.label)).toEqual(["Fees due now", "Transaction fee (3%)", "Total"]);
    await payment.pay(payable); // a second window is never opened
    expect(opened).toHaveLength(1);
    shell.emit("checkout-gf:settling", {});
    expect(payment.state.phase).toBe("settling");
    shell.emit("checkout-gf:closed", null); // closing after settling changes nothing
    expect(payment.state.phase).toBe("settling");
    shell.emit("checkout-gf:finished", { outcome: "settled", seasonId: "other" });
    expect(payment.state.phase).toBe("settling");
    shell.emit("checkout-gf:finished", { outcome: "settled" });
    expect(payment.state.phase).toBe("settled");
    await settle();
    expect(reloads).toBe(1);
    await payment.acknowledge();
    expect(payment.state.phase).toBe("idle");
  });

  it("a confirmation the webhook finishes re-reads before returning to idle", async () => {
    apiAnswer(intent);
    await payment.pay(payable);
    shell.emit("checkout-gf:finished", { outcome: "pendingWebhook", seasonId: "s1" });
    expect(payment.state.phase).toBe("pendingWebhook");
    await settle();
    await payment.acknowledge();
    expect(reloads).toBe(2);
    expect(payment.state.phase).toBe("idle");
  });

  it("closing the window before paying returns to idle and re-reads", async () => {
    apiAnswer(intent);
    await payment.pay(payable);
    shell.emit("checkout-gf:closed", null);
    await settle();
    expect(payment.state).toMatchObject({ phase: "idle", windowOpen: false, answer: null });
    expect(reloads).toBe(1);
  });

  it.each([
    ["no payment left", { noPayment: true }, "idle", null, 1],
    ["an answer without a key", { ...intent, publishableKey: "" }, "failed", payTexts.notPrepared, 0],
    ["an amount that is not a number", { ...intent, amount: "103" }, "failed", payTexts.notPrepared, 0],
  ])("%s", async (_, answer, phase, problem, reloaded) => {
    apiAnswer(answer);
    await payment.pay(payable);
    await settle();
    expect(payment.state.phase).toBe(phase);
    expect(payment.state.problem).toBe(problem);
    expect(opened).toHaveLength(0);
    expect(reloads).toBe(reloaded);
  });

  it("a registration answer from the service fails the payment and re-reads", async () => {
    shell.fail("api", { kind: "server", message: "Registration for this Grand Final has closed.", retryable: false, code: "GF_REGISTRATION_CLOSED" });
    await payment.pay(payable);
    await settle();
    expect(payment.state).toMatchObject({ phase: "failed", problem: "Registration for this Grand Final has closed." });
    expect(reloads).toBe(1);
  });

  it.each([
    ["A payment is being confirmed. Wait for it to finish.", "A payment is being confirmed. Wait for it to finish.", 1],
    ["The previous payment window is closing. Try again.", payTexts.notOpened, 0],
  ])("a window that does not open: %s", async (sentence, shown, reloaded) => {
    apiAnswer(intent);
    shell.fail("open_checkout_gf_window", { kind: "client", message: sentence, retryable: false });
    await payment.pay(payable);
    await settle();
    expect(payment.state).toMatchObject({ phase: "failed", problem: shown, windowOpen: false });
    expect(reloads).toBe(reloaded);
  });

  it("listeners that land after leaving the screen are removed", async () => {
    const late = createCardPayment({ seasonId: "s1", currency: () => "EUR", reload: async () => { reloads += 1; } });
    const attaching = late.attach();
    late.detach();
    await attaching;
    late.state.windowOpen = true;
    shell.emit("checkout-gf:settling", {});
    expect(late.state.phase).toBe("idle");
  });
});
