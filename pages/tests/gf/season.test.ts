// The season screen as a student sees it in each state of their place, and the application
// dialog's prices on an older season.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import GfSeason from "../../src/screens/gf/GfSeason.vue";
import { shellKey } from "../../src/looks/shellContext";
import { resetSession, sessionState } from "../../src/session/store";
import { sessionStatus, installFakeShell, removeFakeShell, type FakeShell } from "../../src/shell/fake";

let shell: FakeShell;
let routes: Record<string, (a: Record<string, any>) => unknown>;
const S = "/api/gf/s1";
const provide = { [shellKey as symbol]: { platform: "linux", brand: "svo", brandName: "S", appearance: "light" } };
const org = { _id: "o1", slug: "estrelia", name: "Estrelia Science Olympiad" };
const v2Season = { _id: "s1", name: "GF Orlando", location: "Orlando", status: "open", organizations: [org], isIndividualActive: true,
  isFlexyActive: true, flexyParticipationPrice: 90000, gfV2: { enabled: true, visa: { mode: "gate", region: "us" } } };
const program = { _id: "p1", name: "Orlando week", date: "1-6 February 2027", isActive: true, gfPricing: { total: 180000, deposit: 50000 } };
const deposit = { _id: "pay1", kind: "deposit", paymentTitle: "Deposit Payment", status: "pending", payable: true, amount: 50000 };

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetSession();
  sessionState.view = { signedIn: true, svoUserId: "u1", organization: "estrelia", profile: { userType: "student", grade: "8" } } as never;
  routes = {
    "GET /api/utils/organization/organization-data": () => [org],
    [`GET /api/gf/season/fetch/s1`]: () => v2Season,
    [`GET ${S}/program/fetch`]: () => [program],
    [`GET ${S}/participant/u1/my-participation`]: () => ({ participation: null }),
    [`GET ${S}/eligibility/me`]: () => ({ eligible: true, registration: { open: true } }),
    [`GET ${S}/challenge-arena/mine`]: () => ({ arenas: [] }),
    [`GET ${S}/invitation/state`]: () => ({ available: false }),
  };
  shell = installFakeShell({
    handlers: {
      api: (a: Record<string, any>) => {
        const r = routes[`${a.method} ${a.path}`];
        if (!r) throw { kind: "http", message: `no route ${a.method} ${a.path}`, retryable: false };
        return r(a);
      },
      gf_image: null,
      refresh_session: sessionStatus({ signedIn: true, svoUserId: "u1", organization: "estrelia" }),
    },
  });
});
afterEach(() => {
  document.body.innerHTML = "";
  removeFakeShell();
});

async function screen() {
  const w = mount(GfSeason, { props: { seasonId: "s1" }, global: { provide }, attachTo: document.body });
  await flushPromises();
  await flushPromises();
  return w;
}
const place = (more: Record<string, unknown>) => () => ({
  participation: { _id: "pl1", status: "accepted", participationGroup: "g1", program: { name: "Orlando week" }, payments: [deposit], ...more },
});
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);

