// The agreement sheet's recovery from the service's refusals and its signed copy, and the arena's agreement that is
// answered after another student signed in.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { flushPromises, mount } from "@vue/test-utils";
import GfContractSheet from "../../src/screens/gf/GfContractSheet.vue";
import GfArena from "../../src/screens/gf/GfArena.vue";
import { shellKey } from "../../src/looks/shellContext";
import { resetSession, sessionState } from "../../src/session/store";
import { sessionStatus, installFakeShell, removeFakeShell, type FakeShell } from "../../src/shell/fake";

let shell: FakeShell;
let routes: Record<string, (a: Record<string, any>) => unknown>;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetSession();
  sessionState.view = { signedIn: true, svoUserId: "u1" };
  routes = {};
  shell = installFakeShell({
    handlers: {
      api: (a: Record<string, any>) => {
        const r = routes[`${a.method} ${a.path}`];
        if (!r) throw { kind: "http", message: `no route ${a.path}`, retryable: false };
        return r(a);
      },
      gf_contract_pdf: () => new Uint8Array([37, 80, 68, 70]),
    },
  });
});
afterEach(() => removeFakeShell());

const provide = { [shellKey as symbol]: { platform: "linux", brand: "svo", brandName: "S", appearance: "light" } };
const Pages = defineComponent({ name: "GfPdfPages", emits: ["reached-end", "failed"], render: () => h("div", { class: "pdf-stub" }) });
const Pad = defineComponent({ name: "SignaturePad", emits: ["update:png"], render: () => h("div", { class: "pad-stub" }), methods: { clear() {} } });
const fail = (code: string) => () => {
  throw { kind: "http", message: `refused ${code}`, retryable: false, code };
};
const button = (w: ReturnType<typeof mount>, text: string) => w.findAll("button").find((b) => b.text() === text)!;

describe("the agreement sheet", () => {
  const S = "/api/gf/s1/contract";
  beforeEach(() => {
    routes[`GET ${S}/current`] = () => ({ canSign: true, signerRole: "self", template: { _id: "t1", sha256: "h1" }, prefill: { accountEmail: "a@x.test" } });
    routes[`POST ${S}/start`] = () => ({ signatureId: "sig1", expiresInSeconds: 60 });
  });

  async function toSignature() {
    const w = mount(GfContractSheet, {
      props: { open: true, seasonId: "s1", participantId: "p1", visaFirstText: "Visa first." },
      global: { provide, stubs: { GfPdfPages: Pages, SignaturePad: Pad } },
      attachTo: document.body,
    });
    await flushPromises();
    w.findComponent(Pages).vm.$emit("reached-end");
    await flushPromises();
    await button(w, "Continue").trigger("click");
    await w.find("#gfc-name").setValue("Ana Lee");
    await w.find("#gfc-place").setValue("Porto, Portugal");
    await button(w, "Continue").trigger("click");
    w.findComponent(Pad).vm.$emit("update:png", "data:image/png;base64,AAAA");
    await flushPromises();
    return w;
  }

  async function toCode() {
    const w = await toSignature();
    await button(w, "Send the code").trigger("click");
    await flushPromises();
    expect(w.text()).toContain("It is valid for 1 minute.");
    return w;
  }

  it("a stale template goes back to the first step with the agreement loaded again and the sentence kept", async () => {
    routes[`POST ${S}/sig1/sign`] = fail("GF_CONTRACT_TEMPLATE_STALE");
    const w = await toCode();
    await w.find("#gfc-code").setValue("123 456");
    await button(w, "Sign").trigger("click");
    await flushPromises();
    expect(w.find(".gf-steps .on").text()).toBe("1. Read");
    expect(w.text()).toContain("refused GF_CONTRACT_TEMPLATE_STALE");
    expect(shell.callsOf("api").filter((c) => c.args.path === `${S}/current`)).toHaveLength(2);
    expect(shell.callsOf("gf_contract_pdf")).toHaveLength(2);
    w.unmount();
  });

  it.each([
    ["GF_CONTRACT_CODE_EXPIRED", "4. Code"],
    ["GF_CONTRACT_CODE_LIMIT", "3. Signature"],
    ["GF_CONTRACT_PLACE_REQUIRED", "2. Details"],
  ])("a sign refused with %s lands on %s", async (code, step) => {
    routes[`POST ${S}/sig1/sign`] = fail(code);
    const w = await toCode();
    await w.find("#gfc-code").setValue("123456");
    await button(w, "Sign").trigger("click");
    await flushPromises();
    expect(w.find(".gf-steps .on").text()).toBe(step);
    w.unmount();
  });

  it("a signed copy that did not open says so only until a later try opens it", async () => {
    const NOT_OPENED = "We could not open the signed copy. Please try again.";
    routes[`POST ${S}/sig1/sign`] = () => ({ signatureId: "sig1", mailed: true });
    const w = await toCode();
    await w.find("#gfc-code").setValue("123456");
    await button(w, "Sign").trigger("click");
    await flushPromises();
    shell.fail("open_document_viewer", { kind: "client", message: "We could not open that document.", retryable: false });
    await button(w, "Download the signed copy").trigger("click");
    await flushPromises();
    expect(w.find("p.msg.bad").text()).toBe(NOT_OPENED);
    shell.handle("open_document_viewer", () => null);
    await button(w, "Download the signed copy").trigger("click");
    await flushPromises();
    expect(shell.callsOf("open_document_viewer")).toHaveLength(2);
    expect(w.find("p.msg.bad").exists()).toBe(false);
    w.unmount();
  });

  it("an agreement already signed closes the sheet and has the season read again", async () => {
    routes[`POST ${S}/start`] = fail("GF_CONTRACT_ALREADY_SIGNED");
    const w = await toSignature();
    await button(w, "Send the code").trigger("click");
    await flushPromises();
    expect(Object.keys(w.emitted())).toEqual(expect.arrayContaining(["signed", "close"]));
    w.unmount();
  });
});

