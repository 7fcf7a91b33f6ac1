import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  catalogueEntries, countdown, examDisplayLabel, examRow, examTitle, gradeNumber, mergeApplications, saveNameOf, sections,
  subtitle, type App, type Context,
} from "../src/screens/exams/model";
import { removeExamErrorText } from "../src/errors/errorText";
import { forgetHandedIn, resetHandedIn } from "../src/screens/exams/handedIn";
import { installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { flush } from "./exam/portal";

const H = 3_600_000;
const NOW = Date.UTC(2026, 2, 10, 9, 0, 0);
const Z = "Europe/London";

function ctx(over: Partial<Context> = {}): Context {
  return { brand: "fonmarra", grade: "8", now: NOW, old: new Set(), windows: {}, ...over };
}

const win = (opensIn: number, closesIn: number, more: Record<string, unknown> = {}) => ({
  opensAt: NOW + opensIn, closesAt: NOW + closesIn, canStart: opensIn <= 0 && closesIn > 0, closed: closesIn <= 0, ...more,
});

describe("the application list", () => {
  it("merges active, current and old lists with the first of an id winning", () => {
    const { apps, old } = mergeApplications({
      activeApplications: [{ applicationId: "a", category: "first" }, { category: "no id" }],
      applications: [{ applicationId: "b" }],
      oldApplications: [{ applicationId: "a", category: "later" }, { applicationId: "c" }],
    });
    expect(apps.map((a) => [a.applicationId, a.category ?? null])).toEqual([["a", "first"], ["b", null], ["c", null]]);
    expect([...old]).toEqual(["c"]);
  });
});

describe("labels", () => {
  it.each([
    ["dovrani", "English", "Deutsch", "Deutsch", "Deutsch"],
    ["dovrani", "Mathematics", "Español", "Mathematics", "Mathematics · Español"],
    ["dovrani", "English Essay Challenge", "English", "English Essay Challenge", "English Essay Challenge"],
    ["fonmarra", "Physics", "English", "Physics", "Physics"],
  ])("%s %s in %s", (brand, category, language, title, label) => {
    expect(examTitle({ category, language }, brand)).toBe(title);
    expect(examDisplayLabel(brand, { name: category }, language)).toBe(label);
  });
});

describe("countdowns", () => {
  it.each([
    [30 * H, true, "30:00", "until it opens"],
    [47 * H, true, "47:00", "until it opens"],
    [48 * H, true, "12 Mar", "opens in 2 days"],
    [5 * H + 61_000, true, "05:01:01", "until it opens"],
    [3 * H + 60_000, false, "3:01", "hours left"],
    [59 * 60_000 + 5000, false, "59:05", "left in the window"],
    [-5000, false, "00:00", "left in the window"],
  ])("%s ms ahead (opening %s)", (ahead, opening, value, unit) => {
    expect(countdown(NOW + ahead, opening, NOW, Z)).toEqual({ value, unit });
  });
});

describe("one application", () => {
  it("a trial that was never started offers the trial and not the exam", () => {
    const app: App = { applicationId: "a", simulationExamId: "s1", isWaiting: false, native: { exam: { session: {} } } };
    const r = examRow(app, ctx({ windows: { a: win(-H, 5 * H) } }));
    expect(r.trialOffered).toBe(true);
    expect(r.mayStart).toBe(false);
    const started = examRow({ ...app, native: { examStart: new Date(NOW - 60_000).toISOString() } }, ctx({ windows: { a: win(-H, 5 * H) } }));
    expect(started.mayStart).toBe(true);
  });

  it("a caskene exam sat in grade 12 never shows results pending", () => {
    const app: App = { applicationId: "a", examStatus: "past", participated: true };
    expect(examRow(app, ctx({ brand: "caskene", grade: "Grade 12" })).resultsPending).toBe(false);
    expect(examRow(app, ctx({ brand: "caskene", grade: "grade 9" })).resultsPending).toBe(true);
    expect(examRow({ ...app, sessionAlias: "Trial Exam" }, ctx()).resultsPending).toBe(false);
  });

  it("grades read as numbers", () => {
    expect([gradeNumber("grade 11"), gradeNumber(7), gradeNumber({ name: "Grade 3" }), gradeNumber("12a")]).toEqual([11, 7, 3, null]);
  });
});

describe("sections", () => {
  const app = (id: string, more: App = {}) => ({ applicationId: id, ...more });
  it("sorts into open now, coming up and earlier with the band heading", () => {
    const apps = [
      app("open"),
      app("soon"),
      app("later"),
      app("none"),
      app("done", { native: { examSubmitted: true } }),
    ];
    const windows = { open: win(-H, H), soon: win(2 * H, 5 * H), later: win(30 * H, 40 * H), done: win(-5 * H, -H) };
    const s = sections(apps.map((a) => examRow(a, ctx({ windows }))));
    expect(s.heading).toBe("Open now");
    expect(s.cards.map((r) => r.id)).toEqual(["open"]);
    expect(s.comingUp.map((r) => r.id)).toEqual(["soon", "later", "none"]);
    expect(s.earlier.map((r) => r.id)).toEqual(["done"]);
    const quiet = sections(apps.slice(1, 4).map((a) => examRow(a, ctx({ windows }))));
    expect([quiet.heading, quiet.cards.map((r) => r.id), quiet.comingUp.map((r) => r.id)]).toEqual(["Coming up next", ["soon", "later"], ["none"]]);
  });

  it("is headed Extra time when every open card waits for its extra time", () => {
    const extra = {
      native: { examSubmitted: true },
      extraTime: [{ _id: "x", state: "queued", minutes: 20, startsAt: new Date(NOW + 2 * H).toISOString() }],
    };
    const rows = [examRow(app("e", extra), ctx({ windows: { e: win(-5 * H, -H) } }))];
    const s = sections(rows);
    expect(s.heading).toBe("Extra time");
    expect(subtitle(rows[0], "card", NOW, Z, "fonmarra")).toBe("20 extra minutes open in 02:00:00");
  });
});

describe("subtitles", () => {
  it("names today's closing and the paper length, and the language first for dovrani subjects", () => {
    const r = examRow(
      { applicationId: "a", category: "Maths", language: "Español", native: { exam: { examTime: 90 } } },
      ctx({ brand: "dovrani", windows: { a: win(-H, 3 * H) } }),
    );
    expect(subtitle(r, "card", NOW, Z, "dovrani")).toBe("Español · Today, closes 12:00 · 90-minute paper");
  });
});

describe("removal failures", () => {
  it.each([
    [{ kind: "server", retryable: false, code: "EXAM_REMOVE_STARTED", serverMessage: "The server answered 409." }, "This exam can no longer be removed."],
    [{ kind: "server", retryable: false, code: "EXAM_REMOVE_TEAM", serverMessage: " Your team owns it. " }, "Your team owns it."],
    [{ kind: "offline", retryable: true, message: "x" }, "You are offline."],
  ])("%o", (failure, text) => expect(removeExamErrorText(failure)).toBe(text));
});

describe("the catalogue", () => {
  it("labels entries and reads their start times", () => {
    expect(
      catalogueEntries([
        { _id: "e1", item: { _id: "i1", name: "Maths", startTime: "05-03-2027 10:00" } },
        { _id: "e2", item: { sessionName: "Round 2", startTime: "soon" } },
        { item: {} },
      ]),
    ).toEqual([
      { id: "i1", label: "Maths", when: "5 March · 10:00" },
      { id: "e2", label: "Round 2", when: "soon" },
    ]);
  });

  it("saves a paper under its last path segment without the query", () => {
    expect(saveNameOf("https://x.test/papers/2025%20maths.pdf?token=1#p", "T")).toBe("2025 maths.pdf");
    expect(saveNameOf("https://x.test/", "Study material")).toBe("Study material.pdf");
    // An encoded separator stays encoded, so the name stays one segment.
    expect(saveNameOf("https://x.test/a/..%2F..%2Fbashrc", "T")).toBe("..%2F..%2Fbashrc");
    expect(saveNameOf("https://x.test/a/%2E%2E?x", "T")).toBe("T.pdf");
  });
});

// A hand-in whose answer was lost, then an end before the room tried again: the list is where the
// client sees the exam handed in, and what this computer kept of it goes then.
describe("an application seen handed in", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell({ handlers: { exam_draft_clear: null, exam_outbox_clear_all: null, exam_will_clear: null } });
    resetHandedIn();
  });
  afterEach(() => removeFakeShell());
  const cleared = () =>
    ["exam_draft_clear", "exam_outbox_clear_all", "exam_will_clear"].map((c) => shell.callsOf(c as never).map((x) => x.args.applicationId));
  const extra = (state: string, startsIn: number) => [{ _id: "x", state, minutes: 20, startsAt: new Date(NOW + startsIn).toISOString() }];

  it("has its drafts, unsent answers and will cleared once a page, unless an extra time runs or may be started", async () => {
    const rows = [
      examRow({ applicationId: "done", native: { examSubmitted: true } }, ctx()),
      examRow({ applicationId: "open", native: {} }, ctx()),
      examRow({ applicationId: "extra", native: { examSubmitted: true }, extraTime: extra("active", -H) }, ctx()),
      examRow({ applicationId: "startable", native: { examSubmitted: true }, extraTime: extra("queued", -60_000) }, ctx()),
      examRow({ applicationId: "later", native: { examSubmitted: true }, extraTime: extra("queued", 2 * H) }, ctx()),
    ];
    forgetHandedIn(rows);
    forgetHandedIn(rows);
    await flush();
    expect(cleared()).toEqual([["done", "later"], ["done", "later"], ["done", "later"]]);
  });

  // The list's data stays while the portal does not answer, and the rows are worked out again at
  // every tick: an extra time it showed open to start may be under way in the exam window by the
  // time its entry window passes, and what is written in it is only on this computer.
  it("is judged on the list as it came, not again as the clock runs on over it", async () => {
    const app = {
      applicationId: "sitting", native: { examSubmitted: true },
      extraTime: [{ _id: "x", state: "queued", minutes: 30, startsAt: new Date(NOW - 60_000).toISOString(),
        endsAt: new Date(NOW + 10 * 60_000).toISOString() }],
    };
    forgetHandedIn([examRow(app, ctx())]);
    forgetHandedIn([examRow(app, ctx({ now: NOW + 20 * 60_000 }))]);
    await flush();
    expect(cleared()).toEqual([[], [], []]);
    // The portal answers again: it would say "active" had the student started it.
    forgetHandedIn([examRow(structuredClone(app), ctx({ now: NOW + 20 * 60_000 }))]);
    await flush();
    expect(cleared()).toEqual([["sitting"], ["sitting"], ["sitting"]]);
  });
});
