// Browser flows of paying for an exam: the consents, a code checked and shown before it is used,
// and the payment window's events moving the screen on.
import { describe, expect, it } from "vitest";
import { servedBrowser } from "./harness";
import { calls, clean } from "./bare";
import { deskOpener } from "./desk-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);

const portal = `
  Object.assign(window.__routes, {
    "GET /api/payment/discounts/preview": (a) => a.query.code === "BIG"
      ? { discount: { _id: "d2", discountCode: "BIG", discountAmount: 40 }, currency: "EUR",
          lines: [{ paymentId: "p1", amountCents: 2500, discountCents: 2500, netCents: 0, waivedCents: 0 }],
          target: { paymentId: "p1" }, excessCents: 1500 }
      : { discount: { _id: "d1", discountCode: a.query.code, teacherCode: true, discountAmount: 5 }, currency: "EUR",
          lines: [{ paymentId: "p1", amountCents: 2500, discountCents: 500, netCents: 2000, waivedCents: 0 }] },
    "POST /api/payment/stripe/init": () => ({ url: "https://pay.example/session/1", sessionId: "cs_1" }),
  });
  shell.handle("open_checkout_window", null);
`;

describe("paying for an exam", () => {
  it("asks the consents, previews a code typed loosely, and follows the payment window to checking", async () => {
    const s = await openDesk("#/checkout?payment=p1&application=a3", portal);
    const p = s.page;
    await p.waitForSelector("h1:text('Before you pay')");
    await p.getByRole("button", { name: "Pay now" }).click({ force: true });
    expect(await p.getByTestId("checkout-blocker").innerText()).toBe("Tick all three boxes to continue.");
    for (const k of ["terms", "refunds", "guardian"]) await p.locator(`[data-consent='${k}'] input`).check();
    await p.getByRole("link", { name: "Terms of use" }).click();
    expect((await calls(p, "open_external"))[0]).toEqual({ url: expect.stringMatching(/\/terms-of-use$/), source: "other" });

    await p.getByRole("button", { name: "Have a discount code?" }).click();
    await p.getByLabel("Have a discount code?").fill("  save5 ");
    expect(await p.getByTestId("checkout-blocker").innerText()).toBe("Press Apply to use this code, or clear the field to pay without it.");
    await p.getByRole("button", { name: "Apply" }).click();
    await p.waitForSelector("text=Teacher code");
    expect(await p.getByTestId("checkout-net").innerText()).toMatch(/20/);
    const asked = (await calls(p, "api")).filter((a: any) => a.path === "/api/payment/discounts/preview");
    expect(asked.map((a: any) => a.query)).toEqual([{ code: "SAVE5", paymentIds: "p1" }]);

    await p.getByRole("button", { name: "Pay now" }).click();
    await p.waitForSelector("h1:text('Finish in the payment window')");
    expect(await calls(p, "open_checkout_window")).toEqual([{ url: "https://pay.example/session/1" }]);
    const init = (await calls(p, "api")).find((a: any) => a.path === "/api/payment/stripe/init");
    expect(init.body).toEqual({ paymentIds: ["p1"], appliedDiscount: "d1", isGf: false, errorCallback: "/velthra/payment-failed" });
    await p.evaluate(() => (window as any).__fake.emit("checkout:closed"));
    await p.waitForSelector("h1:text('Checking your payment')");
    await p.getByRole("button", { name: "Back to my exams" }).click();
    await p.waitForFunction(() => location.hash === "#/exams");
    await clean(s);
  });

  it("holds a code worth more than the exam until the student understands, then sends the excess", async () => {
    const s = await openDesk("#/checkout?payment=p1", portal);
    const p = s.page;
    for (const k of ["terms", "refunds", "guardian"]) await p.locator(`[data-consent='${k}'] input`).check();
    await p.getByRole("button", { name: "Have a discount code?" }).click();
    await p.getByLabel("Have a discount code?").fill("big");
    await p.keyboard.press("Enter");
    await p.waitForSelector("text=will be lost if you continue.");
    await p.getByRole("button", { name: "Pay now" }).click({ force: true });
    expect(await p.getByTestId("checkout-blocker").innerText()).toBe("Tick \u201cI understand\u201d to continue with this code, or remove it.");
    expect(await calls(p, "open_checkout_window")).toEqual([]);
    await p.getByRole("switch", { name: "I understand", exact: true }).check();
    await p.getByRole("button", { name: "Pay now" }).click();
    await p.waitForSelector("h1:text('Finish in the payment window')");
    const init = (await calls(p, "api")).find((a: any) => a.path === "/api/payment/stripe/init");
    expect(init.body.acceptCodeExcess).toEqual({ paymentId: "p1", excessCents: 1500 });
    await p.evaluate(() => (window as any).__fake.emit("checkout:finished", { url: "x" }));
    await p.waitForSelector("h1:text('Checking your payment')");
    await clean(s);
  });

  it("without a payment id there is nothing to pay for", async () => {
    const s = await openDesk("#/checkout", portal);
    await s.page.waitForSelector("h1:text('There is nothing to pay for here')");
    await clean(s);
  });
});
