// The exam screens' test stage: a small scripted portal behind the fake shell's `api` command
// (answers by method and path, records every request), the exam clocks driven by the test, and
// the mounting of an exam window screen on its route.
import type { FakeShell } from "../../src/shell/fake";
import { vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { reactive, type Component } from "vue";
import { clock } from "../../src/screens/exam/clock";
import { router } from "../../src/router";
import { shellKey } from "../../src/looks/shellContext";

export type PortalHandler = (req: { method: string; path: string; query: any; body: any }) => unknown;

export class Portal {
  routes = new Map<string, PortalHandler | unknown>();
  requests: { method: string; path: string; query: any; body: any }[] = [];

  constructor(shell: FakeShell) {
    shell.handle("api", (args: Record<string, any>) => {
      const req = { method: args.method, path: args.path, query: args.query, body: args.body };
      this.requests.push(req);
      const key = `${req.method} ${req.path}`;
      if (!this.routes.has(key)) throw { kind: "server", message: `no route ${key}`, retryable: false, status: 404 };
      const h = this.routes.get(key);
      return typeof h === "function" ? (h as PortalHandler)(req) : h;
    });
  }

  on(method: string, path: string, handler: PortalHandler | unknown): this {
    this.routes.set(`${method} ${path}`, handler);
    return this;
  }

  sent(method: string, path: string) {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }
}

/** Lets every settled promise chain run on (works with faked timers too). */
export const flush = async (n = 60) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

export const refusal = (serverMessage: string, more: Record<string, unknown> = {}) => ({
  kind: "server", message: "The server refused this.", retryable: false, status: 400, serverMessage, ...more,
});

// ---- the exam window's clocks, timers and screens under test ----


const realClock = { wall: clock.wall, mono: clock.mono };

/** Fake timers (and the date, when asked) with the exam clocks read from the test; console quiet. */
export function driveExamClock(read: { wall: () => number; mono: () => number }, fakeDate = false): void {
  const timers = ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] as const;
  vi.useFakeTimers({ toFake: fakeDate ? [...timers, "Date"] : [...timers] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  clock.wall = read.wall;
  clock.mono = read.mono;
}

export function restoreExamClock(): void {
  vi.useRealTimers();
  vi.restoreAllMocks();
  clock.wall = realClock.wall;
  clock.mono = realClock.mono;
}

/** Mounts an exam window screen on its route, with a Linux shell context. */
export async function mountExamScreen(component: Component, name: string, query: Record<string, string>) {
  await router.push({ name, query });
  const w = mount(component, {
    attachTo: document.body,
    global: { plugins: [router], provide: { [shellKey as symbol]: reactive({ platform: "linux", brand: "fonmarra", brandName: "Fonmarra", appearance: "light" }) } },
  });
  for (let i = 0; i < 5; i++) await flushPromises();
  return w;
}
