import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../src/shell/fake";
import {
  INTEGRITY_KEEP_MS, INTEGRITY_TIMEOUT_MS, integrityPolicyPublished, resetIntegrityChecks,
} from "../src/screens/about/integrity";
import { ffmpegNotice, shortNotice } from "../src/screens/about/notices";

describe("whether a brand publishes a fair-exam policy", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetIntegrityChecks();
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeShell();
  });

  it.each([
    [{ current: { version: 1 } }, true],
    [{ current: { version: 3 } }, true],
    [{ current: { version: 0 } }, false],
    [{ current: { version: 1.5 } }, false],
    [{ current: { version: "2" } }, false],
    [{ current: null }, false],
    [null, false],
  ])("answer %j is published: %s", async (answer, published) => {
    installFakeShell({ handlers: { api: answer } });
    await expect(integrityPolicyPublished("brevolt")).resolves.toBe(published);
  });

  it("never asks for the maker's own brand or no brand", async () => {
    const shell = installFakeShell({ handlers: { api: { current: { version: 1 } } } });
    await expect(integrityPolicyPublished("svo")).resolves.toBe(false);
    await expect(integrityPolicyPublished("")).resolves.toBe(false);
    expect(shell.callsOf("api")).toEqual([]);
  });

  it("joins a running check, keeps the result ten minutes, then asks again", async () => {
    const shell = installFakeShell({ handlers: { api: { current: { version: 1 } } } });
    const [a, b] = await Promise.all([integrityPolicyPublished("dovrani"), integrityPolicyPublished("dovrani")]);
    expect([a, b]).toEqual([true, true]);
    expect(shell.callsOf("api")).toEqual([
      { command: "api", args: { target: "tenant", method: "GET", path: "/api/file/policy/v1/public/integrity", query: null, body: null, patient: false } },
    ]);
    vi.advanceTimersByTime(INTEGRITY_KEEP_MS - 1);
    await integrityPolicyPublished("dovrani");
    expect(shell.callsOf("api")).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await integrityPolicyPublished("dovrani");
    expect(shell.callsOf("api")).toHaveLength(2);
  });

  it("counts a failure and a check slower than ten seconds as not published", async () => {
    const shell = installFakeShell().fail("api", { kind: "offline", message: "offline", retryable: true });
    await expect(integrityPolicyPublished("caskene")).resolves.toBe(false);
    shell.handle("api", () => new Promise(() => {})).hold("api");
    const slow = integrityPolicyPublished("estrelia");
    await vi.advanceTimersByTimeAsync(INTEGRITY_TIMEOUT_MS);
    await expect(slow).resolves.toBe(false);
    expect(shell.reports.map((r) => r.scope)).toEqual(["about", "about"]);
  });
});

describe("the notices' short forms", () => {
  it("the recording notice's short form drops the title and stops before the licence texts", () => {
    const short = shortNotice(ffmpegNotice);
    expect(short.startsWith("# ")).toBe(false);
    expect(short).toContain("## Source");
    expect(short).not.toContain("GNU LESSER GENERAL PUBLIC LICENSE");
    expect(ffmpegNotice).toContain("GNU LESSER GENERAL PUBLIC LICENSE");
    expect(short.length).toBeLessThan(ffmpegNotice.length);
  });

  it("cuts at whichever of the shipped files and the licence texts comes first", () => {
    const full = "# T\n\npre\n\n## Source\n\ns\n\n## Shipped files, and what each one says about itself\n\nf\n\n## Licence texts\n\nL";
    expect(shortNotice(full)).toBe("pre\n\n## Source\n\ns");
  });

});

describe("the build line", () => {
  it("names a build for the local fake services and nothing else", async () => {
    const { buildFacts } = await import("../src/screens/about/build");
    const note = "A build for the local fake services on this computer: it reaches none of the olympiad's real services.";
    expect(buildFacts({ appVersion: "1.6.8+1", buildNote: note })).toEqual([
      { label: "Build", value: "For the local fake services", caption: note },
    ]);
    expect(buildFacts({ appVersion: "1.6.8+1" })).toEqual([]);
    expect(buildFacts({ buildNote: " " })).toEqual([]);
    expect(buildFacts(null)).toEqual([]);
  });
});
