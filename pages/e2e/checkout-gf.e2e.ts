import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { servedBrowser, stage, type Stage } from "./harness";

const env = servedBrowser();
const standIn = readFileSync(resolve(__dirname, "stripe-stand-in.js"), "utf8");

interface Opened extends Stage {
  stripeLoads: () => number;
}

/** Opens the payment page with Stripe's script host answered by the stand-in (or refused). */
async function openPayment(
  query: string,
  plan: object | null = {},
  library: "stand-in" | "fails" | "empty" = "stand-in",
  colorScheme: "light" | "dark" = "light",
): Promise<Opened> {
  const s = await stage(env.browser, null, { colorScheme, init: `window.__stripePlan = ${JSON.stringify(plan)};` });
  let loads = 0;
  await s.context.route("https://js.stripe.com/**", (route) => {
    loads++;
    if (library === "fails") return route.abort("internetdisconnected");
    return route.fulfill({ contentType: "text/javascript", body: library === "empty" ? "/* nothing */" : standIn });
  });
  await s.page.goto(`${env.served.origin}/checkout-gf.html${query}`);
  return Object.assign(s, { stripeLoads: () => loads });
}

const paying = "?cs=pi_1_secret_2&pk=pk_test_1&season=s1&txid=tx%2F1&amount=1250&currency=EUR";
const label = (p: Page) => p.locator("#button-text").innerText();
const message = (p: Page) => p.locator("#message").innerText();
const seen = (p: Page) => p.evaluate(() => (window as any).__stripeSeen);

