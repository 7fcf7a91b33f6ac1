import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  compareSeasons,
  countryLimit,
  dueDateRows,
  fixedDueDateLines,
  flexyPrice,
  friendlyGfError,
  gradeAllowsGrandFinal,
  loadPoster,
  paymentState,
  priceNote,
  readSeasonDate,
  registrationWindow,
  resetGfFlags,
  seasonDates,
  seasonPeriod,
  waitingNotice,
  canJoinWaitingList,
  paymentTitle,
  paymentStatusNote,
} from "../../src/screens/gf/grandfinal";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../src/shell/fake";

const NOW = Date.UTC(2027, 1, 10, 12, 0, 0); // 10 February 2027
const pay = (id: string, kind: string, status: string, amount = 100, more: Record<string, unknown> = {}) => ({
  _id: id, kind, status, amount, payable: status === "pending", ...more,
});

describe("season dates and periods", () => {
  it.each([
    ["31/02/2027", Date.UTC(2027, 1, 31)],
    ["00/01/2027", null],
    ["01/13/2027", null],
    ["01/01/1899", null],
    ["1/2", null],
    ["aa/01/2027", null],
  ])("%s reads as %s", (value, expected) => expect(readSeasonDate(value)).toBe(expected));

  it("a season ending today runs until the last millisecond of the day", () => {
    const s = { startDate: "01/02/2027", endDate: "10/02/2027" };
    expect(seasonPeriod(s, Date.UTC(2027, 1, 10, 23, 59, 59, 999))).toBe("running");
    expect(seasonPeriod(s, Date.UTC(2027, 1, 11))).toBe("past");
    expect(seasonPeriod({ startDate: "11/02/2027" }, NOW)).toBe("upcoming");
    expect(seasonPeriod({}, NOW)).toBe("undated");
  });

  it("orders running, upcoming, undated, then past newest first", () => {
    const seasons = [
      { name: "old", endDate: "01/01/2026" },
      { name: "older", endDate: "01/01/2025" },
      { name: "B undated" },
      { name: "A undated" },
      { name: "later", startDate: "01/06/2027" },
      { name: "soon", startDate: "01/03/2027" },
      { name: "now", startDate: "01/02/2027", endDate: "20/02/2027" },
    ];
    const names = [...seasons].sort((a, b) => compareSeasons(a, b, NOW)).map((s) => s.name);
    expect(names).toEqual(["now", "soon", "later", "A undated", "B undated", "old", "older"]);
  });

  it("writes the dates out", () => {
    expect(seasonDates({ startDate: "01/02/2027", endDate: "05/02/2027" })).toBe("1 February 2027 – 5 February 2027");
    expect(seasonDates({ endDate: "sometime" })).toBe("sometime");
  });
});

describe("registration window", () => {
  const season = {
    status: "open",
    isIndividualActive: true,
    isFlexyActive: false,
    countryLimits: [{ country: { name: "Norland" }, isRegistrationActive: false }],
    subdivisionLimits: [
      { country: { name: "Norland" }, subdivision: { code: "NL-N", name: "North" }, isRegistrationActive: true, isIndividualActive: false },
    ],
  };
  it.each([
    [{ ...season, endDate: "01/01/2027" }, "individual", null, "past"],
    [{ ...season, status: "pending" }, "individual", null, "not-open"],
    [season, "flexy", null, "track"],
    [season, "individual", null, "country"],
    [season, "individual", "NL-N", "country"],
    [season, "individual", "NL-S", "country"],
  ])("%#", (s, track, sub, reason) => {
    expect(registrationWindow(s, track as "individual", "norland", NOW, null, sub).reason).toBe(reason);
  });

  it("a subdivision limit wins over the country limit", () => {
    expect(countryLimit(season, "NORLAND", "nl-n")?.subdivision?.name).toBe("North");
    expect(registrationWindow(season, "individual", "Norland", NOW, null, "NL-N").why).toBe(
      "Individual participation is not open for North.",
    );
    expect(registrationWindow(season, "individual", "Norland", NOW, null, null).why).toBe(
      "The organisers have closed Grand Final registration for Norland.",
    );
    expect(registrationWindow(season, "individual", "Elsewhere", NOW).open).toBe(true);
  });

  it("a v2 season follows the eligibility record", () => {
    const v2 = { ...season, countryLimits: [], gfV2: { enabled: true } };
    expect(registrationWindow(v2, "individual", "X", NOW, { blockedGrade: true }).reason).toBe("grade");
    expect(registrationWindow(v2, "individual", "X", NOW, { registration: { open: false, reason: "GF_SEASON_NOT_OPEN" } }).why).toBe(
      "Registration for this Grand Final is not open.",
    );
    const closed = { ...v2, gfV2: { enabled: true, registrationClosesAt: "2027-02-01T00:00:00Z" } };
    expect(registrationWindow(closed, "individual", "X", NOW, {}).why).toBe("Registration for this Grand Final has closed.");
    expect(registrationWindow(v2, "individual", "X", NOW, { eligible: false }).reason).toBe("not-eligible");
  });
});