describe("the arena", () => {
  const A = "/api/gf/s1/challenge-arena";

  async function liveArena(turn: (a: Record<string, any>) => unknown) {
    const end = new Date(Date.now() + 600_000).toISOString();
    routes[`GET ${A}/a1/info`] = () => ({ arena: { _id: "a1", title: "Vault" }, status: "started", canStart: false, conversation: [],
      aiConsent: { version: "v1", accepted: true }, serverNow: new Date().toISOString(), effectiveEnd: end });
    routes[`GET ${A}/mine`] = () => ({ arenas: [] });
    routes["GET /api/gf/s1/exam-access/me"] = () => ({ v2: true, locked: {} });
    routes[`POST ${A}/a1/turn`] = turn;
    const w = mount(GfArena, { props: { seasonId: "s1", arenaId: "a1" }, global: { provide }, attachTo: document.body });
    await flushPromises();
    const composer = w.find("textarea");
    await composer.setValue("open sesame");
    await composer.trigger("keydown", { key: "Enter", ctrlKey: true });
    await flushPromises();
    return w;
  }
  const turns = (w: ReturnType<typeof mount>) => w.findAll(".arena-turns li").map((li) => li.text());

  it.each([
    ["time ran out before the message arrived", () => ({ expired: true })],
    ["the turn failed", () => { throw { kind: "http", message: "The service is busy.", retryable: true }; }],
  ])("when %s, the message goes back into the composer and out of the conversation", async (_name, turn) => {
    const w = await liveArena(turn);
    expect((w.find("textarea").element as HTMLTextAreaElement).value).toBe("open sesame");
    expect(turns(w).join("|")).not.toContain("open sesame");
    w.unmount();
  });

  it("time running out with the message in flight leaves only the final answer", async () => {
    const w = await liveArena(() => ({ expired: true }));
    expect(w.find(".arena-clock b").text()).toBe("00:00");
    expect(w.find("textarea").attributes("disabled")).toBeDefined();
    expect(w.text()).toContain("Your time ran out before that reached Argus, so it was not sent. You can still send one final answer.");
    expect(button(w, "Submit my final answer").attributes("disabled")).toBeUndefined();
    w.unmount();
  });

  it("a reply takes its place after the student's message, which keeps the id the service gave it", async () => {
    const w = await liveArena(() => ({ userMessageId: "m1", reply: { _id: "0123456789abcdef01234567", agentResponse: "Not quite." } }));
    expect(turns(w)).toEqual([expect.stringContaining("open sesame"), expect.stringContaining("Not quite.")]);
    expect(w.findAll(".arena-report-btn")).toHaveLength(1);
    w.unmount();
  });
  it("does not start when another student signed in while the agreement was being sent", async () => {
    routes[`GET ${A}/a1/info`] = () => ({ arena: { _id: "a1", title: "Vault" }, status: "assigned", canStart: true, aiConsent: { version: "v1" } });
    routes[`GET ${A}/mine`] = () => ({ arenas: [] });
    routes["GET /api/gf/s1/exam-access/me"] = () => ({ v2: true, locked: {} });
    routes[`POST ${A}/ai-consent`] = () => ({ aiConsent: { version: "v1", accepted: true } });
    routes[`POST ${A}/a1/start`] = () => ({ status: "started" });
    let who = "u1";
    shell.handle("session", () => sessionStatus({ signedIn: true, svoUserId: who }));
    shell.hold("api");
    const w = mount(GfArena, { props: { seasonId: "s1", arenaId: "a1" }, global: { provide }, attachTo: document.body });
    shell.release("api");
    await flushPromises();
    await button(w, "Start the challenge").trigger("click");
    await flushPromises();
    shell.hold("api");
    const agree = document.querySelectorAll<HTMLButtonElement>("button");
    [...agree].find((b) => b.textContent?.trim() === "I agree")!.click();
    await flushPromises();
    who = "u2";
    shell.release("api");
    await flushPromises();
    expect(shell.callsOf("api").filter((c) => c.args.path === `${A}/a1/start`)).toEqual([]);
    expect(shell.reports.map((r) => r.message)).toContain("the session changed hands while the agreement was being sent; nothing continued");
    w.unmount();
  });
});
