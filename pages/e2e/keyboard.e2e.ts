// The keyboard in the screens a student lives in: every confirmation of a destructive or final
// action opens on its safe choice, so a stray Enter keeps the exam, the file or the account; and
// every Tab stop of sign-in, the exams list and the exam room shows a focus ring in each look.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser, stage, type Stage } from "./harness";
import { calls, signedOut } from "./bare";
import { desk, deskOpener } from "./desk-stage";
import { A, examComputer } from "./exam-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);

/** The exam room of a started exam with its screen being recorded. */
const inTheRoom = `state.started = true; Object.assign(rec, { running: true, recordStarted: true, ready: true, applicationId: A,
  slots: [{ id: "screen", label: "Your screen", state: { state: "recording" }, required: true }] });`;

async function openRoom(more = ""): Promise<Stage> {
  const s = await stage(env.browser, examComputer + inTheRoom + more, { label: "exam" });
  await s.page.goto(`${env.served.origin}/index.html#/exam/room?application=${A}&organization=fonmarra`);
  await s.page.waitForSelector(".paper-main .q-text");
  return s;
}

const focusedText = (p: Page) => p.evaluate(() => (document.activeElement as HTMLElement | null)?.innerText?.trim() ?? "");
const apiPaths = async (p: Page) => ((await calls(p, "api")) as { method: string; path: string }[]).map((a) => `${a.method} ${a.path}`);

interface Confirmation {
  what: string;
  open: () => Promise<Stage>;
  reach: (p: Page) => Promise<void>;
  dialog: string;
  safe: string;
  /** True once the destructive action has been asked for. */
  done: (p: Page) => Promise<boolean>;
}

const deletionStatus = `
  shell.handle("account_deletion_status", { status: "none", graceDays: 30, purgeDateIfRequestedNow: "2026-03-05",
    linkedProviders: ["password"], reauth: { methods: ["password"], maskedEmail: "a***@x.test" } });
  shell.handle("account_deletion_local", CorvantisFake.deletionLocalReport());
  shell.handle("account_deletion_request", null);
`;

const confirmations: Confirmation[] = [
  {
    what: "ending the exam",
    open: () => openRoom(),
    reach: (p) => p.getByRole("button", { name: "End exam", exact: true }).click(),
    dialog: "Are you sure you want to end the exam?",
    safe: "Continue exam",
    done: async (p) => (await apiPaths(p)).some((x) => x.endsWith("/submit")),
  },
  {
    what: "removing an exam",
    open: () => openDesk(),
    reach: async (p) => {
      await p.locator(".ex-row[data-app='a2']").click();
      await p.getByRole("dialog", { name: "Chemistry" }).getByRole("button", { name: "Remove" }).click();
    },
    dialog: "Remove this exam?",
    safe: "Keep",
    done: async (p) => (await apiPaths(p)).includes("POST /api/exam/application/remove-free"),
  },
  {
    what: "deleting the account",
    open: () => openDesk("#/account", deletionStatus),
    reach: async (p) => {
      await p.getByRole("button", { name: "Delete account…" }).click();
      await p.getByRole("button", { name: "Continue" }).click();
      await p.getByRole("button", { name: "Continue" }).click();
      await p.getByLabel("Password", { exact: true }).fill("secret");
      await p.getByRole("button", { name: "Continue" }).click();
    },
    dialog: "Delete your account?",
    safe: "Keep my account",
    done: async (p) => (await calls(p, "account_deletion_request")).length > 0,
  },
  {
    what: "quitting while a file uploads",
    open: () => openDesk("#/exams", `shell.handle("ogc_cancel_all_and_quit", null);`),
    reach: (p) => p.evaluate(() => (window as any).__fake.emit("ogc:quit-requested", { names: ["plan.pdf"] })),
    dialog: "A file is still uploading",
    safe: "Keep uploading",
    done: async (p) => (await calls(p, "ogc_cancel_all_and_quit")).length > 0,
  },
  {
    what: "quitting the desk while the recording sends",
    open: () => openDesk("#/exams", `shell.handle("recording_quit_anyway", null);
      shell.handle("recording_progress", CorvantisFake.uploadTotals(8, 2));`),
    reach: (p) => p.evaluate(() => (window as any).__fake.emit("recording:quit-requested", null, "main")),
    dialog: "Your exam recording is still sending",
    safe: "Keep Corvantis open",
    done: async (p) => (await calls(p, "recording_quit_anyway")).length > 0,
  },
  {
    what: "quitting from the exam window while the recording sends",
    open: () => openRoom(`shell.handle("recording_quit_anyway", null);
      shell.handle("recording_progress", CorvantisFake.uploadTotals(8, 2));`),
    reach: (p) => p.evaluate(() => (window as any).__fake.emit("exam:close-requested", { quit: true })),
    dialog: "Your exam recording is still sending",
    safe: "Keep sending",
    done: async (p) => (await calls(p, "recording_quit_anyway")).length > 0,
  },
];