describe("the Grand Final payment page", () => {
  it("loads Stripe's form, pays and hands the status over by navigating", async () => {
    const s = await openPayment(paying, { ready: true, confirm: { paymentIntent: { status: "succeeded" } } });
    expect(await s.page.title()).toBe("Payment — Corvantis");
    await s.page.waitForFunction(() => !(document.getElementById("submit") as HTMLButtonElement).disabled);
    expect(await label(s.page)).toBe("Pay €12.50");
    const handed = await seen(s.page);
    expect(handed.keys).toEqual(["pk_test_1"]);
    expect(handed.elements).toEqual([{ clientSecret: "pi_1_secret_2", appearance: { theme: "stripe" } }]);
    expect(handed.created).toEqual([{ type: "payment", options: { layout: "tabs" } }]);
    expect(env.served.requests).toContain("/secure-context?value=true");
    await s.page.screenshot({ path: "e2e/.artifacts/checkout-gf.png" });

    await Promise.all([s.page.waitForURL(/done=/), s.page.click("#submit")]);
    const url = new URL(s.page.url());
    expect(url.pathname).toBe("/checkout-gf.html");
    expect(url.searchParams.get("done")).toBe("tx/1");
    expect(url.searchParams.get("status")).toBe("succeeded");
    await s.page.waitForFunction(() => document.getElementById("button-text")!.textContent === "Paid — finishing…");
    expect(await s.page.locator("#submit").isDisabled()).toBe(true);
    expect(await s.page.locator("#message").isHidden()).toBe(true);
    expect(await s.page.locator("#payment-element").isHidden()).toBe(true);
    expect(await s.page.locator("#fine").isHidden()).toBe(true);
    expect(await s.page.locator("#lead").innerText()).toBe("This window closes itself once the organisers answer.");
    expect(s.stripeLoads()).toBe(1); // the hand-over load fetches nothing
    expect(await s.violations()).toEqual([]);
    expect(s.refusals).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });

  it("a declined card leaves the form for another try", async () => {
    const s = await openPayment(paying, { confirm: { error: { type: "card_error", message: "Your card was declined." } } });
    await s.page.waitForFunction(() => !(document.getElementById("submit") as HTMLButtonElement).disabled);
    await s.page.click("#submit");
    await s.page.waitForFunction(() => document.getElementById("message")!.textContent !== "");
    expect(await message(s.page)).toBe("Your card was declined.");
    expect(await label(s.page)).toBe("Pay €12.50");
    expect(await s.page.locator("#submit").isDisabled()).toBe(false);
    expect(await s.page.locator("#spinner").isHidden()).toBe(true);
    expect((await seen(s.page)).confirms).toEqual([{ redirect: "if_required", hasElements: true }]);
    expect(s.page.url()).not.toContain("done=");
    await s.close();
  });

  it.each([
    ["a connection error", { confirm: { error: { type: "api_connection_error", message: "Network" } } }],
    ["a rejected confirmation", { confirm: "reject" }],
    ["an intent without a status", { confirm: { paymentIntent: {} } }],
  ])("%s hands over \"unknown\" and never offers the form again", async (_, plan) => {
    const s = await openPayment(paying, plan);
    await s.page.waitForFunction(() => !(document.getElementById("submit") as HTMLButtonElement).disabled);
    await Promise.all([s.page.waitForURL(/done=/), s.page.click("#submit")]);
    expect(new URL(s.page.url()).searchParams.get("status")).toBe("unknown");
    await s.page.waitForFunction(() => document.getElementById("button-text")!.textContent === "Checking…");
    expect(await message(s.page)).toBe(
      "The result of the payment is not known yet. Do not pay again — the app is checking with the organisers. This window closes by itself.",
    );
    expect(await s.page.locator("#submit").isDisabled()).toBe(true);
    await s.close();
  });

  it.each([
    ["without pk", "?cs=a&txid=t&amount=100", "This payment page was opened without a payment. Close it and start again from the Grand Final screen.", "Nothing to pay", "stand-in", 0],
    ["when the library cannot load", paying, "Stripe's payment form could not be loaded. Check the connection, close this window and try again from the Grand Final screen. Nothing has been charged.", "Unavailable", "fails", 1],
    ["when the library defines no Stripe", paying, "Stripe's payment form could not be loaded. Check the connection, close this window and try again from the Grand Final screen. Nothing has been charged.", "Unavailable", "empty", 1],
  ] as const)("%s it says why and offers nothing", async (_, query, sentence, button, library, loads) => {
    const s = await openPayment(query, {}, library);
    await s.page.waitForFunction((t) => document.getElementById("message")!.textContent === t, sentence);
    expect(await label(s.page)).toBe(button);
    expect(await s.page.locator("#submit").isDisabled()).toBe(true);
    expect(s.stripeLoads()).toBe(loads);
    await s.close();
  });

  it("a form that fails to load says so with Stripe's words", async () => {
    const s = await openPayment(paying, { loadError: "This payment has expired." });
    await s.page.waitForFunction(() => document.getElementById("button-text")!.textContent === "Unavailable");
    expect(await message(s.page)).toBe("This payment has expired. Nothing has been charged.");
    await s.close();
    const t = await openPayment(paying, { loadError: "" });
    await t.page.waitForFunction(() => document.getElementById("button-text")!.textContent === "Unavailable");
    expect(await message(t.page)).toBe("Stripe could not load the payment form. Nothing has been charged.");
    await t.close();
  });

  it.each([
    ["no amount", "", "Pay €0.00"],
    ["an amount that is no number", "&amount=abc", "Pay"],
    ["a malformed currency", "&amount=1250&currency=EURO", "Pay 12.50 EURO"],
  ])("labels the button for %s", async (_, extra, text) => {
    const s = await openPayment(`?cs=a&pk=b&txid=t${extra}`);
    await s.page.waitForFunction(() => !(document.getElementById("submit") as HTMLButtonElement).disabled);
    expect((await label(s.page)).trim()).toBe(text);
    await s.close();
  });

  it("a hand-over load without a status draws the unknown sheet and loads nothing", async () => {
    const probes = () => env.served.requests.filter((r) => r.startsWith("/secure-context")).length;
    const before = probes();
    const s = await openPayment("?done=tx1");
    await s.page.waitForFunction(() => document.getElementById("button-text")!.textContent === "Checking…");
    await s.page.waitForLoadState("load");
    expect(s.stripeLoads()).toBe(0);
    expect(probes()).toBe(before);
    await s.close();
  });

  it("swallows the env.browser's own keys and mouse buttons on both loads", async () => {
    for (const query of [paying, "?done=tx1&status=succeeded"]) {
      const s = await openPayment(query);
      const prevented = await s.page.evaluate(() => {
        const key = (init: KeyboardEventInit) => !document.dispatchEvent(new KeyboardEvent("keydown", { cancelable: true, bubbles: true, ...init }));
        const button = (b: number) => !document.dispatchEvent(new MouseEvent("mousedown", { cancelable: true, bubbles: true, button: b }));
        return {
          f5: key({ key: "F5" }),
          ctrlR: key({ key: "r", ctrlKey: true }),
          altLeft: key({ key: "ArrowLeft", altKey: true }),
          ctrlShiftI: key({ key: "I", ctrlKey: true, shiftKey: true }),
          ctrlPlus: key({ key: "+", ctrlKey: true }),
          ctrlA: key({ key: "a", ctrlKey: true }),
          plainA: key({ key: "a" }),
          back: button(3),
          forward: button(4),
          middle: button(1),
          left: button(0),
          wheel: !document.dispatchEvent(new WheelEvent("wheel", { cancelable: true, ctrlKey: true, deltaY: 10 })),
        };
      });
      expect(prevented).toEqual({
        f5: true, ctrlR: true, altLeft: true, ctrlShiftI: true, ctrlPlus: true, ctrlA: true, plainA: false,
        back: true, forward: true, middle: true, left: false, wheel: true,
      });
      await s.close();
    }
  });

  it("a dark system asks Stripe for its night theme", async () => {
    const s = await openPayment(paying, {}, "stand-in", "dark");
    await s.page.waitForFunction(() => !(document.getElementById("submit") as HTMLButtonElement).disabled);
    expect((await seen(s.page)).elements[0].appearance).toEqual({ theme: "night" });
    await s.close();
  });
});
