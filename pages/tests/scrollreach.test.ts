import { afterEach, describe, expect, it, vi } from "vitest";
import { defineComponent, nextTick, ref } from "vue";
import { mount } from "@vue/test-utils";
import { vScrollReach } from "../src/components/scrollReach";

// A box whose scroll size the test sets: the page engine of the tests lays nothing out.
function sized(el: HTMLElement, content: { height: number }) {
  Object.defineProperty(el, "clientHeight", { configurable: true, get: () => 100 });
  Object.defineProperty(el, "clientWidth", { configurable: true, get: () => 100 });
  Object.defineProperty(el, "scrollWidth", { configurable: true, get: () => 100 });
  Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => content.height });
}

const Box = defineComponent({
  directives: { scrollReach: vScrollReach },
  setup() {
    return { text: ref("Exam closes in 00:59:59"), lines: ref(1) };
  },
  template: `<main v-scroll-reach><p v-for="n in lines" :key="n">{{ text }}</p></main>`,
});

afterEach(() => vi.useRealTimers());

describe("a scrolling box's keyboard reach", () => {
  it("joins the Tab order once a change makes its content overflow, and leaves it when it no longer does", async () => {
    vi.useFakeTimers();
    const w = mount(Box, { attachTo: document.body });
    const el = w.element as HTMLElement;
    const content = { height: 80 };
    sized(el, content);
    content.height = 400;
    w.vm.lines = 20;
    await nextTick();
    await vi.runAllTimersAsync();
    expect(el.getAttribute("tabindex")).toBe("0");
    content.height = 80;
    w.vm.lines = 1;
    await nextTick();
    await vi.runAllTimersAsync();
    expect(el.hasAttribute("tabindex")).toBe(false);
    w.unmount();
  });

  it("checks a clock's text changing every second without asking for an animation frame", async () => {
    // An animation frame keeps the engine's display link running for a while after each
    // request, so a box that asked for one on every change woke the program at 60 Hz.
    vi.useFakeTimers();
    const frames = vi.spyOn(window, "requestAnimationFrame");
    const w = mount(Box, { attachTo: document.body });
    sized(w.element as HTMLElement, { height: 80 });
    for (let s = 58; s >= 50; s--) {
      w.vm.text = `Exam closes in 00:59:${s}`;
      await nextTick();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(frames).not.toHaveBeenCalled();
    w.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
