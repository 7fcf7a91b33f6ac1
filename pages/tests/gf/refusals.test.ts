// A section's refusal line stays only until a later change in that section goes through: the
// companions' "At most four…" after one is removed or someone's details are saved, the tickets'
// refused removal after a ticket is bought or removed, the visa's refused letter request after
// the visa choice is saved.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import GfCompanions from "../../src/screens/gf/GfCompanions.vue";
import GfTickets from "../../src/screens/gf/GfTickets.vue";
import GfVisa from "../../src/screens/gf/GfVisa.vue";
import { shellKey } from "../../src/looks/shellContext";
import { resetSession, sessionState } from "../../src/session/store";
import { installFakeShell, removeFakeShell } from "../../src/shell/fake";

let routes: Record<string, (a: Record<string, any>) => unknown>;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetSession();
  sessionState.view = { signedIn: true, svoUserId: "u1" };
  routes = {};
  installFakeShell({
    handlers: {
      api: (a: Record<string, any>) => {
        const r = routes[`${a.method} ${a.path}`];
        if (!r) throw { kind: "http", message: `no route ${a.path}`, retryable: false };
        return r(a);
      },
    },
  });
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = "";
});

const provide = { [shellKey as symbol]: { platform: "linux", brand: "svo", brandName: "S", appearance: "light" } };
// A service's refusal as the core writes it: a 4xx answer with the service's own sentence.
const refuse = (message: string) => () => {
  throw { kind: "server", status: 400, message, serverMessage: message, retryable: false };
};
const B = "/api/gf/s1/participant/g1";
const alerts = (w: ReturnType<typeof mount>) => w.findAll("section > p.msg.bad").map((p) => p.text());
// The dialogs are drawn on the document's body.
const confirm = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>(".dlg-confirm")].find((b) => b.textContent?.trim() === text)!.click();

describe("travelling companions", () => {
  const person = (n: number) => ({
    _id: `c${n}`, status: "accepted", user: { title: "Mother", firstName: `Kin${n}`, lastName: "Lee", email: `kin${n}@x.test`, phone: "+44 20 7946 0000" },
  });
  const participation = (n: number) => ({
    _id: "p1", status: "accepted", capabilities: { addParent: true, deleteParent: true },
    linkedParticipants: Array.from({ length: n }, (_, i) => person(i + 1)),
  });

  const TOO_MANY = "At most four people can travel with you.";

  // Four on the booking and a fifth refused; `after` is the booking the season reads next.
  async function refusedFifth(after: () => Record<string, unknown>) {
    routes[`POST ${B}/add-parent-to-me/p1`] = refuse(TOO_MANY);
    const reload = async () => void (await w.setProps({ participation: after() }));
    const w = mount(GfCompanions, {
      props: { season: {}, participation: participation(4), group: "g1", seasonId: "s1", platform: "linux", lettersByCard: false,
        requesting: false, visaSaved: null, visaProblem: null, reload },
      global: { provide },
      attachTo: document.body,
    });
    await w.find(".gf-add-companion").trigger("click");
    await flushPromises();
    expect(alerts(w)).toEqual([TOO_MANY]);
    return w;
  }

  it("the refusal of a fifth goes once one of the four is removed", async () => {
    routes[`DELETE ${B}/parent-participant-id/c4/delete-parent`] = () => ({});
    // The season reads the booking again after the removal: three are left.
    const w = await refusedFifth(() => participation(3));

    await w.findAll(".gf-companion")[3].findAll("button").find((b) => b.text() === "Remove")!.trigger("click");
    await flushPromises();
    confirm("Remove");
    await flushPromises();
    expect(w.findAll(".gf-companion")).toHaveLength(3);
    expect(alerts(w)).toEqual([]);
    w.unmount();
  });

  it("the refusal of a fifth goes once someone's details are saved", async () => {
    const saved: unknown[] = [];
    routes[`PUT ${B}/parent-participant-id/c2/update-details`] = (a) => {
      saved.push(a.body);
      return {};
    };
    const w = await refusedFifth(() => participation(4));

    await w.findAll(".gf-companion")[1].findAll("button").find((b) => b.text() === "Edit")!.trigger("click");
    await flushPromises();
    const birth = document.querySelector<HTMLInputElement>("#gfp-birth")!;
    birth.value = "02/03/1980";
    birth.dispatchEvent(new Event("input"));
    await flushPromises();
    confirm("Save");
    await flushPromises();
    expect(saved).toEqual([{ title: "Mother", firstName: "Kin2", lastName: "Lee", email: "kin2@x.test", phone: "+44 20 7946 0000", birth: "02/03/1980" }]);
    expect(alerts(w)).toEqual([]);
    w.unmount();
  });
});