describe("a destructive or final confirmation opens on its safe choice", () => {
  it.each(confirmations)("$what", async (c) => {
    const s = await c.open();
    const p = s.page;
    await c.reach(p);
    const dialog = p.locator(`[role=dialog], [role=alertdialog]`).filter({ hasText: c.dialog });
    await dialog.waitFor();
    await expect.poll(() => focusedText(p)).toBe(c.safe);
    expect(await p.evaluate(() => document.activeElement?.classList.contains("dlg-cancel"))).toBe(true);
    // a stray Enter takes the safe choice
    await p.keyboard.press("Enter");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await c.done(p)).toBe(false);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });
});

type Platform = "linux" | "windows" | "macos";
const platforms: Platform[] = ["linux", "windows", "macos"];
const appearances = ["light", "dark"] as const;
const look = (platform: Platform, appearance: string) => `
  shell.handle("host", CorvantisFake.hostInfo(${JSON.stringify(platform)}));
  shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: ${JSON.stringify(appearance)}, notifications: true, promotionalAccounts: [] }));
`;

/** Presses Tab until the focus comes back to where it started (or 80 presses) and returns every
 * stop whose computed style draws no ring: no outline of at least 2 px in a visible colour. */
async function stopsWithoutRing(p: Page): Promise<{ stops: number; bare: string[] }> {
  const seen: string[] = [];
  const bare: string[] = [];
  for (let i = 0; i < 80; i++) {
    await p.keyboard.press("Tab");
    const stop = await p.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el || el === document.body) return null;
      if (!el.dataset.tabStop) el.dataset.tabStop = String(document.querySelectorAll("[data-tab-stop]").length);
      const cs = getComputedStyle(el);
      const width = parseFloat(cs.outlineWidth);
      const colour = cs.outlineColor;
      const transparent = /rgba\(.*,\s*0\)$|\/\s*0\)$|transparent/.test(colour);
      const ringed = el.matches(":focus-visible") && cs.outlineStyle !== "none" && width >= 2 && !transparent;
      const name = `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${(el.innerText || el.getAttribute("aria-label") || "").trim().slice(0, 30)}"`;
      return { id: el.dataset.tabStop, ringed, name };
    });
    if (stop === null) continue;
    if (seen.includes(stop.id)) break;
    seen.push(stop.id);
    if (!stop.ringed) bare.push(stop.name);
  }
  return { stops: seen.length, bare };
}

const screens: { name: string; open: (setup: string) => Promise<Stage> }[] = [
  {
    name: "sign-in",
    open: async (setup) => {
      const s = await stage(env.browser, signedOut + setup);
      await s.page.goto(`${env.served.origin}/index.html`);
      await s.page.waitForSelector("#si-user");
      return s;
    },
  },
  {
    name: "the exams list",
    open: async (setup) => {
      const s = await stage(env.browser, desk + setup);
      await s.page.goto(`${env.served.origin}/index.html`);
      await s.page.waitForFunction(() => location.hash === "#/exams" && document.querySelector(".ex-row") !== null);
      return s;
    },
  },
  { name: "the exam room", open: (setup) => openRoom(setup) },
];

describe("every Tab stop shows a focus ring", () => {
  const cases = screens.flatMap((sc) => platforms.flatMap((pl) => appearances.map((ap) => [sc.name, pl, ap, sc] as const)));
  it.each(cases)("%s on %s in %s", async (_, platform, appearance, screen) => {
    const s = await screen.open(look(platform, appearance));
    await s.page.waitForSelector(`.win[data-platform='${platform}'][data-appearance='${appearance}']`);
    const { stops, bare } = await stopsWithoutRing(s.page);
    expect(stops).toBeGreaterThan(3);
    expect(bare).toEqual([]);
    expect(s.pageErrors).toEqual([]);
    await s.close();
  });

  it("sign-in starts on its first field and ties an error to the field it is about", async () => {
    const s = await screens[0].open("");
    const p = s.page;
    await expect.poll(() => p.evaluate(() => document.activeElement?.id)).toBe("si-user");
    await p.getByRole("button", { name: "Sign in", exact: true }).click();
    const user = p.locator("#si-user");
    await expect.poll(() => user.getAttribute("aria-invalid")).toBe("true");
    expect(await user.getAttribute("aria-describedby")).toBe("si-error");
    expect(await p.locator("#si-error").innerText()).toBe("Enter your email address or username.");
    expect(await p.evaluate(() => document.activeElement?.id)).toBe("si-user");
    await user.fill("ana8");
    await p.getByRole("button", { name: "Sign in", exact: true }).click();
    await expect.poll(() => p.locator("#si-pass").getAttribute("aria-describedby")).toBe("si-error");
    expect(await user.getAttribute("aria-describedby")).toBeNull();
    expect(await p.locator("#si-error").innerText()).toBe("Enter your password.");
    await s.close();
  });
});
