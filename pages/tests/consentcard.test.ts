import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import ParentalConsentCard from "../src/screens/desk/ParentalConsentCard.vue";
import { resetConsentStore } from "../src/screens/desk/cards";
import { shellKey } from "../src/looks/shellContext";
import { resetSession, sessionState } from "../src/session/store";
import { uploadTotals, recorderSnapshot, installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";

let shell: FakeShell;
let consent: Record<string, unknown>;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetConsentStore();
  resetSession();
  sessionState.view = { signedIn: true, svoUserId: "u1" };
  consent = { enabled: true, prompt: "card", state: "missing" };
  shell = installFakeShell({
    handlers: {
      exam_window_open: false,
      recording_state: recorderSnapshot(),
      recording_progress: uploadTotals(0, 0),
      api: (a: Record<string, any>) => {
        if (a.path.endsWith("/request")) {
          if (a.body.guardianEmail === "me@x.test") throw { kind: "server", retryable: false, code: "guardian_email_same_as_account", serverMessage: "That is your own address." };
          return { ...consent, state: "pending", guardianEmail: a.body.guardianEmail };
        }
        return consent;
      },
    },
  });
});
afterEach(() => removeFakeShell());

const draw = () =>
  mount(ParentalConsentCard, {
    props: { variant: "card" },
    global: { provide: { [shellKey as symbol]: { platform: "linux", brand: "fonmarra", brandName: "F", appearance: "light" } } },
    attachTo: document.body,
  });

describe("the consent card", () => {
  it("stays hidden while an exam window is open", async () => {
    shell.handle("exam_window_open", true);
    const w = draw();
    await flushPromises();
    expect(w.find(".consent-card").exists()).toBe(false);
    w.unmount();
  });

  it("checks the address, routes a field refusal under the field and sends a good one", async () => {
    const w = draw();
    await flushPromises();
    expect(w.find("h2").text()).toBe("Ask a parent or guardian to confirm your account");
    await w.find("#consent-email").setValue("nope");
    await w.find(".btn.primary").trigger("click");
    expect(w.text()).toContain("Enter a valid email address.");
    expect(shell.callsOf("api").filter((c) => c.args.method === "POST")).toEqual([]);

    await w.find("#consent-email").setValue("me@x.test");
    await w.find(".btn.primary").trigger("click");
    await flushPromises();
    expect(w.find(".field [role=alert]").text()).toBe("That is your own address.");
    expect(shell.reports.some((r) => r.scope === "consent.request")).toBe(true);

    await w.find("#consent-email").setValue(" mum@x.test ");
    await w.find(".btn.primary").trigger("click");
    await flushPromises();
    expect(w.find("h2").text()).toBe("Waiting for your parent or guardian");
    expect(w.text()).toContain("Link sent to mum@x.test.");
    w.unmount();
  });

  it("Not now hides it at once and tells the service", async () => {
    const w = draw();
    await flushPromises();
    const notNow = w.findAll("button").find((b) => b.text() === "Not now")!;
    await notNow.trigger("click");
    expect(w.find(".consent-card").exists()).toBe(false);
    await flushPromises();
    expect(shell.callsOf("api").some((c) => c.args.path.endsWith("/dismiss"))).toBe(true);
    w.unmount();
  });
});
