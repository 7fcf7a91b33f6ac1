// Legibility of the pages: the colours of every look, appearance and brand hold their contrast
// (text 4.5:1, focus rings and control edges 3:1) as the stylesheet computes them; the exam room
// puts the question above every other text; the Account facts read as label and value. The exam
// room, Account and the exams list are photographed in light and dark into /tmp/shots.
import { mkdirSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage, type Stage } from "./harness";
import { desk, deskOpener } from "./desk-stage";
import { A, examComputer } from "./exam-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);
const SHOTS = "/tmp/shots";

const brands = ["fonmarra", "brevolt", "caskene", "dovrani", "estrelia", "svo", "gf"];
const platforms = ["windows", "macos", "linux"];
const appearances = ["light", "dark"];

/** [what, ink, ground, the surface under a translucent ground, least ratio] */
type Pair = [string, string, string, string, number];
const pairs: Pair[] = [
  ["body text", "--on-surface", "--surface", "--surface", 4.5],
  ["secondary text on the surface", "--ink-secondary", "--surface", "--surface", 4.5],
  ["secondary text on a card", "--ink-secondary", "--surface-raised", "--surface-raised", 4.5],
  ["secondary text in the sidebar", "--ink-secondary", "--surface-backdrop", "--surface-backdrop", 4.5],
  ["a link-style button on the surface", "--primary-on-surface", "--surface", "--surface", 4.5],
  ["a link-style button on a card", "--primary-on-surface", "--surface-raised", "--surface-raised", 4.5],
  ["a link-style button in the sidebar", "--primary-on-surface", "--surface-backdrop", "--surface-backdrop", 4.5],
  ["a quiet button on a card", "--primary-on-surface", "--primary-wash", "--surface-raised", 4.5],
  ["a quiet button on the surface", "--primary-on-surface", "--primary-wash", "--surface", 4.5],
  ["a primary button", "--primary-on-fill", "--primary-fill", "--surface", 4.5],
  ["a hovered primary button", "--primary-on-fill", "--primary-fill-hover", "--surface", 4.5],
  ["a danger button", "--status-danger", "--status-danger-fill", "--surface-raised", 4.5],
  ["danger text", "--status-danger", "--surface-raised", "--surface-raised", 4.5],
  ["a success pill", "--status-success", "--status-success-fill", "--surface-raised", 4.5],
  ["a warning pill", "--status-warning", "--status-warning-fill", "--surface-raised", 4.5],
  ["an info pill", "--status-info", "--status-info-fill", "--surface-raised", 4.5],
  ["text in a warning message", "--on-surface", "--status-warning-fill", "--surface", 4.5],
  ["text in a danger message", "--on-surface", "--status-danger-fill", "--surface", 4.5],
  ["an input's edge", "--border-strong", "--surface-raised", "--surface-raised", 3],
];

/** The focus ring of each platform, against the surfaces it is drawn on. */
const rings: Record<string, string> = { windows: "--on-surface", macos: "--focus-ring-mac", linux: "--primary-on-surface" };

