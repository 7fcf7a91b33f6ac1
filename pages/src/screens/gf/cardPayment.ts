// The card payment of a Grand Final place: asks the service for a payment intent, hands it to
// the payment window, and follows that window's events until the organisers' record is read
// again. The window-open flag is this screen's only guard against a second payment window.

import { reactive } from "vue";
import { call, listen, reportError } from "../../client/call";
import { isApiError } from "../../client/failure";
import type { Unlisten } from "../../shell/host";
import { createPaymentIntent, formatMoney, gfErrorText, type PaymentIntent, type PaymentState } from "./grandfinal";

export type PayPhase = "idle" | "preparing" | "presenting" | "settling" | "settled" | "pendingWebhook" | "failed";

/** Answers of the service after which the season is read again: the place has moved on. */
export const REGISTRATION_CODES: ReadonlySet<string> = new Set([
  "GF_NOT_ELIGIBLE",
  "GF_ALREADY_ELIGIBLE",
  "GF_ALREADY_WAITING",
  "GF_HAS_PARTICIPATION",
  "GF_REGISTRATION_CLOSED",
  "GF_SEASON_NOT_OPEN",
  "GF_VISA_DATE_REQUIRED",
  "GF_WAITING_LIST",
  "GF_GRADE_NOT_ELIGIBLE",
  "GF_TRACK_INACTIVE",
]);

export function isRegistrationCode(failure: unknown): boolean {
  return isApiError(failure) && typeof failure.code === "string" && REGISTRATION_CODES.has(failure.code);
}

export const payTexts = {
  consent: "My parent or guardian agrees to this payment.",
  tick: "Tick the box to continue.",
  visaDate: "Enter your visa appointment date to unlock the deposit payment.",
  fee: "A transaction fee is added on the next screen, and shown before you pay. The card form is Stripe's, in its own window.",
  preparing: "Preparing your payment…",
  presenting: "Finish in the payment window. Closing it before you press Pay charges nothing.",
  settling: "Payment sent. Checking it with the organisers…",
  settled: "Paid. The organisers have recorded your payment.",
  pendingWebhook:
    "Your payment was sent. If the card went through, the organisers' record updates within a few minutes — check here before paying again.",
  notPrepared: "The payment could not be prepared. Nothing has been charged.",
  notOpened: "The payment window did not open. Nothing has been charged.",
};

export interface CardPaymentOptions {
  seasonId: string;
  /** The season's currency, used when the intent names none. */
  currency: () => string;
  /** Reads the whole season record again. */
  reload: () => Promise<unknown>;
}

export interface FeeLine {
  label: string;
  amount: string;
}

export function createCardPayment(options: CardPaymentOptions) {
  const state = reactive({
    phase: "idle" as PayPhase,
    answer: null as PaymentIntent | null,
    problem: null as string | null,
    windowOpen: false,
    busy: false,
    consent: false,
  });
  let unlisteners: Unlisten[] = [];
  let attached = false;

  const reload = () => {
    void Promise.resolve()
      .then(options.reload)
      .catch((failure) => reportError("gf.season", failure));
  };

  function canPay(payment: PaymentState): boolean {
    return (
      payment.status === "payableNow" &&
      !payment.needsVisaDate &&
      state.consent &&
      (state.phase === "idle" || state.phase === "failed") &&
      !state.windowOpen
    );
  }

  async function pay(payment: PaymentState): Promise<void> {
    if (!canPay(payment)) return;
    state.phase = "preparing";
    state.problem = null;
    let intent: PaymentIntent;
    try {
      intent = await createPaymentIntent(options.seasonId, payment.payableIds);
    } catch (failure) {
      void reportError("gf.pay", failure);
      state.phase = "failed";
      state.problem = gfErrorText(failure);
      if (isRegistrationCode(failure)) reload();
      return;
    }
    if (intent?.noPayment === true) {
      state.phase = "idle";
      reload();
      return;
    }
    if (!intent?.clientSecret || !intent.publishableKey || !intent.txid || typeof intent.amount !== "number" || !Number.isFinite(intent.amount)) {
      void reportError("gf.pay", "payment-intent answered without a client secret, key, txid or amount");
      state.phase = "failed";
      state.problem = payTexts.notPrepared;
      return;
    }
    state.windowOpen = true;
    try {
      await call("open_checkout_gf_window", {
        clientSecret: intent.clientSecret,
        publishableKey: intent.publishableKey,
        seasonId: options.seasonId,
        txid: intent.txid,
        amount: Math.round(intent.amount),
        currency: intent.currency || options.currency(),
      });
    } catch (failure) {
      state.windowOpen = false;
      void reportError("gf.pay", failure);
      const sentence = gfErrorText(failure);
      state.phase = "failed";
      if (/being confirmed/i.test(sentence)) {
        state.problem = sentence;
        reload();
      } else {
        state.problem = payTexts.notOpened;
      }
      return;
    }
    state.answer = intent;
    state.phase = "presenting";
  }

  function onSettling(): void {
    if (state.windowOpen) state.phase = "settling";
  }

  function onFinished(payload: unknown): void {
    const p = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
    if (typeof p.seasonId === "string" && p.seasonId !== "" && p.seasonId !== options.seasonId) return;
    state.windowOpen = false;
    state.answer = null;
    state.phase = p.outcome === "settled" ? "settled" : "pendingWebhook";
    reload();
  }

  function onClosed(): void {
    if (state.phase !== "presenting") return;
    state.windowOpen = false;
    state.phase = "idle";
    state.answer = null;
    reload();
  }

  async function acknowledge(): Promise<void> {
    const phase = state.phase;
    if (state.busy || (phase !== "settled" && phase !== "pendingWebhook" && phase !== "failed")) return;
    if (phase === "pendingWebhook") {
      state.busy = true;
      try {
        await options.reload();
      } catch (failure) {
        void reportError("gf.season", failure);
      } finally {
        state.busy = false;
      }
    }
    if (state.phase !== phase) return;
    state.phase = "idle";
    state.answer = null;
    state.problem = null;
  }

  function feeLines(): FeeLine[] {
    const a = state.answer;
    if (!a) return [];
    const currency = a.currency || options.currency();
    const rate = typeof a.transactionFeeRate === "number" ? `Transaction fee (${a.transactionFeeRate}%)` : "Transaction fee";
    return [
      { label: "Fees due now", amount: formatMoney(a.baseAmount, currency) },
      { label: rate, amount: formatMoney(a.transactionFee, currency) },
      { label: "Total", amount: formatMoney(a.amount, currency) },
    ];
  }

  /** Registers the payment window's listeners; one that lands after detach() is removed at once. */
  async function attach(): Promise<void> {
    attached = true;
    const wanted: Array<[string, (payload: unknown) => void]> = [
      ["checkout-gf:settling", () => onSettling()],
      ["checkout-gf:closed", () => onClosed()],
      ["checkout-gf:finished", (payload) => onFinished(payload)],
    ];
    await Promise.all(
      wanted.map(async ([event, handler]) => {
        try {
          const off = await listen(event, (e) => handler(e.payload));
          if (attached) unlisteners.push(off);
          else off();
        } catch (failure) {
          void reportError("gf.events", failure);
        }
      }),
    );
  }

  function detach(): void {
    attached = false;
    for (const off of unlisteners) off();
    unlisteners = [];
  }

  return { state, canPay, pay, onSettling, onFinished, onClosed, acknowledge, feeLines, attach, detach };
}

export type CardPayment = ReturnType<typeof createCardPayment>;
