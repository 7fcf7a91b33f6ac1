import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import App from "../src/app/App.vue";
import { createMemoryHistory, createRouter } from "vue-router";
import { router } from "../src/router";
import { buildRoutes } from "../src/router/routes";
import { settingsAnswer, updateStatus, sessionStatus, hostInfo, notifyMarks, recorderSnapshot, installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";
import { resetPermissionCheck } from "../src/session/permissions";
import { resetSession, sessionState } from "../src/session/store";
import { resetHostPlatform } from "../src/client/platform";
import { resetAppearance } from "../src/looks/appearance";
import { resetUpdates } from "../src/app/updates";
import { openDocument } from "../src/client/commands";
import type { CommandName } from "../src/shell/commands.gen";
import { notifyState, resetNotifications, startNotifications } from "../src/notify/notifications";
import { resetToasts, toasts } from "../src/notify/toasts";

let shell: FakeShell;
const base = {
  permissions_status: [],
  restore: sessionStatus({ signedIn: false }),
  session: sessionStatus({ signedIn: false }),
  settings_get: settingsAnswer({ appearance: "system", notifications: true, promotionalAccounts: [] }),
  update_status: updateStatus({ state: "idle" }),
  exam_window_open: false,
  recording_drain_abandoned: 0,
  recording_verify: recorderSnapshot(),
  api: {},
  notify_marks: notifyMarks(),
};

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  document.body.innerHTML = "";
  resetPermissionCheck();
  resetSession();
  resetHostPlatform();
  resetAppearance();
  resetUpdates();
  resetNotifications();
  resetToasts();
});
afterEach(() => removeFakeShell());

async function mountApp(label: string, path: string, handlers: Record<string, unknown> = {}) {
  shell = installFakeShell({ label, handlers: { ...base, ...handlers } });
  await router.replace(path);
  const w = mount(App, { global: { plugins: [router] }, attachTo: document.body });
  await flushPromises();
  await new Promise((r) => setTimeout(r, 0));
  await flushPromises();
  return w;
}

describe("App", () => {
  it("sets the root attributes from the host and the route, and boots the main window", async () => {
    const w = await mountApp("main", "/settings", { host: hostInfo("linux") });
    const root = w.find(".win");
    expect(root.attributes("data-platform")).toBe("linux");
    expect(root.attributes("data-appearance")).toBe("light");
    expect(shell.callsOf("app_version")).toHaveLength(1);
    expect(shell.callsOf("restore")).toHaveLength(1);
    expect(router.currentRoute.value.name).toBe("signin");
    expect(w.find(".win").attributes("data-brand")).toBe("svo"); // a bare route wears the maker's brand
    expect(w.find(".side").exists()).toBe(false);
    expect(w.find(".chrome").exists()).toBe(false); // Linux draws its own title bar
    w.unmount();
  });

  it("follows the exam window: desk-during while it is open, exams when it closed without a recording", async () => {
    const w = await mountApp("main", "/settings", {
      restore: sessionStatus({ signedIn: true, brand: "caskene", lastOlympiad: "caskene", profile: {} }),
      enter_olympiad: sessionStatus({ signedIn: true, brand: "caskene", lastOlympiad: "caskene", profile: {} }),
    });
    expect(router.currentRoute.value.name).toBe("exams");
    shell.emit("exam:opened", { applicationId: "a1" });
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/desk-during?application=a1");
    expect(w.find(".side").exists()).toBe(false);
    shell.emit("exam:closed", { recording: true });
    await flushPromises();
    expect(router.currentRoute.value.name).toBe("desk-during");
    shell.emit("exam:closed", { recording: false });
    await flushPromises();
    expect(router.currentRoute.value.name).toBe("exams");
    expect(w.find(".side").exists()).toBe(true);
    w.unmount();
  });

  it.each([
    [{ window: true }, "about"],
    [{ window: false }, "settings"],
  ])("the menu's settings with the answer %j", async (answer, landed) => {
    const w = await mountApp("main", "/about", { settings_open: answer });
    await router.replace("/about");
    shell.emit("menu", "settings");
    await flushPromises();
    expect(router.currentRoute.value.name).toBe(landed);
    shell.emit("menu", "quit-now");
    await flushPromises();
    expect(shell.reports).toContainEqual({ scope: "menu", message: "unhandled menu id quit-now" });
    w.unmount();
  });

  it("a second window does not boot; it reads the session and the country", async () => {
    const w = await mountApp("settings", "/settings", { session: sessionStatus({ signedIn: true, brand: "estrelia" }) });
    expect(shell.callsOf("restore")).toHaveLength(0);
    expect(shell.callsOf("session")).toHaveLength(1);
    expect(shell.callsOf("api")[0].args.path).toBe("/api/user/my/real-details");
    expect(sessionState.view?.brand).toBe("estrelia");
    expect(w.find(".win").classes()).toContain("settingswin");
    w.unmount();
  });

  it("the exam window sets its title by route and checks the recording when it gains focus", async () => {
    const w = await mountApp("exam", "/exam/readiness?application=a1", {});
    expect(shell.titles).toEqual(["Before you begin — Corvantis"]);
    await router.push("/exam/room");
    await flushPromises();
    expect(shell.titles.at(-1)).toBe("Exam — Corvantis");
    shell.setFocus(true);
    shell.setFocus(false);
    expect(shell.callsOf("recording_verify")).toHaveLength(1);
    expect(w.find(".win").classes()).toContain("examwin");
    w.unmount();
  });

  it("draws no desk part, and asks for no olympiad's data, before the first route settles", async () => {
    shell = installFakeShell({ label: "main", handlers: { ...base, host: hostInfo("linux") } });
    shell.fail("api", { kind: "no-olympiad", retryable: false, message: "no-olympiad" });
    const menuCalls = () => shell.callsOf("api").filter((c) => c.args.path === "/api/exam/ogc/menu");
    // A router of its own, so the first navigation is still to come when the window draws.
    const first = createRouter({ history: createMemoryHistory(), routes: buildRoutes() });
    const w = mount(App, { global: { plugins: [first] }, attachTo: document.body });
    expect(w.find(".side").exists()).toBe(false);
    await flushPromises();
    expect(menuCalls()).toEqual([]);
    expect(shell.reports.filter((r) => r.scope === "ogc.menu")).toEqual([]);
    await first.push("/exams");
    await flushPromises();
    expect(w.find(".side").exists()).toBe(true);
    expect(menuCalls()).toHaveLength(1);
    w.unmount();
  });

  it("an unknown path shows NotBuilt and logs it", async () => {
    const w = await mountApp("main", "/no/such/place", { permissions_status: [] });
    await router.replace("/no/such/place");
    await flushPromises();
    expect(w.text()).toContain("not-found · /no/such/place");
    expect(shell.reports).toContainEqual({ scope: "router", message: "no route for /no/such/place" });
    expect(shell.reports).toContainEqual({ scope: "not-built", message: "rendered not-found" });
    w.unmount();
  });

  it("appearance follows the settings event and the system theme", async () => {
    const w = await mountApp("main", "/settings");
    expect(w.find(".win").attributes("data-appearance")).toBe("light");
    shell.setTheme("dark");
    await flushPromises();
    expect(w.find(".win").attributes("data-appearance")).toBe("dark");
    shell.emit("settings:changed", settingsAnswer({ appearance: "light" }));
    await flushPromises();
    expect(w.find(".win").attributes("data-appearance")).toBe("light");
    expect(document.documentElement.style.colorScheme).toBe("light");
    w.unmount();
  });
});

