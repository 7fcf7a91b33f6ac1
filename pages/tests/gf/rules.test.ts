// The season screen's travel, agreement, challenge and arena rules, case by case.
import { describe, expect, it } from "vitest";
import {
  acceptedCode, agreementAction, codeTarget, currentStep, emptyDetails, freshSteps, recoveryFor, signerDetails, signerRole, underEighteen,
} from "../../src/screens/gf/contract";
import {
  checkAppointmentDate, companionBody, companionRights, currentPackageLabel, guestBirthText, guestBody, letterReason, problemLines, switchChoices, visaChange,
  visaModeFor, visaState,
} from "../../src/screens/gf/travel";
import { challengeView, lineParts, optionState, standingBox } from "../../src/screens/gf/challenges";
import { anchorFrom, clockText, consentState, errorCode, readConsent, remainingMs, reportable, viewPhase } from "../../src/screens/gf/arena";

const day = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d, 12);

describe("agreement", () => {
  it.each([
    [{ v2: true, contract: { state: "signed", signatureId: "s1" } }, "signed"],
    [{ v2: true, contract: { state: "signed" } }, null],
    [{ v2: true, contract: { required: false } }, null],
    [{ v2: true, track: "group", contract: { required: true } }, null],
    [{ v2: true, visaMode: "collect", contract: { required: true, signBlockedReason: "visaFirst" } }, "sign"],
    [{ v2: true, contract: { required: true, visaStepDone: false } }, "visaFirst"],
    [{ v2: true, contract: { required: true } }, "sign"],
    [{ contract: { required: true } }, null],
  ])("action %#", (gfState, action) => expect(agreementAction(gfState)).toBe(action));

  it("walks the steps in order", () => {
    const s = freshSteps();
    expect(currentStep(s)).toBe("read");
    s.readToEnd = true;
    expect(currentStep(s)).toBe("details");
    s.detailsDone = true;
    s.signaturePng = "data:image/png;base64,x";
    expect(currentStep(s)).toBe("signature");
    s.signatureId = "sig";
    expect(currentStep(s)).toBe("code");
    s.signed = true;
    expect(currentStep(s)).toBe("done");
  });

  it("a student whose 18th birthday is tomorrow is signed for; on the day, and a 29 February birthday on 1 March, they sign", () => {
    expect(underEighteen({ y: 2008, m: 6, d: 16 }, day(2026, 6, 15))).toBe(true);
    expect(underEighteen({ y: 2008, m: 6, d: 15 }, day(2026, 6, 15))).toBe(false);
    expect(underEighteen({ y: 2008, m: 2, d: 29 }, day(2026, 2, 28))).toBe(true);
    expect(underEighteen({ y: 2008, m: 2, d: 29 }, day(2026, 3, 1))).toBe(false);
  });

  it("who signs follows the service, else the typed birth date", () => {
    const now = day(2026, 12, 15);
    const form = { ...emptyDetails(), birth: "01/01/2012" };
    expect(signerRole({ signerRole: "self" }, form, now)).toBe("self");
    expect(signerRole({ needsBirth: true }, form, now)).toBe("guardian");
    expect(signerRole({ needsBirth: true }, { ...form, birth: "31/02/2000" }, now)).toBe(null);
    expect(signerRole({}, form, now)).toBe(null);
  });

  it("details are complete only with a name, a place and, for a guardian, an address and a relation", () => {
    const now = day(2026, 12, 15);
    const guardian = { signerRole: "guardian" };
    const form = { ...emptyDetails(), fullName: "  Maria   Lee ", place: "Porto, Portugal", email: "Mum@Example.org", relation: "mother" };
    expect(signerDetails(guardian, form, now)).toEqual({
      place: "Porto, Portugal",
      signer: { fullName: "Maria Lee", email: "mum@example.org", relation: "mother" },
    });
    expect(signerDetails(guardian, { ...form, relation: "aunt" }, now)).toBe(null);
    expect(signerDetails(guardian, { ...form, email: "mum@example" }, now)).toBe(null);
    expect(signerDetails({ signerRole: "self" }, { ...form, place: "P" }, now)).toBe(null);
    expect(signerDetails({ needsBirth: true }, { ...form, birth: "05/03/2000" }, now)).toMatchObject({
      signer: { fullName: "Maria Lee" },
      subjectBirth: "05/03/2000",
    });
  });

  it("the code goes to the typed guardian address, never back to a stored one the service refused", () => {
    const form = { ...emptyDetails(), email: "old@example.org" };
    expect(codeTarget({ prefill: { guardianEmail: "old@example.org" } }, form, "guardian")).toBe("old@example.org");
    expect(codeTarget({ codeTo: { needsEmail: true }, prefill: { guardianEmail: "old@example.org" } }, form, "guardian")).toBe(null);
    expect(codeTarget({ prefill: { accountEmail: "me@example.org", accountEmailUsable: false } }, form, "self")).toBe("unusable");
    expect(codeTarget({ prefill: { accountEmail: "me@example.org" } }, form, "self")).toBe("me@example.org");
  });

  it.each([
    ["123 456", "123456"],
    ["12345", null],
    ["1234567", null],
    ["12a456", null],
  ])("code %s", (typed, code) => expect(acceptedCode(typed)).toBe(code));

  it.each([
    ["GF_CONTRACT_ALREADY_SIGNED", "resend", "closeSigned"],
    ["GF_CONTRACT_TEMPLATE_STALE", "sign", "reload"],
    ["GF_CONTRACT_BIRTH_REQUIRED", "start", "details"],
    ["GF_CONTRACT_CODE_EXPIRED", "sign", "clearCode"],
    ["GF_CONTRACT_CODE_EXPIRED", "resend", "signature"],
    ["GF_CONTRACT_CODE_LIMIT", "start", "none"],
    ["GF_CONTRACT_CODE_LIMIT", "sign", "signature"],
    ["GF_OTHER", "sign", "none"],
  ] as const)("%s after %s", (code, action, recovery) =>
    expect(recoveryFor({ kind: "http", message: "x", retryable: false, code }, action)).toBe(recovery),
  );
});

