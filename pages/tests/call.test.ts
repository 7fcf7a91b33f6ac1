import { afterEach, describe, expect, it, vi } from "vitest";
import { sessionStatus, installFakeShell, removeFakeShell } from "../src/shell/fake";
import { api, call, listen, reportError, type CommandName } from "../src/client/call";
import { isMainWindow } from "../src/shell/host";

afterEach(() => removeFakeShell());

describe("call", () => {
  it("passes a failure record on unchanged and logs nothing", async () => {
    const record = { kind: "server", message: "Bad", retryable: true, status: 502 };
    const shell = installFakeShell().fail("corvantis", record);
    await expect(call("corvantis")).rejects.toEqual(record);
    expect(shell.reports).toEqual([]);
  });

  it.each([
    ["a core sentence", "There is no document open to save.", "There is no document open to save."],
    ["an object without retryable", { kind: "x" }, '{"kind":"x"}'],
    ["a number", 42, "42"],
  ])("turns %s into a client record and logs it under invoke.<command>", async (_, failure, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const shell = installFakeShell().fail("viewer_save_copy", failure);
    await expect(call("viewer_save_copy")).rejects.toEqual({ kind: "client", message, retryable: false });
    await Promise.resolve();
    expect(shell.reports).toEqual([{ scope: "invoke.viewer_save_copy", message }]);
  });

  it("sends an empty object when there are no arguments", async () => {
    const shell = installFakeShell().handle("session", sessionStatus({ signedIn: false }));
    await expect(call("session")).resolves.toEqual(sessionStatus({ signedIn: false }));
    expect(shell.calls).toEqual([{ command: "session", args: {} }]);
  });

  it("an unknown command fails as the bridge words it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeShell();
    // A name the table lacks gets past the type check only by a cast.
    await expect(call("nope" as CommandName)).rejects.toMatchObject({ kind: "client", message: "Command nope not found" });
  });

  it("outside the shell every command fails with no bridge", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(call("host")).rejects.toMatchObject({ kind: "client", message: "no bridge" });
    expect(isMainWindow()).toBe(true);
  });
});

describe("api", () => {
  it("sends null query and body and patient false when no options are given", async () => {
    const shell = installFakeShell().handle("api", { ok: 1 });
    await expect(api("tenant", "GET", "/api/x")).resolves.toEqual({ ok: 1 });
    expect(shell.calls[0]).toEqual({
      command: "api",
      args: { target: "tenant", method: "GET", path: "/api/x", query: null, body: null, patient: false },
    });
  });

  it("passes options and the service's failure record", async () => {
    const failure = { kind: "offline", message: "down", retryable: true };
    const shell = installFakeShell().fail("api", failure);
    await expect(
      api("gf", "POST", "/api/gf/a", { query: { a: "1" }, body: { b: 2 }, patient: true }),
    ).rejects.toEqual(failure);
    expect(shell.calls[0].args).toEqual({
      target: "gf", method: "POST", path: "/api/gf/a", query: { a: "1" }, body: { b: 2 }, patient: true,
    });
  });
});

describe("listen and the page log", () => {
  it("hears events for its window or for all, and unsubscribes", async () => {
    const shell = installFakeShell({ label: "main" });
    const heard: unknown[] = [];
    const stop = await listen("app:focused", (e) => heard.push(e.payload), { target: "main" });
    shell.emit("app:focused", 1, "main");
    shell.emit("app:focused", 2);
    shell.emit("app:focused", 3, "exam");
    stop();
    shell.emit("app:focused", 4);
    expect(heard).toEqual([1, 2]);
  });

  it("reportError writes the error's name, message and stack, and survives a failing report_error", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const shell = installFakeShell();
    await reportError("boot.restore", new TypeError("boom"));
    expect(shell.reports[0].scope).toBe("boot.restore");
    expect(shell.reports[0].message).toMatch(/^TypeError: boom\n/);
    shell.fail("report_error", "broken");
    await expect(reportError("x", "plain")).resolves.toBeUndefined();
    expect(errors).toHaveBeenLastCalledWith("[x] plain");
  });
});