describe("the season screen's states", () => {
  it.each([
    ["no place on an open v2 season", {}, ["How to take part", "Apply on your own", "What it costs"], ["Your place"]],
    [
      "on the waiting list",
      { eligibility: { eligible: false, waiting: { status: "waiting", createdAt: "2026-11-02T10:00:00Z", examState: "none" } } },
      ["Waiting list", "You are on the Grand Final waiting list.", "Joined November 2, 2026", "Leave the waiting list"],
      ["How to take part", "What it costs"],
    ],
    [
      "refused for the grade",
      { eligibility: { eligible: false, blockedGrade: true } },
      ["The Grand Final is not open to your grade", "Only students in grades 3–11 are eligible"],
      ["How to take part", "What it costs"],
    ],
    [
      "not on the eligibility list",
      { eligibility: { eligible: false, registration: { open: true }, notice: { examState: "none" } } },
      ["Not on the eligibility list", "No exam result found yet", "Join the waiting list"],
      ["On your own", "What it costs"],
    ],
    [
      "a place reserved for the student's answer",
      { place: { status: "pending", payments: [{ ...deposit, payable: false }] } },
      ["Your place is reserved and waiting for your answer.", "Accept my place", "Give it up"],
      ["How to take part"],
    ],
    ["a place whose payment is not open", { place: {} }, ["Payment opens once the organisers confirm your place. Nothing is due yet."], ["Pay "]],
    [
      "a place waiting on the agreement",
      { place: { gfState: { v2: true, visaMode: "collect", paymentOpen: false, paymentBlockedReason: "contract", contract: { required: true, state: "none" } } } },
      ["To complete your registration, please read and sign the Grand Final agreement.", "Sign the agreement"],
      ["Pay "],
    ],
    [
      "an older place waiting on a companion's details",
      { place: { paymentIsOpen: true, linkedParticipants: [{ _id: "c1", status: "accepted", user: { firstName: "Maria", lastName: "Lee", needsUpdate: true } }] } },
      ["Fill in Maria Lee before you can pay. Their details are below.", "Details still needed"],
      ["Pay "],
    ],
    ["a paid place", { place: { payments: [{ ...deposit, status: "paid", ticketNo: "T-9" }] } }, ["Everything for this season is paid.", "Paid · T-9"], []],
    [
      "a place that can be paid",
      { place: { paymentIsOpen: true } },
      ["My parent or guardian agrees to this payment.", "Tick the box to continue.", "Not paid yet"],
      ["Everything for this season is paid."],
    ],
  ])("%s", async (_name, setup: Record<string, any>, shown: string[], hidden: string[]) => {
    if (setup.eligibility) routes[`GET ${S}/eligibility/me`] = () => setup.eligibility;
    if (setup.place) routes[`GET ${S}/participant/u1/my-participation`] = place(setup.place);
    const w = await screen();
    const text = w.text();
    for (const t of shown) expect(text).toContain(t);
    for (const t of hidden) expect(text).not.toContain(t);
    w.unmount();
  });

  it("a season the service no longer has offers the way back to the list", async () => {
    routes["GET /api/gf/season/fetch/s1"] = () => null;
    const w = await screen();
    expect(w.text()).toContain("This season is not available");
    expect(w.text()).toContain("Back to seasons");
    w.unmount();
  });
});

describe("the line for a failed action above the blocks", () => {
  // The screen's own line, not a dialog's or a section's.
  const line = () => [...document.querySelector(".gf-head")!.parentElement!.querySelectorAll(":scope > p.msg.bad")].map((p) => p.textContent!.trim());
  const confirm = (text: string) =>
    [...document.querySelectorAll<HTMLButtonElement>(".dlg-confirm")].find((b) => b.textContent!.trim() === text)!.click();
  const settle = async () => {
    await flushPromises();
    await flushPromises();
  };
  const waiting = { eligible: false, waiting: { status: "waiting", createdAt: "2026-11-02T10:00:00Z", examState: "none" } };
  const notListed = { eligible: false, registration: { open: true }, notice: { examState: "none" } };

  it("a failed leave of the waiting list goes once a later one goes through", async () => {
    const UNREACHABLE = "The service could not be reached. Try again in a moment.";
    let eligibility: Record<string, unknown> = waiting;
    let tries = 0;
    routes[`GET ${S}/eligibility/me`] = () => eligibility;
    routes[`DELETE ${S}/waiting-list/leave`] = () => {
      if (++tries === 1) throw { kind: "unreachable", message: UNREACHABLE, retryable: true };
      eligibility = notListed;
      return {};
    };
    const w = await screen();
    const leave = async () => {
      document.querySelector<HTMLButtonElement>(".gf-waiting button")!.click();
      await flushPromises();
      confirm("Leave the waiting list");
      await settle();
    };
    await leave();
    expect(line()).toEqual([UNREACHABLE]);

    await leave();
    expect(tries).toBe(2);
    expect(w.text()).toContain("Not on the eligibility list");
    expect(line()).toEqual([]);
    w.unmount();
  });

  it("a refused reservation goes once the student joins the waiting list", async () => {
    const REFUSED = "You are not on the eligibility list for this season.";
    let eligibility: Record<string, unknown> = { eligible: true, registration: { open: true } };
    routes[`GET ${S}/eligibility/me`] = () => eligibility;
    // The service has taken the student off the list since the screen was read.
    routes[`POST ${S}/ind-participant/add-me`] = () => {
      eligibility = notListed;
      throw { kind: "server", status: 403, code: "GF_NOT_ELIGIBLE", message: REFUSED, serverMessage: REFUSED, retryable: false };
    };
    routes[`POST ${S}/waiting-list/join`] = () => {
      eligibility = waiting;
      return {};
    };
    const w = await screen();
    button("Apply on your own")!.click();
    await flushPromises();
    button("Reserve my place")!.click();
    await settle();
    expect(line()).toEqual([REFUSED]);

    button("Join the waiting list")!.click();
    await flushPromises();
    confirm("Yes");
    await settle();
    expect(shell.callsOf("api").filter((c) => c.args.path === `${S}/waiting-list/join`)).toHaveLength(1);
    expect(w.text()).toContain("You are on the Grand Final waiting list.");
    expect(line()).toEqual([]);
    w.unmount();
  });
});