describe("visa and companions", () => {
  const now = day(2026, 12, 15);
  const person = (more: Record<string, unknown> = {}) => ({ status: "accepted", gfState: { v2: true }, visaInfo: {}, ...more });

  it.each([
    ["13/05/2027", "us", false],
    ["13/05/2027", "schengen", "2027-05-13"],
    ["04/31/2027", "us", false],
    ["02/29/2027", "us", false],
    ["01/12/2026", "schengen", false],
    ["15/12/2026", "schengen", "2026-12-15"],
  ] as const)("%s in the %s order", (text, order, iso) => {
    const r = checkAppointmentDate(text, now, null, order);
    expect(r.ok ? r.iso : false).toBe(iso);
  });

  it("refuses a date after the latest allowed one, naming it", () => {
    expect(checkAppointmentDate("20/01/2027", now, "2027-01-10T00:00:00Z", "schengen")).toEqual({
      ok: false,
      why: "The appointment date must be on or before January 10, 2027. Please check the date.",
    });
  });

  it("what the visa form saves", () => {
    const flagged = person({ gfState: { v2: true, alreadyHasVisa: true } });
    const dated = person({ visaInfo: { appointmentAt: "2027-01-05" } });
    const form = (choice: "has" | "none" | null, text = "", confirm = false) => ({ choice, text, confirm });
    expect(visaChange(person(), form(null), now, null, "us")).toBe(null);
    expect(visaChange(person(), form("has"), now, null, "us")?.kind).toBe("tick");
    expect(visaChange(flagged, form("none"), now, null, "us")).toEqual({ kind: "untick", body: { alreadyHasVisa: false } });
    expect(visaChange(person(), form("none", "01/20/2027"), now, null, "us")).toBe(null);
    expect(visaChange(person(), form("none", "01/20/2027", true), now, null, "us")).toEqual({
      kind: "date",
      body: { date: "2027-01-20", confirm: true, applyToRelatives: false },
    });
    expect(visaChange(dated, form("none", "01/20/2027"), now, null, "us")).toEqual({
      kind: "date",
      body: { date: "2027-01-20", applyToRelatives: false },
    });
  });

  it("visa state and mode", () => {
    expect(visaState(person({ visaInfo: { alreadyHasVisa: true, visaStatus: "rejected" } }))).toMatchObject({ flagged: true, approved: false });
    expect(visaState(person({ payments: [{ status: "paid", paymentTitle: "Deposit Payment" }] })).invitationReady).toBe(true);
    expect(visaState(person({ gfState: { v2: true, invitationReady: false }, depositPaidAt: "x" })).invitationReady).toBe(false);
    expect(visaModeFor({ gfV2: { enabled: true, visa: { mode: "collect" } } }, null)).toBe("collect");
    expect(visaModeFor({}, { v2: true, visaMode: "collect" })).toBe("collect");
    expect(visaModeFor({}, { visaMode: "collect" })).toBe("gate");
  });

  it("companion rights come from the place, else from the roles", () => {
    expect(companionRights({ roles: [] }, "p1", { addParent: false, deleteParent: true })).toEqual({ add: false, remove: true });
    expect(companionRights({ roles: ["gf.participation.p1.add-parent"] }, "p1", {})).toEqual({ add: true, remove: false });
    expect(companionRights({ roles: ["gf.participation.*"] }, "p1", {})).toEqual({ add: true, remove: true });
    expect(companionRights({}, "p1", {})).toEqual({ add: true, remove: true });
  });

  it("a companion's details need a relation, names, an address, a phone and a DD/MM/YYYY birth date", () => {
    const form = { title: "Mother", firstName: " Ana ", lastName: "Lee", email: "a@b.co", phone: "+351 1", birth: "04/05/1980" };
    expect(companionBody(form)).toEqual({ ...form, firstName: "Ana" });
    expect(companionBody({ ...form, title: "Aunt" })).toBe(null);
    expect(companionBody({ ...form, birth: "4/5/1980" })).toBe(null);
    expect(companionBody({ ...form, phone: " " })).toBe(null);
  });

  it("the same guest birth date is sent as an ISO day on day-first seasons and as typed on month-first ones", () => {
    expect(guestBody("Guest One", "04/05/2012", true, now)).toEqual({ fullName: "Guest One", dateOfBirth: "2012-05-04" });
    expect(guestBody("Guest One", "05/04/2012", false, now)).toEqual({ fullName: "Guest One", dateOfBirth: "05/04/2012" });
    expect(guestBody("G", "05/04/2012", false, now)).toBe(null);
  });

  it("a stored guest birth date comes back into the rename form in a form its check accepts", () => {
    expect(guestBody("Guest One", guestBirthText("2012-05-04", true), true, now)).toEqual({ fullName: "Guest One", dateOfBirth: "2012-05-04" });
    expect(guestBirthText("2012-05-04T00:00:00.000Z", false)).toBe("05/04/2012");
    expect(guestBirthText(" 05/04/2012 ", false)).toBe("05/04/2012");
  });
});