describe("grade rule", () => {
  it.each([
    [{ userType: "student", grade: "12" }, false],
    [{ userType: "student", grade: { name: "Grade 2" } }, false],
    [{ userType: "student", grade: "graduated" }, false],
    [{ userType: "student", grade: 5 }, true],
    [{ userType: "teacher", grade: "12" }, true],
    [{ userType: "supervisor", grade: "1" }, true],
    [null, true],
  ])("%o allowed: %s", (profile, allowed) => expect(gradeAllowsGrandFinal(profile)).toBe(allowed));
});

describe("waiting list", () => {
  it("only a not-eligible student without an entry or place may join", () => {
    expect(canJoinWaitingList({ eligible: false })).toBe(true);
    expect(canJoinWaitingList({ eligible: false, waiting: { status: "waiting" } })).toBe(false);
    expect(canJoinWaitingList({ eligible: false, waiting: { status: "left" } })).toBe(true);
    expect(canJoinWaitingList({ eligible: false, notice: { reason: "grade" } })).toBe(false);
    expect(canJoinWaitingList({ eligible: false, hasParticipation: true })).toBe(false);
  });

  it("picks the reason and the built-in texts", () => {
    const n = waitingNotice({ notice: { examState: "estrelia" } }, null);
    expect(n.reason).toBe("below-threshold");
    expect(n.layout).toBeNull();
    expect(n.paragraphs[0]).toMatch(/at least 40 points/);
    expect([n.yes, n.no]).toEqual(["Yes", "No"]);
    expect(waitingNotice({ notice: {} }, null).reason).toBe("no-exam");
  });

  it("merges the season's layout over the built-in one", () => {
    const season = { gfV2: { enabled: true, content: { waiting: { noExam: { student: { title: "Custom", exams: ["", "Spring exam"] } } } } } };
    const n = waitingNotice({ notice: { examState: "none" } }, season);
    expect(n.layout?.title).toBe("Custom");
    expect(n.layout?.exams).toEqual(["Spring exam"]);
    expect(n.layout?.after[0]).toMatch(/^However/);
    expect(n.title).toBe("Custom");
    expect(n.question).toBe("I would like to be added to the waiting list under these conditions.");
    expect([n.yes, n.no]).toEqual(["Continue", "Not now"]);
    const noExams = waitingNotice({ notice: { examState: "none", layout: { title: "T" } } }, null);
    expect(noExams.layout?.after).toEqual([]);
  });
});

describe("prices", () => {
  it("a 100 % rank discount makes Flexy free and caps the deposit", () => {
    const season = { gfV2: { enabled: true, pricing: { flexyStudent: 50_000 }, deposit: { flexy: 10_000 } } };
    const p = flexyPrice(season, { pct: 100, rank: 1 });
    expect(p).toMatchObject({ total: 0, deposit: 0, base: 50_000, discount: { amount: 50_000 } });
    expect(flexyPrice({}, null)).toBeNull();
    expect(flexyPrice({ flexyDepositPrice: 200 }, { pct: 50 })).toMatchObject({ total: 200, deposit: 200, discount: null });
  });

  it.each([
    [{ v2: true, earlyBirdLocked: true }, "Early-bird price, kept because your deposit is paid."],
    [{ v2: true, isEarlyBird: true, discount: { source: "combined", parts: [{ source: "top3" }] } }, "Early-bird price, which top-3 students keep after the cut-off."],
    [{ v2: true, isEarlyBird: true, discount: { source: "promo" } }, "Early-bird price until March 1, 2027."],
    [{ v2: true }, "Regular price."],
    [{ v2: false }, ""],
  ])("price note %#", (state, note) => expect(priceNote(state, "2027-03-01T00:00:00Z")).toBe(note));
});

describe("payment titles and notes", () => {
  it("names the Flexy remainder and notes a credited payment", () => {
    expect(paymentTitle({ paymentTitle: "Flexy Payment" })).toBe("Flexy Remaining Payment");
    expect(paymentTitle({ paymentTitle: "Flexy Payment", kind: "guest" })).toBe("Flexy Payment");
    expect(paymentTitle({})).toBe("Payment");
    expect(paymentStatusNote({ status: "paid", ticketNo: "T1", paymentTitle: "Deposit Payment" }, { v2: true, package: "flexy" })).toBe(
      "Paid · T1 · Credited to your new package",
    );
    expect(paymentStatusNote({ status: "pending", dueAt: "2027-03-01T00:00:00Z" })).toBe("Not paid yet · Due March 1, 2027");
  });
});