describe("the registration's close", () => {
  afterEach(() => vi.useRealTimers());

  it("turns \"Apply on your own\" off once the screen's clock passes it", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date("2026-12-17T11:58:30Z"));
    routes["GET /api/gf/season/fetch/s1"] = () => ({ ...v2Season, gfV2: { ...v2Season.gfV2, registrationClosesAt: "2026-12-17T12:00:00Z" } });
    const w = await screen();
    expect(button("Apply on your own")!.disabled).toBe(false);
    vi.advanceTimersByTime(60_000);
    await flushPromises();
    expect(button("Apply on your own")!.disabled).toBe(false);
    vi.advanceTimersByTime(60_000);
    await flushPromises();
    expect(button("Apply on your own")!.disabled).toBe(true);
    expect(w.text()).toContain("Registration for this Grand Final has closed.");
    w.unmount();
  });
});

describe("the application dialog", () => {
  it.each([
    ["an older season shows the programme's price beside the Flexy fee", false, true],
    ["a v2 season shows the Flexy fee alone", true, false],
  ])("%s", async (_name, v2, summary) => {
    routes["GET /api/gf/season/fetch/s1"] = () => (v2 ? v2Season : { ...v2Season, gfV2: undefined });
    const w = await screen();
    button("Apply as Flexy")!.click();
    await flushPromises();
    const dialog = document.querySelector("[role='dialog']")!;
    expect(dialog.textContent).toContain("Flexy fee");
    expect(dialog.querySelector(".gf-program-summary") !== null).toBe(summary);
    if (summary) expect(dialog.querySelector(".gf-program-summary")!.textContent).toContain("Deposit first");
    w.unmount();
  });

  it.each([
    ["a student who qualified through one olympiad is not asked which", "brevolt", "o2"],
    ["a student without one chooses, and the place goes under the choice", null, "o2"],
  ])("%s", async (_name, fixed, sent) => {
    const other = { _id: "o2", slug: "brevolt", name: "Brevolt Olympiad" };
    routes["GET /api/gf/season/fetch/s1"] = () => ({ ...v2Season, organizations: [org, other] });
    routes[`GET ${S}/eligibility/me`] = () => ({ eligible: true, registration: { open: true }, fixedOrganization: fixed ?? undefined });
    routes[`POST ${S}/ind-participant/add-me`] = () => ({});
    const w = await screen();
    button("Apply on your own")!.click();
    await flushPromises();
    const dialog = document.querySelector("[role='dialog']")!;
    expect(dialog.textContent!.includes("Which olympiad are you entering under?")).toBe(!fixed);
    expect(dialog.textContent!.includes("You qualified through the Brevolt Olympiad")).toBe(!!fixed);
    if (!fixed) {
      const choice = [...dialog.querySelectorAll<HTMLButtonElement>(".gf-orgs button")].find((b) => b.textContent!.includes("Brevolt") || b.querySelector("img[alt='Brevolt Olympiad']"))!;
      choice.click();
      await flushPromises();
      expect(choice.getAttribute("aria-pressed")).toBe("true");
    }
    button("Reserve my place")!.click();
    await flushPromises();
    expect(shell.callsOf("api").find((c) => c.args.path === `${S}/ind-participant/add-me`)!.args.body).toEqual({ type: "individual", programId: "p1", organization: sent });
    w.unmount();
  });

  it("a programme without a deposit amount names none", async () => {
    routes[`GET ${S}/program/fetch`] = () => [{ ...program, gfPricing: { total: 180000 } }];
    const w = await screen();
    expect(w.find(".gf-fees").text()).not.toContain("deposit first");
    button("Apply on your own")!.click();
    await flushPromises();
    expect(document.querySelector(".gf-program-summary")!.textContent).not.toContain("Deposit first");
    w.unmount();
  });
});