async function contrastFaults(page: Page): Promise<string[]> {
  return page.evaluate(
    ({ brands, platforms, appearances, pairs, rings }) => {
      const win = document.querySelector<HTMLElement>(".win")!;
      const probe = document.createElement("span");
      win.appendChild(probe);
      const parse = (css: string): number[] => {
        let m = css.match(/^rgba?\(([^)]+)\)$/);
        if (m) {
          const v = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
          return [v[0] / 255, v[1] / 255, v[2] / 255, v[3] ?? 1];
        }
        m = css.match(/^color\(srgb ([^)]+)\)$/);
        if (m) {
          const v = m[1].split(/[ /]+/).filter(Boolean).map(Number);
          return [v[0], v[1], v[2], v[3] ?? 1];
        }
        throw new Error("unreadable colour " + css);
      };
      const read = (token: string): number[] => {
        probe.style.color = `var(${token})`;
        return parse(getComputedStyle(probe).color);
      };
      const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
      const lum = (c: number[]) => {
        const [r, g, b] = c.slice(0, 3).map((x) => (x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (a: number[], b: number[]) => {
        const [x, y] = [lum(a), lum(b)];
        return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
      };
      const faults: string[] = [];
      for (const platform of platforms)
        for (const appearance of appearances)
          for (const brand of brands) {
            win.dataset.platform = platform;
            win.dataset.appearance = appearance;
            win.dataset.brand = brand;
            const where = `${platform} ${appearance} ${brand}`;
            const all: [string, string, string, string, number][] = [
              ...pairs,
              ["the focus ring on the surface", rings[platform], "--surface", "--surface", 3],
              ["the focus ring on a card", rings[platform], "--surface-raised", "--surface-raised", 3],
            ];
            for (const [what, ink, ground, base, least] of all) {
              const under = read(base);
              const bg = over(read(ground), under);
              const fg = over(read(ink), bg);
              const r = ratio(fg, bg);
              if (r < least) faults.push(`${where}: ${what} ${r.toFixed(2)}:1`);
            }
          }
      probe.remove();
      return faults;
    },
    { brands, platforms, appearances, pairs, rings },
  );
}

describe("colours hold their contrast", () => {
  it("in every look, appearance and brand", async () => {
    const s = await stage(env.browser, desk);
    await s.page.goto(`${env.served.origin}/index.html`);
    await s.page.waitForFunction(() => location.hash === "#/exams");
    expect(await contrastFaults(s.page)).toEqual([]);
    await s.close();
  });
});

const look = (appearance: string) =>
  `shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: ${JSON.stringify(appearance)}, notifications: true, promotionalAccounts: [] }));`;

const inTheRoom = `state.started = true; state.answers.q1 = "B";
  Object.assign(rec, { running: true, recordStarted: true, ready: true, applicationId: A,
  slots: [{ id: "screen", label: "Your screen", state: { state: "recording" }, required: true }] });`;

async function openRoom(appearance: string): Promise<Stage> {
  const s = await stage(env.browser, examComputer + inTheRoom + look(appearance), { label: "exam" });
  await s.page.goto(`${env.served.origin}/index.html#/exam/room?application=${A}&organization=fonmarra`);
  await s.page.waitForSelector(".paper-main .q-text");
  await s.page.waitForSelector(".rec-strip:text('Recording 1')");
  return s;
}

describe.each(appearances)("the screens a student lives in, in %s", (appearance) => {
  it("the exam room: the question is its largest text, the answer is labelled, the navigator names each cell's state", async () => {
    const s = await openRoom(appearance);
    const p = s.page;
    const sizes = await p.evaluate(() => {
      const q = document.querySelector(".q-text")!;
      const px = (el: Element) => parseFloat(getComputedStyle(el).fontSize);
      const larger = [...document.querySelectorAll(".room *")]
        .filter((el) => el !== q && !q.contains(el) && [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent!.trim() !== ""))
        .filter((el) => px(el) >= px(q))
        .map((el) => `${el.className} ${px(el)}px`);
      return { question: px(q), larger };
    });
    expect(sizes.larger).toEqual([]);
    expect(sizes.question).toBeGreaterThanOrEqual(20);
    expect(await p.getByRole("group", { name: "Your answer" }).getByRole("button", { name: "B" }).getAttribute("aria-pressed")).toBe("true");
    const cells = await p.locator(".nav-cell").evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));
    expect(cells).toEqual(["Question 1, answered, where you are", "Question 2, not answered"]);
    // each legend key wears the colour of the cells it explains
    const keys = await p.evaluate(() => {
      const bg = (sel: string) => getComputedStyle(document.querySelector(sel)!).backgroundColor;
      return { answeredCell: bg(".nav-cell.done"), answeredKey: bg(".key.done"), markKey: bg(".key.mark"), plainCell: bg(".nav-cell:not(.done)") };
    });
    expect(keys.answeredKey).toBe(keys.answeredCell);
    expect(keys.markKey).not.toBe(keys.plainCell);
    expect(await p.locator(".legend li").allInnerTexts()).toEqual(["Answered", "Marked for review", "Where you are"]);

    await p.getByRole("button", { name: "Next", exact: true }).click();
    const field = p.getByLabel("Your answer");
    await field.waitFor();
    expect(await p.locator("label[for='q-answer-input']").isVisible()).toBe(true);
    expect(await field.evaluate((el) => el.classList.contains("inp"))).toBe(true);
    await field.fill("42");
    await expect.poll(() => p.locator(".nav-cell").nth(1).getAttribute("aria-label")).toBe("Question 2, answered, where you are");
    await p.getByRole("button", { name: "Previous", exact: true }).click();
    mkdirSync(SHOTS, { recursive: true });
    await p.screenshot({ path: `${SHOTS}/exam-room-${appearance}.png` });
    await s.close();
  });

  it("Account lays out each fact as a label beside its value", async () => {
    const s = await openDesk("#/account", look(appearance));
    const p = s.page;
    await p.waitForSelector(".ac-facts");
    const facts = await p.locator(".ac-fact").evaluateAll((els) =>
      els.map((el) => {
        const dt = el.querySelector("dt")!;
        const dd = el.querySelector("dd")!;
        const [a, b] = [dt.getBoundingClientRect(), dd.getBoundingClientRect()];
        return { label: dt.innerText, value: (dd.querySelector("b") as HTMLElement).innerText, beside: a.right <= b.left && Math.abs(a.top - b.top) < 2 };
      }),
    );
    expect(facts.slice(0, 3)).toEqual([
      { label: "Student ID", value: "ana8", beside: true },
      { label: "Full name", value: "Ana Lee", beside: true },
      { label: "Email", value: "ana@x.test", beside: true },
    ]);
    expect(facts.every((f) => f.beside)).toBe(true);
    mkdirSync(SHOTS, { recursive: true });
    await p.screenshot({ path: `${SHOTS}/account-${appearance}.png` });
    await s.close();
  });

  it("the exams list", async () => {
    const s = await openDesk("#/exams", look(appearance));
    await s.page.waitForSelector(".ex-row");
    mkdirSync(SHOTS, { recursive: true });
    await s.page.screenshot({ path: `${SHOTS}/exams-${appearance}.png` });
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });
});
