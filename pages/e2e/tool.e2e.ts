import { describe, expect, it } from "vitest";
import { servedBrowser, stage } from "./harness";

const env = servedBrowser();

describe("the provider status page", () => {
  it.each([
    ["?event=finished", "Handed in", "This window is closing. Corvantis is behind it with the rest of your exam.", { detail: false }],
    ["", "Nothing to show here", "Close this window to go back to Corvantis.", { detail: false }],
    ["?event=odd", "Nothing to show here", "Close this window to go back to Corvantis.", { detail: false }],
    ["?event=blocked", "This did not open", "The site your olympiad sent you to has not answered. That is on their side, not on this computer, and trying again from here would send you to the same place.", { detail: true, code: null, contact: null }],
    ["?event=blocked&code=%20%20&contact=%20Fonmarra%20team%20", "This did not open", null, { detail: true, code: null, contact: "Fonmarra team" }],
    ["?event=blocked&code=AB-12", "This did not open", null, { detail: true, code: "AB-12", contact: null }],
  ])("%s", async (query, head, lead, want: { detail: boolean; code?: string | null; contact?: string | null }) => {
    const s = await stage(env.browser, null);
    await s.page.goto(`${env.served.origin}/tool.html${query}`);
    const seen = await s.page.evaluate(() => {
      const el = (id: string) => document.getElementById(id)!;
      return {
        head: el("head").textContent,
        lead: el("lead").textContent,
        detail: !el("detail").hidden,
        code: el("coderow").hidden ? null : el("code").textContent,
        contact: el("contactrow").hidden ? null : el("contact").textContent,
        title: document.title,
      };
    });
    expect(seen.head).toBe(head);
    if (lead !== null) expect(seen.lead).toBe(lead);
    expect(seen.detail).toBe(want.detail);
    if (want.detail) {
      expect(seen.code).toBe(want.code);
      expect(seen.contact).toBe(want.contact);
    }
    expect(seen.title).toBe("Corvantis");
    expect(await s.violations()).toEqual([]);
    expect(s.refusals).toEqual([]);
    await s.close();
  });
});
