import { describe, expect, it } from "vitest";
import { examPhase, examTimeZone, extraTimeOpening, isStartable, pendingExtension, readExtensions, runningExtension } from "../../src/screens/exam/phase";
import { normaliseCode, phoneCheck, slotOrder, slotStateLabel, uploadPercent } from "../../src/screens/exam/recorder";
import { clockText, timeLeftText } from "../../src/screens/exam/screen";
import { essayLanguage, insertionAllowed, topicIntro, wordBand, wordCount } from "../../src/screens/exam/essay";
import { outcomeSentence } from "../../src/screens/exam/survey";

const NOW = Date.parse("2026-12-15T10:00:00Z");
const MIN = 60_000;
const win = (over: Record<string, unknown> = {}) => ({
  opensAt: NOW - 10 * MIN, closesAt: NOW + 60 * MIN, examEndsAt: NOW + 50 * MIN, canStart: true, closed: false,
  awaitingOpen: false, canWrite: true, canSubmit: true, ...over,
});
const base = { paid: true, participated: false, submitted: false, examStart: "2026-12-15T09:55:00Z", recordStarted: true, now: NOW };

describe("examPhase", () => {
  const waiting = (mins: number) => win({ opensAt: NOW + mins * MIN, canStart: false, awaitingOpen: true, canWrite: false });
  it.each([
    ["no window", { window: null }, "loading"],
    ["opens in 20 minutes", { window: waiting(20) }, "preparing"],
    ["opens in exactly 30 minutes", { window: waiting(30) }, "preparing"],
    ["opens in 31 minutes", { window: waiting(31) }, "waiting"],
    ["paid absent", { window: win(), paid: undefined }, "active"],
    ["paid false", { window: win(), paid: false }, "awaitingPayment"],
    ["closed before unpaid", { window: win({ closed: true }), paid: false }, "missed"],
    ["closed after sitting", { window: win({ closed: true }), participated: true }, "ended"],
    ["handed in", { window: win(), submitted: true }, "ended"],
    ["handed in, extension queued in an hour", { window: win(), submitted: true, pendingOpensAt: NOW + 60 * MIN }, "waiting"],
    ["handed in, extension startable now", { window: win(), submitted: true, reenterable: true }, "active"],
    ["registration needed", { window: win(), registrationRequired: " CodeCombat " }, "pendingRegistration"],
    ["not started", { window: win(), examStart: null }, "preparing"],
    ["recording not started", { window: win(), recordStarted: false }, "preparing"],
    ["displaced", { window: win(), displaced: true }, "takenOver"],
  ])("%s", (_name, over, kind) => {
    const phase = examPhase({ ...base, ...over } as any);
    expect(phase.kind).toBe(kind);
    if (phase.kind === "pendingRegistration") expect(phase.provider).toBe("CodeCombat");
    if (phase.kind === "waiting") expect(phase.opensAt).toBeGreaterThan(NOW);
  });

  it("a window awaiting its opening becomes startable when it reaches it", () => {
    const w = win({ canStart: false, awaitingOpen: true, opensAt: NOW });
    expect(isStartable(w, NOW - 1)).toBe(false);
    expect(isStartable(w, NOW)).toBe(true);
    expect(isStartable(null, NOW)).toBe(false);
  });
});

describe("extra time", () => {
  const ext = (over: Record<string, unknown>) => readExtensions([{ _id: "x", state: "queued", minutes: 20, reason: "r", ...over }]);
  it("a queued entry whose entry window is open may be started now", () => {
    const list = ext({ effectiveFrom: new Date(NOW - MIN).toISOString(), entryWindowMinutes: 10 });
    expect(runningExtension(null, list, NOW)).toMatchObject({ running: false, minutes: 20 });
    expect(runningExtension(null, list, NOW + 10 * MIN)).toBeNull();
    expect(runningExtension({ _id: "a", minutes: 5 }, list, NOW)).toMatchObject({ running: true, minutes: 5 });
  });
  it("a pending one shows only once the main time is over", () => {
    const list = ext({ effectiveFrom: new Date(NOW + 90 * MIN).toISOString(), entryWindowMinutes: 10 });
    expect(pendingExtension(list, { submitted: false, window: win() as any }, NOW)).toBeNull();
    expect(pendingExtension(list, { submitted: true, window: win() as any }, NOW)).toMatchObject({ entryWindowMinutes: 10, minutes: 20 });
  });
  it("opening texts", () => {
    const p = { _id: "x", minutes: 1, reason: null, opensAt: NOW + 3_723_000, entryWindowMinutes: 1 };
    expect(extraTimeOpening(p, "Europe/London", NOW)).toEqual({ lead: "1 extra minute open in 01:02:03", entry: "Start within 1 minute of it opening" });
    const later = { ...p, minutes: 15, opensAt: Date.parse("2026-12-20T14:05:00Z"), entryWindowMinutes: null };
    expect(extraTimeOpening(later, "Europe/Berlin", NOW).lead).toBe("15 extra minutes open at 15:05 on 20 December");
  });
  it.each([["  Europe/Paris ", "Europe/Paris"], ["Mars/Olympus", "Europe/London"], [null, "Europe/London"]])(
    "zone %s reads %s", (zone, want) => expect(examTimeZone(zone)).toBe(want),
  );
});