describe("letters and packages", () => {
  it("a package that cannot be issued reads its first reason; invitee problems name the field, the person and the role", () => {
    const pkg = { reasons: ["GF_INVITATION_BAD_INVITEE"], problems: [{ field: "birth", fullName: "Ana Lee", role: "relative" }, { field: "x", role: "coach" }] };
    expect(problemLines(pkg)).toEqual([
      "We could not prepare the letter: the date of birth of Ana Lee (Accompanying person) is not valid. Correct it in the participant's details and try again.",
      "We could not prepare the letter: the name of - (coach) is not valid. Correct it in the participant's details and try again.",
    ]);
    expect(letterReason(pkg, "help@x.org")).toBe(problemLines(pkg)[0]);
    expect(letterReason({ reasons: ["GF_INVITATION_UNSUPPORTED_CHARS"], problems: [{ fullName: "Ана" }] }, "")).toMatch(/the name of Ана must be written in Latin letters/);
    expect(letterReason({ reasons: ["GF_INVITATION_TOO_MANY"] }, "help@x.org")).toBe("A letter can list at most 200 people. Please contact help@x.org.");
    expect(letterReason({ reasons: ["GF_SOMETHING"] }, "")).toBe(null);
  });

  it("offers every other package once, never the current one", () => {
    const programs = [{ _id: "p1", name: "Week" }, { _id: "p2", name: "Weekend" }];
    const sw = { allowed: true, current: { track: "individual", programId: "p1" }, options: [{ track: "individual" }, { track: "flexy" }, { track: "group", gfPackage: "flexy" }] };
    expect(switchChoices(sw, programs).map((c) => [c.key, c.label])).toEqual([
      ["individual:p2", "Weekend (on your own)"],
      ["flexy:flexy", "Flexy"],
      ["group:flexy", "Flexy"],
    ]);
    expect(currentPackageLabel(sw, programs, "")).toBe("Week (on your own)");
    expect(currentPackageLabel({ current: { track: "group", gfPackage: "flexy" } }, programs, "")).toBe("Flexy (with your group)");
  });
});

