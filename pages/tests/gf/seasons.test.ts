import { describe, expect, it } from "vitest";
import { clampPage, groupSeasons, programUrl, seasonPill, visibleTeasers } from "../../src/screens/gf/seasons";

const NOW = Date.UTC(2026, 11, 15);

describe("seasons list", () => {
  it("a season in Orlando starting in 2027 hides the Orlando teaser; page 2 or a search hides them all", () => {
    const seasons = [{ name: "GF", location: "  ORLANDO,   Florida", startDate: "01/02/2027" }, { name: "Berlin", startDate: "05/05/2026" }];
    expect(visibleTeasers(seasons, 1, "").map((t) => t.id)).toEqual(["barcelona", "berlin", "lisbon", "new-york"]);
    expect(visibleTeasers([{ ...seasons[0], status: "deleted" }], 1, "")).toHaveLength(5);
    expect(visibleTeasers(seasons, 2, "")).toEqual([]);
    expect(visibleTeasers(seasons, 1, "x")).toEqual([]);
  });

  it("groups sorted seasons by period", () => {
    const groups = groupSeasons([{ name: "past", endDate: "01/01/2025" }, { name: "soon", startDate: "01/02/2027" }, { name: "none" }], NOW);
    expect(groups.map((g) => g.period)).toEqual(["upcoming", "undated", "past"]);
  });

  it.each([
    [{ status: "open", countryLimits: [{ country: { name: "Norland" }, isRegistrationActive: false }] }, "Closed where you are"],
    [{ status: "open" }, "Registration open"],
    [{ status: "pending" }, "Not announced yet"],
    [{ status: "closed" }, "Registration closed"],
    [{ status: "open", endDate: "01/01/2025" }, "Finished"],
  ])("pill %#", (season, text) => expect(seasonPill(season, NOW, "Norland").text).toBe(text));

  it.each([
    ["https://example.org/program.pdf", "https://example.org/program.pdf"],
    ["http://example.org/program.pdf", null],
    ["https://user:pw@example.org/p.pdf", null],
    ["javascript:alert(1)", null],
    ["not an address", null],
  ])("programme address %s", (raw, expected) => {
    expect(programUrl({ gfV2: { enabled: true, content: { programUrl: raw } } })).toBe(expected);
  });

  it("clamps the page", () => {
    expect([clampPage(0, 250), clampPage(9, 250), clampPage(2, 0)]).toEqual([1, 3, 1]);
  });
});