describe("notifications and documents", () => {
  it("start only in the main window of the shell, count new rows and show toasts", async () => {
    shell = installFakeShell({
      label: "main",
      handlers: {
        notify_marks: notifyMarks({ seenAt: "2026-01-02T00:00:00Z" }),
        api: { result: [{ createdAt: "2026-01-03T00:00:00Z" }, { createdAt: "2026-01-01T00:00:00Z" }, {}] },
      },
    });
    // Before an olympiad is entered there is no portal to count on: nothing is asked of it.
    await startNotifications(null);
    expect(shell.callsOf("api")).toHaveLength(0);
    expect(shell.reports).toHaveLength(0);
    await startNotifications("caskene");
    expect(notifyState.unread).toBe(1);
    shell.emit("notify:new", { toast: true, items: [{ id: "n1", title: "Hi", short: "There" }] });
    // The toasts' component is fetched on first use; on a busy machine compiling it takes a while.
    await vi.waitFor(() => expect(toasts.value.map((t) => t.id)).toEqual(["n1"]), { timeout: 15_000 });
    expect(document.querySelector(".toast-title")?.textContent).toBe("Hi");
    resetToasts();
    removeFakeShell();

    resetNotifications();
    shell = installFakeShell({ label: "exam" });
    await startNotifications("caskene");
    expect(shell.callsOf("notify_marks")).toHaveLength(0);
  });

  it.each([
    [{ kind: "upload", fileName: "f.docx", entityType: "exam", entityId: "e1" }, "open_document", { fileName: "f.docx", entityType: "exam", entityId: "e1", suggestedName: null, grandFinal: false }],
    [{ kind: "ogc", fileId: "F1" }, "ogc_open_file", { fileId: "F1", category: null, mimeType: null }],
    [{ kind: "url", url: "https://x/y.zip" }, "open_authed_file", { url: "https://x/y.zip", suggestedName: null, grandFinal: false }],
  ])("a file that is no PDF goes to the system: %j", async (source, command, args) => {
    shell = installFakeShell().fail("open_document_viewer", "not-a-pdf").handle(command as CommandName, null);
    await expect(openDocument(source as never, "T", "t.pdf")).resolves.toBe("system");
    expect(shell.callsOf(command as CommandName)[0].args).toEqual(args);
  });

  it("a Grand Final agreement that is no PDF reaches the screen as a failure", async () => {
    shell = installFakeShell().fail("open_document_viewer", "not-a-pdf");
    await expect(openDocument({ kind: "gfContract", seasonId: "s", signatureId: "g" }, "T", "t.pdf")).rejects.toMatchObject({
      kind: "client",
      message: "not-a-pdf",
    });
    shell.handle("open_document_viewer", null);
    await expect(openDocument({ kind: "gfContract", seasonId: "s", signatureId: "g" }, "T", "t.pdf")).resolves.toBe("viewer");
  });
});
