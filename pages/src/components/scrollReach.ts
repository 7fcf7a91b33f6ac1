// Keyboard reach for a scrolling box: while its content is taller or wider than the box, the box
// itself joins the Tab order, so that someone without a mouse can focus it and scroll it with the
// arrow and page keys even where the content holds nothing focusable.

import type { Directive } from "vue";

interface Watched {
  resize: ResizeObserver | null;
  mutate: MutationObserver | null;
  pending: ReturnType<typeof setTimeout> | null;
}

const watched = new WeakMap<HTMLElement, Watched>();

function overflows(el: HTMLElement): boolean {
  return el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1;
}

/** Sets or clears the box's tab stop to match whether it scrolls now. */
export function syncScrollReach(el: HTMLElement): void {
  if (overflows(el)) {
    if (el.getAttribute("tabindex") !== "0") el.setAttribute("tabindex", "0");
  } else if (el.hasAttribute("tabindex")) {
    if (document.activeElement === el) return; // keep a focused box focusable until the focus moves on
    el.removeAttribute("tabindex");
  }
}

export const vScrollReach: Directive<HTMLElement> = {
  mounted(el) {
    const w: Watched = { resize: null, mutate: null, pending: null };
    // One check after a burst of changes, on a plain timer: an animation frame here would make the
    // engine run its display link for every text that changes in the box, and the main window's
    // box holds the desk's one-second clocks, so the program would wake at 60 Hz for a while
    // after every second.
    const later = () => {
      if (w.pending !== null) return;
      w.pending = setTimeout(() => {
        w.pending = null;
        syncScrollReach(el);
      }, 0);
    };
    if (typeof ResizeObserver !== "undefined") {
      w.resize = new ResizeObserver(later);
      w.resize.observe(el);
    }
    if (typeof MutationObserver !== "undefined") {
      w.mutate = new MutationObserver(later);
      w.mutate.observe(el, { childList: true, subtree: true, characterData: true });
    }
    el.addEventListener("blur", later);
    el.dataset.scrollReach = "";
    watched.set(el, w);
    syncScrollReach(el);
  },
  unmounted(el) {
    const w = watched.get(el);
    if (!w) return;
    w.resize?.disconnect();
    w.mutate?.disconnect();
    if (w.pending !== null) clearTimeout(w.pending);
    watched.delete(el);
  },
};