describe("ceremony tickets", () => {
  const ticket = { _id: "t1", status: "unpaid", paymentTitle: "Award Ceremony Ticket for Ana Lee", amount: 40 };
  const REFUSED = "Only tickets you have not paid for can be removed.";

  async function refusedRemoval() {
    routes[`DELETE ${B}/remove-award-ceremony/t1`] = refuse(REFUSED);
    const w = mount(GfTickets, {
      props: { season: {}, participation: { _id: "p1", payments: [ticket] }, group: "g1", seasonId: "s1", currency: "EUR", reload: async () => {} },
      global: { provide },
      attachTo: document.body,
    });
    const remove = async () => {
      (w.vm as unknown as { ask: (p: unknown) => void }).ask(ticket);
      await flushPromises();
      confirm("Remove");
      await flushPromises();
    };
    await remove();
    expect(alerts(w)).toEqual([REFUSED]);
    return { w, remove };
  }

  async function buy(w: ReturnType<typeof mount>) {
    await w.findAll("button").find((b) => b.text() === "Buy a ceremony ticket")!.trigger("click");
    await flushPromises();
    for (const [id, value] of [["#gft-first", "Ana"], ["#gft-last", "Lee"]]) {
      (document.querySelector(id) as HTMLInputElement).value = value;
      document.querySelector(id)!.dispatchEvent(new Event("input"));
    }
    await flushPromises();
    confirm("Add the ticket");
    await flushPromises();
  }

  it("a refused removal goes once a later removal goes through", async () => {
    const { w, remove } = await refusedRemoval();
    routes[`DELETE ${B}/remove-award-ceremony/t1`] = () => ({});
    await remove();
    expect(alerts(w)).toEqual([]);
    w.unmount();
  });

  it("a refused removal goes once a ticket is bought", async () => {
    const { w } = await refusedRemoval();
    routes[`POST ${B}/add-award-ceremony/p1`] = () => ({});
    await buy(w);
    expect(alerts(w)).toEqual([]);
    w.unmount();
  });

  it("a refused purchase stays in its dialog and leaves the section's line alone", async () => {
    const { w } = await refusedRemoval();
    routes[`POST ${B}/add-award-ceremony/p1`] = refuse("The hall is full.");
    await buy(w);
    expect(alerts(w)).toEqual([REFUSED]);
    expect(document.body.textContent).toContain("The hall is full.");
    w.unmount();
  });
});

describe("the visa section", () => {
  const P = "/api/gf/s1/participant/p1";
  const REFUSED = "Invitation requests are closed for this season.";

  it("a refused letter request goes once the visa choice is saved", async () => {
    routes[`POST ${P}/invitation-request`] = refuse(REFUSED);
    routes[`PUT ${P}/visa-date`] = () => ({});
    const participation = { _id: "p1", status: "accepted", gfState: { alreadyHasVisa: true, invitationReady: true } };
    const w = mount(GfVisa, {
      props: { season: {}, participation, invitation: null, platform: "linux", seasonId: "s1", reload: async () => {} },
      global: { provide },
      attachTo: document.body,
    });
    const visaAlerts = () => w.findAll("p.msg.bad").map((p) => p.text());
    await w.findAll("button").find((b) => b.text() === "Request invitation letter")!.trigger("click");
    await flushPromises();
    expect(visaAlerts()).toEqual([REFUSED]);

    // The student has no visa after all: the choice is saved, and the letter's refusal no longer holds.
    await w.findAll("button").find((b) => b.text() === "Change")!.trigger("click");
    await flushPromises();
    const none = document.querySelector<HTMLInputElement>('input[name="gf-visa"][value="none"]')!;
    none.checked = true;
    none.dispatchEvent(new Event("change"));
    await flushPromises();
    confirm("Save the date");
    await flushPromises();
    expect(w.find(".gf-visa-saved").exists()).toBe(true);
    expect(visaAlerts()).toEqual([]);
    w.unmount();
  });
});