describe("a companion's invitation letter", () => {
  const companion = (more: Record<string, unknown>) => ({
    _id: "c1", status: "accepted", user: { firstName: "Maria", lastName: "Lee", title: "Mother", email: "m@x.test" },
    gfState: { v2: true, alreadyHasVisa: true, ...more }, visaInfo: {},
  });
  const setup = (more: Record<string, unknown>, invitation: Record<string, unknown> = { available: false }) => {
    routes[`GET ${S}/participant/u1/my-participation`] = place({
      gfState: { v2: true, paymentOpen: true, visaMode: "gate" }, capabilities: { addParent: true, deleteParent: true },
      linkedParticipants: [companion(more)],
    });
    routes[`GET ${S}/invitation/state`] = () => invitation;
    routes[`POST ${S}/participant/c1/invitation-request`] = () => ({});
  };
  const row = () => [...document.querySelectorAll(".gf-companion")].find((r) => r.textContent?.includes("Maria Lee"))!;
  const requestIn = (el: Element) => [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Request invitation letter");

  it("is asked from the companion's row once their deposit is paid", async () => {
    setup({ invitationReady: true });
    const w = await screen();
    requestIn(row())!.click();
    await flushPromises();
    expect(shell.callsOf("api").filter((c) => c.args.path === `${S}/participant/c1/invitation-request`)).toHaveLength(1);
    expect(w.text()).toContain("Invitation letter requested. Our team will prepare it.");
    w.unmount();
  });

  it("the visa dialog names the companion it is for, and nobody when it is the student's own", async () => {
    setup({ invitationReady: true });
    const w = await screen();
    const title = () => [...document.querySelectorAll("[role='dialog'] h2, [role='dialog'] [id^='dlg-t-']")].map((e) => e.textContent!.trim()).filter((t) => t.startsWith("Visa"));
    [...document.querySelectorAll<HTMLButtonElement>(".gf-visa button")].find((b) => b.textContent!.trim() === "Enter date")!.click();
    await flushPromises();
    expect(title()).toEqual(["Visa appointment date"]);
    [...row().querySelectorAll("button")].find((b) => b.textContent!.trim() === "Change")!.click();
    await flushPromises();
    expect(title()).toEqual(["Visa appointment date: Maria Lee"]);
    w.unmount();
  });

  it.each([
    ["waits for the deposit", { invitationReady: false }, { available: false }, true, "You can request the invitation letter after the deposit is paid."],
    ["names the day it was asked", { invitationRequestedAt: "2026-12-01T09:00:00Z" }, { available: false }, false, "Invitation letter requested on December 1, 2026."],
    ["is left to the letters card", { invitationReady: true }, { available: true, view: "other" }, false, null],
  ])("%s", async (_name, more, invitation, disabledButton, line) => {
    setup(more, invitation);
    const w = await screen();
    const b = requestIn(row());
    expect(b === undefined).toBe(!disabledButton);
    if (b) expect(b.disabled).toBe(true);
    if (line) expect(row().textContent).toContain(line);
    w.unmount();
  });
});

describe("the visa section's saved line", () => {
  const SAVED_HAS = "Saved: you already have a valid U.S. visa or are exempt from U.S. visa requirements.";
  const gate = { v2: true, visaMode: "gate" };
  const companion = { _id: "c1", status: "accepted", user: { firstName: "Maria", lastName: "Lee", title: "Mother", email: "m@x.test" }, gfState: gate };
  const pressIn = (el: Element, text: string) => [...el.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent!.trim() === text)!.click();
  // Chooses the existing-visa answer in the open visa dialog and saves it.
  async function saveHasVisa() {
    await flushPromises();
    document.querySelector<HTMLInputElement>(".gf-visa-dialog input[value=has]")!.click();
    await flushPromises();
    document.querySelector<HTMLButtonElement>(".dlg-confirm:not([disabled])")!.click();
    await flushPromises();
    await flushPromises();
  }
  const studentSection = () => document.querySelector(".gf-visa")!.textContent!;

  it("saved for a companion shows in their row, not in the student's own section", async () => {
    routes[`GET ${S}/participant/u1/my-participation`] = place({ gfState: gate, capabilities: { addParent: true, deleteParent: true }, linkedParticipants: [companion] });
    routes[`PUT ${S}/participant/c1/visa-date`] = () => ({});
    const w = await screen();
    pressIn(document.querySelector(".gf-companion")!, "Enter date");
    await saveHasVisa();
    expect(shell.callsOf("api").some((c) => c.args.path === `${S}/participant/c1/visa-date`)).toBe(true);
    expect(studentSection()).not.toContain(SAVED_HAS);
    expect(document.querySelector(".gf-companion")!.textContent).toContain(SAVED_HAS);
    w.unmount();
  });

  it("is gone once the place is given up and another reserved", async () => {
    let held: Record<string, unknown> | null = { _id: "pl1", status: "pending", participationGroup: "g1", gfState: gate, payments: [] };
    routes[`GET ${S}/participant/u1/my-participation`] = () => ({ participation: held });
    routes[`PUT ${S}/participant/pl1/visa-date`] = () => {
      held = { ...held, gfState: { ...gate, alreadyHasVisa: true } };
      return {};
    };
    routes[`POST ${S}/participant/user/u1/participant-id/pl1/set-response`] = () => {
      held = null;
      return {};
    };
    // The service gives the new place the same id as the one given up.
    routes[`POST ${S}/ind-participant/add-me`] = () => {
      held = { _id: "pl1", status: "pending", participationGroup: "g1", gfState: gate, payments: [] };
      return {};
    };
    const w = await screen();
    pressIn(document.querySelector(".gf-visa")!, "Enter date");
    await saveHasVisa();
    expect(studentSection()).toContain(SAVED_HAS);

    button("Give it up")!.click();
    await flushPromises();
    document.querySelector<HTMLButtonElement>(".dlg-confirm")!.click();
    await flushPromises();
    await flushPromises();
    button("Apply on your own")!.click();
    await flushPromises();
    button("Reserve my place")!.click();
    await flushPromises();
    await flushPromises();
    expect(studentSection()).toContain("Not entered yet");
    expect(studentSection()).not.toContain(SAVED_HAS);
    w.unmount();
  });
});

describe("the package change", () => {
  it("shows what the current package includes under its own title", async () => {
    routes["GET /api/gf/season/fetch/s1"] = () => ({ ...v2Season, gfV2: { ...v2Season.gfV2, content: { packages: [
      { kind: "program", programId: "p1", title: "Orlando week", items: [{ text: "Hotel", status: "included" }, { text: "Flights", status: "excluded" }, { text: "" }] },
    ] } } });
    routes[`GET ${S}/participant/u1/my-participation`] = place({
      gfState: { v2: true, paymentOpen: true, visaMode: "collect", packageSwitch: { allowed: false, blockedReason: "depositPaid", current: { track: "individual", programId: "p1" } } },
    });
    const w = await screen();
    expect(w.find(".gf-package").text()).toContain("The deposit has been paid, so the package can no longer be changed here. Please contact the organizers.");
    [...w.find(".gf-package").element.querySelectorAll("button")].find((b) => b.textContent!.trim() === "What's included")!.click();
    await flushPromises();
    const dialog = [...document.querySelectorAll("[role='dialog']")].find((d) => d.textContent!.includes("Hotel"))!;
    expect(dialog.querySelector(".dlg-title")!.textContent).toBe("What the Orlando week package includes");
    expect([...dialog.querySelectorAll("li")].map((li) => li.textContent!.replace(/\s+/g, " ").trim())).toEqual(["Included: Hotel", "Not included: Flights Not included"]);
    w.unmount();
  });

  it("keeps only the preview of the option still chosen, and changes to it", async () => {
    let lateWeekend: (v: unknown) => void = () => {};
    routes[`GET ${S}/program/fetch`] = () => [program, { ...program, _id: "p2", name: "Orlando weekend" }];
    routes[`GET ${S}/participant/u1/my-participation`] = place({
      gfState: { v2: true, paymentOpen: true, visaMode: "collect",
        packageSwitch: { allowed: true, current: { track: "individual", programId: "p1" }, options: [{ track: "individual" }, { track: "flexy" }] } },
    });
    routes[`POST ${S}/participant/pl1/package-switch`] = (a) => {
      if (!a.body.dryRun) return {};
      if (a.body.to.track === "individual") return new Promise((go) => (lateWeekend = go));
      return { preview: { net: 90000, credit: 0 } };
    };
    const w = await screen();
    button("Change package")!.click();
    await flushPromises();
    const radio = (label: string) => [...document.querySelectorAll<HTMLInputElement>("input[name='gf-switch']")].find((r) => r.parentElement!.textContent!.includes(label))!;
    radio("Orlando weekend").dispatchEvent(new Event("change"));
    await flushPromises();
    radio("Flexy").dispatchEvent(new Event("change"));
    await flushPromises();
    lateWeekend({ preview: { net: 120000, credit: 0 } });
    await flushPromises();
    const sheet = [...document.querySelectorAll("[role='dialog']")].find((d) => d.textContent!.includes("Change your package"))!;
    expect(sheet.textContent).toMatch(/Your price with this package: .*900/);
    expect(sheet.textContent).not.toMatch(/1,200|1\.200/);
    [...sheet.querySelectorAll("button")].find((b) => b.textContent!.trim() === "Change package")!.click();
    await flushPromises();
    const sent = shell.callsOf("api").filter((c) => c.args.path === `${S}/participant/pl1/package-switch`).map((c) => c.args.body);
    expect(sent.at(-1)).toEqual({ to: { track: "flexy" } });
    w.unmount();
  });
});