describe("recording slots", () => {
  it("order: screen, external cameras by number (unparsable as 99), this computer's camera last", () => {
    const ids = ["cam-3", "cam-x", "screen", "cam-1", "cam-2", "cam-120"].map((id) => ({ id }));
    expect(slotOrder(ids).map((s) => s.id)).toEqual(["screen", "cam-2", "cam-3", "cam-x", "cam-120", "cam-1"]);
  });
  it.each([
    [40, 10, 20, true, 50], [50, 9, 20, true, 50], [0, 20, 20, true, 99], [70, 0, 0, false, 100], [Number.NaN, 0, 0, true, 99],
    [Number.NaN, 0, 3, true, 0], [0, 199, 200, true, 99],
  ])("upload percent from %s with %s of %s", (prev, uploaded, total, sending, want) =>
    expect(uploadPercent(prev, { uploaded, total }, sending)).toBe(want),
  );
  it.each([
    [{ connected: true, lastHeartbeatAt: new Date(NOW - 299_000).toISOString() }, true],
    [{ connected: true, lastHeartbeatAt: new Date(NOW - 301_000).toISOString() }, false],
    [{ connected: true, lastHeartbeatAt: new Date(NOW - 400_000).toISOString(), active: { lastHeartbeatAt: new Date(NOW).toISOString() } }, true],
    [{ connected: true }, true],
    [{ connected: false }, false],
    [null, false],
  ])("phone freshness of %j", (status, ok) => expect(phoneCheck(status, NOW).ok).toBe(ok));
  it("state texts", () => {
    expect(slotStateLabel({ state: "paired", connected: false })).toBe("Waiting for your phone");
    expect(slotStateLabel({ state: "failed", message: null })).toBe("This source is not working.");
  });
});

describe("essays", () => {
  const r = { min: 100, max: 300 };
  it.each([[90, "tolerance"], [89, "outside"], [100, "within"], [330, "tolerance"], [331, "outside"]])(
    "%s words against 100–300 is %s", (n, band) => expect(wordBand(n as number, r)).toBe(band),
  );
  // Unicode's white space, not JavaScript's: U+0085 (next line) parts words, U+FEFF (a byte-order
  // mark, no blank) does not.
  it.each([
    { what: "tabs, no-break spaces and line breaks", text: " a\tb\u00a0c\n\nd ", n: 4 },
    { what: "a next-line character", text: "a\u0085b", n: 2 },
    { what: "a byte-order mark", text: "a\ufeffb", n: 1 },
    { what: "ogham, figure, line and ideographic spaces", text: "a\u1680b\u2007c\u2028d\u3000e", n: 5 },
    { what: "a zero-width space", text: "a\u200bb", n: 1 },
    { what: "white space alone", text: "\u0085 \u3000", n: 0 },
  ])("$what: $n words", ({ text, n }) => expect(wordCount(text)).toBe(n));
  it.each([["Español", "es"], [{ name: "Français" }, "fr"], [{ code: "deu" }, "de"], ["Latin", "en"], [null, "en"]])(
    "language %j is %s", (l, want) => expect(essayLanguage(l)).toBe(want),
  );
  it("only the essay's own copied text may be pasted", () => {
    expect(insertionAllowed("a\r\nb", "a\nb")).toBe(true);
    expect(insertionAllowed("other", "a\nb")).toBe(false);
    expect(insertionAllowed("x", null)).toBe(false);
  });
  it("topic introductions count topics in words from two to five", () => {
    expect(topicIntro("de", 3, 1)).toContain("eines der drei folgenden");
    expect(topicIntro("en", 7, 1)).toContain("one of the 7 topics");
    expect(topicIntro("en", 4, 2)).toBe(" Choose 2 topics to answer in this exam. Your choice is saved when you start writing and cannot be changed afterwards.");
  });
});

describe("recording outcome sentences", () => {
  const o = (over: Record<string, number>) => ({ at: 1, recorded: 0, skipped: 0, truncated: 0, unclosed: 0, ...over });
  it.each([
    [null, "This computer has no record of what your recording did. If you sat this exam somewhere else, that computer has it.", false],
    [o({ unclosed: 2, recorded: 1 }), "2 sources could not be closed. Your answers were handed in either way.", true],
    [o({ truncated: 1, recorded: 2 }), "One source was incomplete — part of it did not reach us.", true],
    [o({ skipped: 3 }), "No recording was made: every source was skipped before the exam started.", true],
    [o({ recorded: 2, skipped: 1 }), "2 sources recorded, 1 skipped.", false],
    [o({ recorded: 1 }), "1 source recorded.", false],
  ])("%j", (record, text, quote) => expect(outcomeSentence(record)).toEqual({ text, quote }));
});

describe("small texts of the exam screens", () => {
  it.each([
    [150 * MIN, "2 hours left"], [119.5 * MIN, "2 hours left"], [90 * MIN, "90 minutes left"], [MIN, "1 minute left"], [0, null], [-5, null],
  ])("%s ms left on the desk reads %s", (ms, text) => expect(timeLeftText(ms)).toBe(text));
  it.each([[3_725_000, "1:02:05"], [59_000, "0:59"], [-1, "0:00"]])("the room's countdown of %s ms is %s", (ms, text) =>
    expect(clockText(ms)).toBe(text));
  it("a typed pairing code becomes eight capitals and digits", () => expect(normaliseCode("ab-12 cd34x")).toBe("AB12CD34"));
});
