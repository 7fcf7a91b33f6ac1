// The browser walk of a challenge paper: a picture to generate and a page to build, each
// generated, chosen and submitted, to "All challenges completed", with the portal behind the
// fake shell keeping the quota and the submissions.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage } from "./harness";
import { clean } from "./bare";
import { A, examComputer } from "./exam-stage";

const env = servedBrowser();
const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });

const paper = `
  state.started = true;
  Object.assign(rec, { running: true, recordStarted: true, applicationId: A,
    slots: [{ id: "screen", label: "Your screen", state: { state: "recording" }, required: true }] });
  const portal = { left: 2, images: { c1: [], c2: [] }, submitted: {}, generated: [] };
  window.__portal = portal;
  state.paper = {
    exam: { examType: "challenges" },
    questions: [],
    get challenges() {
      return [
        { _id: "c1", category: "sd", name: "Draw a lighthouse", quota: { remaining: portal.left, total: 3 },
          submission: portal.submitted.c1 ? { imageId: portal.submitted.c1 } : null },
        { _id: "c2", category: "vibecoding", name: "A page about owls",
          submission: portal.submitted.c2 ? { imageId: portal.submitted.c2 } : null },
      ];
    },
  };
  const generate = (challengeId, entry) => {
    portal.generated.push({ challengeId, ...entry });
    portal.images[challengeId].unshift(entry);
    return { image: entry, reused: false };
  };
  state.routes = {
    "POST /api/imagination/image/fetch/my-images": (a) => ({ images: portal.images[a.body.challengeId] ?? [] }),
    "POST /api/imagination/vibe-coding/fetch/my-images": (a) => ({ images: portal.images[a.body.challengeId] ?? [] }),
    "POST /api/file/bedrock/generate/image": (a) => {
      if (!a.patient) throw { kind: "client", message: "generation sent without patience", retryable: false };
      portal.left -= 1;
      return generate(a.body.challengeId, { _id: "g1", category: "sd", prompt: a.body.prompt });
    },
    "POST /api/file/bedrock/generate/html": (a) => generate(a.body.challengeId, { _id: "h1", category: "vibecoding", prompt: a.body.prompt, outputHtml: "<h1>Owls</h1>" }),
    ["POST /api/exam/arena-v2/exam/" + A + "/challenge/submit"]: (a) => {
      if (a.body.signature !== "sig-1") throw { kind: "server", message: "The server refused this.", retryable: false, status: 400, serverMessage: "bad signature" };
      portal.submitted[a.body.challengeId] = a.body.imageId;
      return {};
    },
  };
`;

describe("a challenge paper", () => {
  it("generates, chooses and submits both challenges to 'All challenges completed'", async () => {
    const s = await stage(env.browser, examComputer + paper, { label: "exam" });
    const p = s.page;
    await p.goto(`${env.served.origin}/index.html#/exam/room?application=${A}&organization=fonmarra`);

    await p.getByText("Challenge 1 of 2 · 2 of 3 generations left").waitFor();
    await p.getByRole("heading", { name: "Image generation" }).waitFor();
    expect(await button(p, "Generate").isDisabled()).toBe(true);
    await p.getByLabel("Describe the image to make").fill("  a lighthouse at dusk ");
    await button(p, "Generate").click();
    await p.getByText("1 of 3 generations left").waitFor();
    await p.getByText("After submitting, you move on to the next challenge.").waitFor();
    await button(p, "Submit and continue").click();
    await p.getByText("You will not be able to undo this action.").waitFor();
    await p.locator(".dlg-confirm").click();

    await p.getByText("Challenge 2 of 2 · No generation limit is set for this challenge.").waitFor();
    await p.getByRole("heading", { name: "A page about owls" }).waitFor();
    await p.getByLabel("Describe the page to build").fill("a page about owls");
    await button(p, "Generate").click();
    await p.getByText("<h1>Owls</h1>").waitFor();
    await p.getByText("This is the last challenge — your exam ends after you submit it.").waitFor();
    await p.locator(".paper-main").getByRole("button", { name: "Submit challenge", exact: true }).click();
    await p.locator(".dlg-confirm").click();

    await p.getByRole("heading", { name: "All challenges completed" }).waitFor();
    await p.getByText("Every challenge has been submitted.").waitFor();
    await p.getByText("2 / 2").waitFor();
    const portal = await p.evaluate(() => (window as any).__portal);
    expect(portal.submitted).toEqual({ c1: "g1", c2: "h1" });
    expect(portal.generated.map((g: any) => [g.challengeId, g.prompt])).toEqual([["c1", "a lighthouse at dusk"], ["c2", "a page about owls"]]);
    expect(portal.left).toBe(1);
    const lines = await p.evaluate(() => (window as any).__fake.callsOf("telemetry_enqueue").map((c: any) => c.args.row.action));
    expect(lines).toEqual(expect.arrayContaining(["Challenge 1 submitted with generation ID: g1", "Challenge 2 submitted with generation ID: h1"]));
    await clean(s);
  });
});

// On the Linux look a card's own border is transparent under a grey ring: the chosen card has to
// stand out from that rule, or the student cannot see which generation is handed in.
describe("the chosen card on the Linux look", () => {
  const chosenGeneration = `
    state.started = true;
    Object.assign(rec, { running: true, recordStarted: true, applicationId: A,
      slots: [{ id: "screen", label: "Your screen", state: { state: "recording" }, required: true }] });
    state.paper = { exam: { examType: "challenges" }, questions: [],
      challenges: [{ _id: "c1", category: "sd", name: "Draw a lighthouse", quota: { remaining: 1, total: 3 }, submission: null }] };
    state.routes = { "POST /api/imagination/image/fetch/my-images": () => ({ images: [
      { _id: "g2", category: "sd", prompt: "a lighthouse in fog" }, { _id: "g1", category: "sd", prompt: "a lighthouse at dusk" }] }) };
  `;
  const chosenTopic = `
    state.started = true;
    Object.assign(rec, { running: true, recordStarted: true, applicationId: A,
      slots: [{ id: "screen", label: "Your screen", state: { state: "recording" }, required: true }] });
    state.paper = { exam: { examType: "essay", maxTopic: 1, language: { name: "English" } }, questions: [
      { _id: "q1", questionNo: 1, questionText: "Your town.", answer: "" },
      { _id: "q2", questionNo: 2, questionText: "Your school.", answer: "" }] };
  `;
  it.each([
    ["a generation", chosenGeneration, ".gen"],
    ["an essay topic", chosenTopic, ".topic-card"],
  ])("choosing the second of two makes %s look chosen and pressed", async (_what, setup, cards) => {
    const s = await stage(env.browser, examComputer + setup, { label: "exam" });
    const p = s.page;
    await p.goto(`${env.served.origin}/index.html#/exam/room?application=${A}&organization=fonmarra`);
    const card = p.locator(cards);
    await expect.poll(() => card.count()).toBe(2);
    expect(await p.locator(".win").getAttribute("data-platform")).toBe("linux");
    await card.nth(1).click();
    await expect.poll(() => card.nth(1).getAttribute("aria-pressed")).toBe("true");
    expect(await card.nth(0).getAttribute("aria-pressed")).toBe("false");
    const borderColor = (i: number) => card.nth(i).evaluate((e) => getComputedStyle(e).borderTopColor);
    expect(await borderColor(1)).not.toBe(await borderColor(0));
    await clean(s);
  });
});