describe("payment state", () => {
  it.each([
    ["only a cancelled payment", { payments: [pay("a", "deposit", "canceled")] }, "noPayments"],
    ["a cancelled and a paid payment", { payments: [pay("a", "deposit", "canceled"), pay("b", "deposit", "paid")] }, "paid"],
    ["no place", null, "noPayments"],
    ["older place not open", { payments: [pay("a", "deposit", "pending")] }, "awaitingOpen"],
  ])("%s", (_, place, status) => expect(paymentState(place).status).toBe(status));

  it("pays an unpaid deposit first, then everything together", () => {
    const place = { paymentIsOpen: true, payments: [pay("r", "remaining", "pending", 500), pay("d", "deposit", "pending", 100)] };
    expect(paymentState(place)).toMatchObject({ status: "payableNow", payableIds: ["d"], payableAmount: 100 });
    place.payments[1].status = "paid";
    expect(paymentState(place)).toMatchObject({ status: "payableNow", payableIds: ["r"], payableAmount: 500 });
  });

  it("a v2 place held on the visa date", () => {
    const gfState = { v2: true, paymentOpen: false, paymentBlockedReason: "visaDate" };
    expect(paymentState({ gfState, payments: [pay("d", "deposit", "pending")] })).toMatchObject({
      status: "payableNow", needsVisaDate: true, heldOnVisa: true,
    });
    expect(paymentState({ gfState, payments: [pay("d", "deposit", "pending", 1, { payable: false })] }).status).toBe("awaitingOpen");
  });

  it("a v2 gate closed for an unknown reason blocks with no reason", () => {
    const place = { gfState: { v2: true, paymentOpen: false, paymentBlockedReason: "mystery" }, payments: [pay("d", "deposit", "pending")] };
    expect(paymentState(place)).toMatchObject({ status: "blocked", blockedReason: null });
    place.gfState.paymentBlockedReason = "contract";
    expect(paymentState(place).blockedReason).toBe("contract");
  });

  it("an older place waits on a companion with missing details", () => {
    const place = {
      paymentIsOpen: true,
      payments: [pay("d", "deposit", "pending")],
      linkedParticipants: [
        { status: "accepted", user: { firstName: "Ada", lastName: "King", needsUpdate: true } },
        { status: "declined", user: { firstName: "Old", lastName: "Friend", needsUpdate: true } },
      ],
    };
    expect(paymentState(place)).toMatchObject({ status: "blocked", waitingOn: ["Ada King"] });
  });
});

describe("due dates", () => {
  const place = {
    gfState: {
      visaMode: "collect",
      depositDueAt: "2027-03-01T00:00:00Z",
      remainingDueAt: "2027-05-01T00:00:00Z",
      warnings: ["remainingOverdue", "remainingOverdue"],
      fixedDueDates: { deposit: "2027-03-01T00:00:00Z", remaining: "2027-05-01T00:00:00Z" },
    },
    payments: [pay("d", "deposit", "paid"), pay("r", "remaining", "pending")],
  };
  it("lists only the rows still owed", () => {
    expect(dueDateRows(place)).toEqual([{ key: "remaining", label: "Remaining Payment Deadline", date: "May 1, 2027", overdue: true }]);
  });
  it("writes the fixed due-date lines with the deposit prices", () => {
    const unpaid = { ...place, payments: [pay("d", "deposit", "pending")] };
    const season = { gfV2: { deposit: { program: 30_000, programRegular: 35_050 } } };
    expect(fixedDueDateLines(unpaid, season, "EUR", NOW)).toEqual([
      "Deposit: by 1 March 2027 for the early-bird price (€300); after that the regular deposit (€350.50) applies.",
      "Remaining balance: by 1 May 2027.",
    ]);
    expect(fixedDueDateLines(unpaid, season, "EUR", Date.UTC(2027, 3, 1))).toEqual(["Remaining balance: by 1 May 2027."]);
  });
});

describe("service failures and the poster", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    resetGfFlags();
  });
  afterEach(() => removeFakeShell());

  it.each([
    ["Cannot read properties of undefined (reading 'x')", true],
    ["  TypeError: boom", true],
    ["x.map is not a function", true],
    ["Your place is full.", false],
  ])("%s", (sentence, hidden) => {
    expect(friendlyGfError(sentence) !== sentence).toBe(hidden);
  });

  it("stops asking for the poster once the core says it lacks the command", async () => {
    const season = { poster: { upload: { fileName: "p.png", entityType: "season", entityId: "s1" } } };
    let asked = 0;
    shell.handle("gf_image", () => {
      asked += 1;
      throw new Error("unknown command gf_image");
    });
    expect(await loadPoster(season)).toBeNull();
    expect(await loadPoster(season)).toBeNull();
    expect(asked).toBe(1);
    expect(await loadPoster({ poster: { upload: { fileName: "p.png" } } })).toBeNull();
  });
});
