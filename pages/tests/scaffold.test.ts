import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { defineComponent, h, provide, shallowReactive } from "vue";
import PanelScaffold from "../src/components/PanelScaffold.vue";
import { shellKey } from "../src/looks/shellContext";
import { useShell } from "../src/looks/shellContext";
import type { Surface } from "../src/client/surface";
import { navigate, router } from "../src/router";
import { installFakeShell, permissionItem, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { resetPermissionCheck } from "../src/session/permissions";

function surface(fields: Partial<Surface<unknown>>): Surface<unknown> {
  return shallowReactive({
    state: "ready", data: null, problem: null, errorKind: null, retryable: false, fetchedAt: null,
    reload: vi.fn(async () => {}), ...fields,
  }) as Surface<unknown>;
}

function draw(s: Surface<unknown>) {
  const Host = defineComponent({
    setup() {
      provide(shellKey, { platform: "linux", brand: "svo", brandName: "Selvane", appearance: "light" });
      return () =>
        h(
          PanelScaffold,
          {
            surface: s,
            loadingText: "Loading your exams…",
            failedTitle: "We could not load your exams",
            staleNote: "pull to refresh",
            empty: { icon: "exams", title: "No exams yet", body: "Add one." },
          },
          { default: () => h("p", { class: "mine" }, "the list") },
        );
    },
  });
  return mount(Host, { global: { plugins: [router] } });
}

describe("PanelScaffold", () => {
  it.each([
    ["loading", surface({ state: "loading" }), "Loading your exams…", false],
    ["failed outside an olympiad", surface({ state: "failed", errorKind: "no-olympiad", problem: "x" }), "Choose an olympiad", false],
    ["failed", surface({ state: "failed", errorKind: "server", problem: "The portal is down." }), "We could not load your exams", false],
    ["ready and empty", surface({ state: "ready", data: [] }), "No exams yet", false],
    ["ready", surface({ state: "ready", data: [1] }), "the list", true],
  ])("%s", (_, s, text, content) => {
    const w = draw(s);
    expect(w.text()).toContain(text);
    expect(w.find(".mine").exists()).toBe(content);
    w.unmount();
  });

  it("offers a retry only for a retryable failure", async () => {
    const refused = draw(surface({ state: "failed", errorKind: "server", problem: "No." }));
    expect(refused.text()).not.toContain("Try again");
    expect(refused.find("[role=alert]").classes()).toContain("selectable");
    refused.unmount();
    const s = surface({ state: "failed", errorKind: "offline", problem: "You are offline.", retryable: true });
    const w = draw(s);
    await w.find("button").trigger("click");
    expect(s.reload).toHaveBeenCalledTimes(1);
    w.unmount();
  });

  it("shows the stale bar with the time of the good data above the content", async () => {
    const at = new Date(2026, 0, 1, 9, 5).getTime();
    const s = surface({ state: "stale", data: [1], fetchedAt: at });
    const w = draw(s);
    const bar = w.find(".stalebar");
    const time = new Date(at).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
    expect(bar.text()).toContain(`You are offline. This is what we had at ${time}, pull to refresh.`);
    expect(w.find(".mine").exists()).toBe(true);
    await bar.find("button").trigger("click");
    expect(s.reload).toHaveBeenCalled();
    w.unmount();
  });

  it("useShell outside the App fails", () => {
    const Lost = defineComponent({ setup: () => (useShell(), () => null) });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(() => mount(Lost)).toThrow("useShell() outside the app shell");
  });
});

describe("navigate", () => {
  let shell: FakeShell;
  beforeEach(async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = installFakeShell({ handlers: { permissions_status: [permissionItem({ state: "denied", action: "openSettings" })] } });
    resetPermissionCheck();
    await router.replace({ name: "settings" });
  });
  afterEach(() => removeFakeShell());

  it("answers true for a navigation and a duplicate, false and a log line for a redirect or an error", async () => {
    expect(await navigate({ name: "about" })).toBe(false); // the permission gate redirects it
    expect(shell.reports.at(-1)!.message).toBe(
      'navigation to {"name":"about"} did not happen: type=redirected from=/about to=/permissions?back=/about',
    );
    expect(await navigate({ name: "settings" })).toBe(true);
    expect(await navigate({ name: "settings" })).toBe(true);
    expect(await navigate({ name: "no-such-route" })).toBe(false);
    expect(shell.reports.at(-1)!.message).toMatch(/^navigation to \{"name":"no-such-route"\} threw: /);
  });
});
