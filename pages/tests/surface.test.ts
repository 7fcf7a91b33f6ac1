import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effectScope } from "vue";
import { installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { useSurface, isEmptyData } from "../src/client/surface";

let shell: FakeShell;
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  shell = installFakeShell();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

/** A fetch whose answers the test settles one by one. */
function scripted<T>() {
  const pending: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const fetch = vi.fn(() => new Promise<T>((resolve, reject) => pending.push({ resolve, reject })));
  return { fetch, pending };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("useSurface", () => {
  it("loads, then shows data as ready", async () => {
    const { fetch, pending } = scripted<string[]>();
    const scope = effectScope();
    const s = scope.run(() => useSurface(fetch, { scope: "exams" }))!;
    expect(s.state).toBe("loading");
    pending[0].resolve(["a"]);
    await flush();
    expect(s).toMatchObject({ state: "ready", data: ["a"], problem: null, errorKind: null, retryable: false });
    expect(s.fetchedAt).toBeTypeOf("number");
    scope.stop();
  });

  it.each([
    ["a retryable record", { kind: "offline", message: "x", retryable: true }, "You are offline.", "offline", true],
    ["a refused record", { kind: "server", message: "No", retryable: false, serverMessage: "Closed" }, "Closed", "server", false],
    ["a thrown error", new Error("boom"), "Something went wrong.", "client", false],
  ])("fails on %s without data, logged under its scope", async (_, failure, problem, kind, retryable) => {
    const scope = effectScope();
    const s = scope.run(() => useSurface(() => Promise.reject(failure), { scope: "results" }))!;
    await flush();
    expect(s).toMatchObject({ state: "failed", data: null, problem, errorKind: kind, retryable });
    expect(shell.reports.map((r) => r.scope)).toEqual(["results"]);
    scope.stop();
  });

  it("keeps the good data under a stale state when a reload fails", async () => {
    const { fetch, pending } = scripted<number>();
    const scope = effectScope();
    const s = scope.run(() => useSurface(fetch, { scope: "x" }))!;
    pending[0].resolve(1);
    await flush();
    const goodAt = s.fetchedAt;
    const reload = s.reload();
    expect(s.state).toBe("ready"); // a reload over shown data does not flash loading
    pending[1].reject({ kind: "offline", message: "", retryable: true });
    await reload;
    expect(s).toMatchObject({ state: "stale", data: 1, fetchedAt: goodAt, problem: "You are offline.", retryable: true });
    scope.stop();
  });

  it("keeps only the later of two overlapping loads", async () => {
    const { fetch, pending } = scripted<string>();
    const scope = effectScope();
    const s = scope.run(() => useSurface(fetch, { scope: "x" }))!;
    void s.reload();
    pending[1].resolve("second");
    await flush();
    pending[0].resolve("first");
    await flush();
    expect(s.data).toBe("second");
    pending.length = 0;
    void s.reload();
    void s.reload();
    pending[1].resolve("newest");
    await flush();
    pending[0].reject(new Error("late failure"));
    await flush();
    expect(s).toMatchObject({ state: "ready", data: "newest" });
    scope.stop();
  });

  it("polls, skips a tick while a load runs, and stops with the screen", async () => {
    vi.useFakeTimers();
    const { fetch, pending } = scripted<number>();
    const scope = effectScope();
    const s = scope.run(() => useSurface(fetch, { scope: "x", pollMs: 1000 }))!;
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000); // the first load still runs: no second one
    expect(fetch).toHaveBeenCalledTimes(1);
    pending[0].resolve(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetch).toHaveBeenCalledTimes(2);
    pending[1].resolve(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.data).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetch).toHaveBeenCalledTimes(3);
    scope.stop();
    pending[2].resolve(3); // an answer after the screen went away is dropped
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(s.data).toBe(2);
  });

  it.each([
    [null, true], [undefined, true], [[], true], [{}, true], [[0], false], [{ a: 1 }, false], [0, false], ["", false],
  ])("isEmptyData(%j) is %s", (data, empty) => expect(isEmptyData(data)).toBe(empty));
});
