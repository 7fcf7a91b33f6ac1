// The stage of the browser tests of the screens around signing in: a computer with nobody signed
// in, the fake's call log and the end-of-test checks.
import { expect } from "vitest";
import type { Browser, Page } from "playwright-core";
import { stage, type Served, type Stage } from "./harness";

/** A computer with nobody signed in; the account service offers Google and Apple. */
export const signedOut = `
  shell.handle("permissions_status", []);
  shell.fail("restore", { kind: "no-session", message: "Sign in.", retryable: false });
  shell.handle("session", CorvantisFake.sessionStatus({ signedIn: false }));
  shell.handle("settings_get", CorvantisFake.settingsAnswer({ appearance: "system", notifications: true, promotionalAccounts: [] }));
  shell.handle("update_status", CorvantisFake.updateStatus({ state: "idle", currentVersion: "1.6.8" }));
  shell.handle("exam_window_open", false);
  shell.handle("recording_drain_abandoned", 0);
  shell.handle("survey_marker_get", null);
  shell.handle("notify_marks", CorvantisFake.notifyMarks());
  shell.handle("notify_start", null);
  shell.handle("google_available", true);
  shell.handle("auth_providers", { password: true, apple: { desktop: true }, google: { desktop: true } });
  shell.handle("sign_out", CorvantisFake.sessionStatus({ signedIn: false }));
  shell.handle("open_external", null);
  shell.handle("api", () => ({}));
  shell.handle("corvantis", [CorvantisFake.olympiadEntry({ organization: "brevolt", brand: "brevolt" })]);
  shell.handle("enter_olympiad", (a) => CorvantisFake.sessionStatus({ signedIn: true, svoUserId: "u1", brand: a.organization, organization: a.organization,
    lastOlympiad: a.organization, profile: { firstName: "Ana", userType: "student", grade: "8" } }));
`;

export const calls = (page: Page, command: string) =>
  page.evaluate((c) => (window as any).__fake.callsOf(c).map((x: any) => x.args), command);

/** The pages with the fake shell scripted as signed out plus `setup`, booted onto sign-in. */
export async function stageAt(browser: Browser, served: Served, setup: string, options: { clock?: boolean } = {}): Promise<Stage> {
  // the page's clock, once installed, stays with its context
  const s = await stage(browser, signedOut + setup, { own: options.clock });
  if (options.clock) await s.page.clock.install();
  await s.page.goto(`${served.origin}/index.html`);
  await s.page.waitForSelector("html[data-ready='true']");
  return s;
}

export async function clean(s: Stage): Promise<void> {
  expect(await s.violations()).toEqual([]);
  expect(s.refusals).toEqual([]);
  expect(s.pageErrors).toEqual([]);
  await s.close();
}

