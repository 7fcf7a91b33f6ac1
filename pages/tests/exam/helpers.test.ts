// The set-up screen's helpers: the live preview, the instructions pager and the permission
// screen, on the fake shell with faked timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { nextTick, reactive } from "vue";
import SlotPreview from "../../src/screens/exam/SlotPreview.vue";
import InstructionsPager from "../../src/screens/exam/InstructionsPager.vue";
import PermissionRefused from "../../src/screens/exam/PermissionRefused.vue";
import { installFakeShell, recorderSnapshot, type FakeShell } from "../../src/shell/fake";
import { router } from "../../src/router";
import { shellKey } from "../../src/looks/shellContext";
import { resetRecorderClient } from "../../src/screens/exam/recorder";
import { flush } from "./portal";

let shell: FakeShell;

/** A command answer the test settles by hand. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, no) => {
    resolve = ok;
    reject = no;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  document.body.innerHTML = "";
  resetRecorderClient();
  shell = installFakeShell({ label: "exam" });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the live preview", () => {
  let pending: { slot: string; answer: ReturnType<typeof deferred> }[];
  beforeEach(() => {
    pending = [];
    shell.handle("recording_thumbnail", (args: Record<string, any>) => {
      const answer = deferred();
      pending.push({ slot: args.slot, answer });
      return answer.promise;
    });
  });
  const asked = () => shell.callsOf("recording_thumbnail").map((c) => c.args.slot);
  const tick = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
    await flush();
  };

  it("asks at once, then every 200 ms, never while an answer is still out", async () => {
    const w = mount(SlotPreview, { props: { slot: "screen" } });
    await flush();
    expect(asked()).toEqual(["screen"]);
    await tick(1000);
    expect(asked()).toHaveLength(1);
    pending[0].answer.resolve("data:image/jpeg;base64,AAAA");
    await tick(0);
    expect(w.find("img").attributes()).toMatchObject({ src: "data:image/jpeg;base64,AAAA", alt: "Live preview of screen" });
    await tick(200);
    expect(asked()).toHaveLength(2);
    // An empty answer keeps the picture that is shown.
    pending[1].answer.resolve("");
    await tick(200);
    expect(asked()).toHaveLength(3);
    expect(w.find("img").attributes("src")).toBe("data:image/jpeg;base64,AAAA");
    w.unmount();
    pending[2].answer.resolve(null);
    await tick(2000);
    expect(asked()).toHaveLength(3);
  });

  it("a preview that fails every time is reported once per slot, with the failure's message", async () => {
    shell.fail("recording_thumbnail", { kind: "client", message: "no picture yet", retryable: false });
    const w = mount(SlotPreview, { props: { slot: "cam-1", busy: true } });
    await tick(1000);
    expect(shell.callsOf("recording_thumbnail").length).toBeGreaterThan(4);
    expect(shell.reports.filter((r) => r.scope === "slot-preview")).toEqual([{ scope: "slot-preview", message: "cam-1: no picture yet" }]);
    expect(w.find(".spinner").exists()).toBe(true);
    expect(w.text()).toBe("no signal");
    await w.setProps({ slot: "cam-2" });
    await tick(1000);
    expect(shell.reports.filter((r) => r.scope === "slot-preview").map((r) => r.message)).toEqual(["cam-1: no picture yet", "cam-2: no picture yet"]);
    w.unmount();
  });

  it("a new slot drops the old slot's picture, and its late answer or failure", async () => {
    const w = mount(SlotPreview, { props: { slot: "cam-1", fallback: "waiting for the picture" } });
    await flush();
    pending[0].answer.resolve("data:image/jpeg;base64,ONE");
    await tick(200);
    expect(w.find("img").exists()).toBe(true);
    await w.setProps({ slot: "cam-2" });
    expect(w.find("img").exists()).toBe(false);
    expect(w.text()).toBe("waiting for the picture");
    // cam-1's second request was still out when the slot changed.
    pending[1].answer.reject({ kind: "client", message: "cam-1 went away", retryable: false });
    await tick(0);
    expect(shell.reports).toEqual([]);
    await tick(200);
    expect(asked().at(-1)).toBe("cam-2");
    pending.at(-1)!.answer.reject({ kind: "client", message: "not yet", retryable: false });
    await tick(0);
    expect(shell.reports).toEqual([{ scope: "slot-preview", message: "cam-2: not yet" }]);
    w.unmount();
  });

  it("turning inactive clears the picture and stops asking; turning active asks at once", async () => {
    const w = mount(SlotPreview, { props: { slot: "cam-1", fallback: "not in use" } });
    await flush();
    pending[0].answer.resolve("data:image/jpeg;base64,ONE");
    await tick(0);
    await w.setProps({ active: false });
    expect(w.text()).toBe("not in use");
    const before = asked().length;
    await tick(1000);
    expect(asked()).toHaveLength(before);
    // An answer that was out when the slot went inactive does not bring the picture back.
    pending.at(-1)!.answer.resolve("data:image/jpeg;base64,LATE");
    await tick(0);
    expect(w.find("img").exists()).toBe(false);
    await w.setProps({ active: true });
    await flush();
    expect(asked()).toHaveLength(before + 1);
    w.unmount();
  });
});

describe("the instructions pager", () => {
  let answers: Map<string, ReturnType<typeof deferred>>;
  beforeEach(() => {
    answers = new Map();
    shell.handle("instruction_image", (args: Record<string, any>) => {
      const answer = deferred();
      answers.set(args.path, answer);
      return answer.promise;
    });
  });
  const images = (tag: string) => [1, 2, 3].map((n) => `/instructions/${tag}/${n}.png`);
  const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
  const mountPager = (list: string[]) => mount(InstructionsPager, { attachTo: document.body, props: { open: true, images: list } });

  it("closes itself when the first picture cannot be loaded", async () => {
    const w = mountPager(images("a"));
    await flush();
    expect(document.body.textContent).toContain("Loading…");
    answers.get("/instructions/a/1.png")!.reject({ kind: "notFound", message: "gone", retryable: false });
    await flushPromises();
    expect(w.emitted("close")).toHaveLength(1);
    w.unmount();
  });

  it("a later missing picture reads \"No image available\", and the last one closes", async () => {
    const w = mountPager(images("b"));
    await flush();
    answers.get("/instructions/b/1.png")!.resolve("data:image/png;base64,ONE");
    await flushPromises();
    expect(document.querySelector("img")?.getAttribute("alt")).toBe("Instruction");
    expect(button("Previous")?.disabled).toBe(true);
    expect(document.body.textContent).toContain("1 / 3");
    button("Next")!.click();
    await flush();
    answers.get("/instructions/b/2.png")!.resolve("");
    await flushPromises();
    expect(document.body.textContent).toContain("No image available");
    expect(w.emitted("close")).toBeUndefined();
    button("Next")!.click();
    await flush();
    answers.get("/instructions/b/3.png")!.resolve("data:image/png;base64,THREE");
    await flushPromises();
    expect(document.body.textContent).toContain("3 / 3");
    expect(button("Skip")).toBeUndefined();
    expect(button("Next")).toBeUndefined();
    button("Close")!.click();
    expect(w.emitted("close")).toHaveLength(1);
    w.unmount();
  });

  it("a picture that arrives after the student moved on is dropped", async () => {
    const w = mountPager(images("c"));
    await flush();
    answers.get("/instructions/c/1.png")!.resolve("data:image/png;base64,ONE");
    await flushPromises();
    button("Next")!.click();
    await flush();
    button("Previous")!.click();
    await flushPromises();
    expect(document.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,ONE");
    answers.get("/instructions/c/2.png")!.resolve("data:image/png;base64,TWO");
    await flushPromises();
    expect(document.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,ONE");
    expect(document.body.textContent).toContain("1 / 3");
    w.unmount();
  });
});

describe("the permission screen", () => {
  const slot = (id: string, state: Record<string, unknown>) => ({ id, label: id, state, required: true, canSkip: false });
  const mountScreen = async (query: Record<string, string>, platform = "linux") => {
    await router.push({ name: "permission", query });
    const w = mount(PermissionRefused, {
      attachTo: document.body,
      global: { plugins: [router], provide: { [shellKey as symbol]: reactive({ platform, brand: "fonmarra", brandName: "Fonmarra", appearance: "light" }) } },
    });
    await flushPromises();
    return w;
  };
  const press = async (w: ReturnType<typeof mount>, label: string) => {
    await w.findAll("button").find((b) => b.text() === label)!.trigger("click");
    await flushPromises();
    await flushPromises();
  };
  const setupQuery = { application: "app1", organization: "fonmarra" };

  it("for the camera, a camera that is no longer refused leads back to set-up with the same query", async () => {
    shell.handle("recording_state", recorderSnapshot({ slots: [slot("screen", { state: "recording" }), slot("cam-1", { state: "idle" })] }));
    const w = await mountScreen({ ...setupQuery, which: "camera" });
    expect(w.text()).toContain("Corvantis is not allowed to use your camera");
    expect(w.text()).toContain("Your system did not let this app use the camera.");
    await press(w, "Try again");
    expect(router.currentRoute.value.name).toBe("readiness");
    expect(router.currentRoute.value.query).toEqual(setupQuery);
    w.unmount();
  });

  it.each([
    ["linux", "screen", "Try again", false],
    ["macos", "screen", "Check again", true],
    ["macos", "camera", "Check again", false],
  ])("on %s, for the %s, a source still refused reads \"Still refused.\" (the relaunch advice: %s)", async (platform, which, label, relaunch) => {
    shell.handle("recording_state", recorderSnapshot({
      slots: [slot("screen", { state: "unavailable", message: "no", settings: "screen" }), slot("cam-1", { state: "unavailable", message: "no", settings: "camera" })],
    }));
    const w = await mountScreen({ ...setupQuery, which }, platform);
    await press(w, label);
    expect(router.currentRoute.value.name).toBe("permission");
    const status = w.find("[role=status]").text();
    expect(status.startsWith("Still refused.")).toBe(true);
    expect(status.includes("macOS only applies a new screen-recording permission to a fresh launch.")).toBe(relaunch);
    w.unmount();
  });

  it("a failed check reads \"Still refused.\", and any which but \"camera\" means the screen", async () => {
    shell.fail("recording_state", { kind: "client", message: "engine gone", retryable: false });
    const w = await mountScreen({ ...setupQuery, which: "microphone" });
    expect(w.text()).toContain("This computer is not allowed to record its screen");
    await press(w, "Try again");
    expect(w.find("[role=status]").text()).toBe("Still refused.");
    w.unmount();
  });

  it("on macOS, Open System Settings asks for the refused page and reports its failure", async () => {
    shell.fail("recording_open_settings", { kind: "client", message: "no such page", retryable: false });
    const w = await mountScreen({ ...setupQuery, which: "camera" }, "macos");
    expect(w.text()).toContain("On this Mac");
    await press(w, "Open System Settings");
    expect(shell.callsOf("recording_open_settings").map((c) => c.args)).toEqual([{ which: "camera" }]);
    expect(shell.reports.some((r) => r.scope === "permission")).toBe(true);
    await nextTick();
    w.unmount();
  });
});