describe("challenges", () => {
  const options = [{ _id: "a" }, { _id: "b" }, { _id: "c" }];
  const ch = (more: Record<string, unknown>) => ({ status: "approved", options, relations: [], ...more });

  it("with a maximum of 2, one choice still offers the others; two close them", () => {
    const one = ch({ maxResponse: 2, relations: [{ option: "a", status: "pending" }] });
    expect(optionState(one, options[1]).canTake).toBe(true);
    expect(optionState(one, options[0]).canDrop).toBe(true);
    const two = ch({ maxResponse: 2, relations: [{ option: "a" }, { option: { _id: "b" } }] });
    expect(optionState(two, options[2]).why).toBe("You have chosen all 2.");
  });

  it("a disabled option the student is on stays chosen without a button", () => {
    const s = optionState(ch({ relations: [{ option: "a" }] }), { _id: "a", disabled: true });
    expect(s).toMatchObject({ taken: true, canTake: false, canDrop: false });
    expect(s.why).toMatch(/withdrawn this option/);
  });

  it("a cancelled relation is neither a choice nor accepted conditions", () => {
    const v = challengeView(ch({ rules: [{ title: "R" }], relations: [{ option: "a", status: "cancelled" }] }));
    expect(v.chosen).toBe(0);
    expect(v.conditionsAccepted).toBe(false);
  });

  it.each([
    [{ status: "finalized", relations: [{ option: "a", status: "attended" }] }, "Your place is confirmed"],
    [{ status: "finalized", relations: [{ option: "a", status: "rejected" }] }, "Your application was not approved"],
    [{ status: "finalized" }, "Selections are closed"],
    [{ status: "draft" }, "This challenge is under review"],
    [{ status: "approved", relations: [{ option: "a" }] }, null],
  ])("standing box %#", (more, title) => expect(standingBox(ch(more))?.title ?? null).toBe(title));

  it("only web addresses in link tokens become links", () => {
    expect(lineParts("See (link::ftp://x.org/a) and (link::https://x.org/b).")).toEqual([
      { text: "See (link::ftp://x.org/a) and " },
      { link: "https://x.org/b" },
      { text: "." },
    ]);
  });
});

describe("arena", () => {
  it.each([
    [null, "open"],
    [{ accepted: true }, "unavailable"],
    [{ version: "v1", parentRequired: true }, "parent"],
    [{ version: "v1", accepted: true }, "open"],
    [{ version: "v1", required: false }, "open"],
    [{ version: "v1" }, "agree"],
  ])("agreement %#", (raw, state) => expect(consentState(readConsent(raw))).toBe(state));

  it("counts down from the server's clock on the page's own clock", () => {
    const a = anchorFrom("2026-12-15T10:00:00Z", "2026-12-15T11:00:05Z", 1000);
    expect(clockText(remainingMs(a, 1000), false)).toBe("1:00:05");
    expect(clockText(remainingMs(a, 1000 + 3_600_000), false)).toBe("00:05");
    expect(clockText(remainingMs(a, 1000 + 3_700_000), false)).toBe("00:00");
    expect(anchorFrom("nonsense", "2026-12-15T11:00:05Z", 0)).toBe(null);
  });

  it.each([
    ["submitted", false, "submitted"],
    ["expired", false, "timeUp"],
    ["started", true, "timeUp"],
    ["started", false, "live"],
    ["assigned", false, "assigned"],
  ])("%s with time up %s is %s", (status, up, phase) => expect(viewPhase(status, up)).toBe(phase));

  it("reads only codes of the service's shape and replies with a 24-digit id", () => {
    expect(errorCode({ kind: "http", message: "", retryable: false, code: "AI_CONSENT_REQUIRED" })).toBe("AI_CONSENT_REQUIRED");
    expect(errorCode({ kind: "http", message: "", retryable: false, code: "ai_consent" })).toBe(null);
    expect(reportable("0123456789abcdef01234567")).toBe(true);
    expect(reportable("0123456789ABCDEF01234567")).toBe(false);
  });
});
