// Switches off the browser inside the application's windows: no context menu, no reload or
// developer keys, no zoom, no dragging of page content, no back and forward buttons.

import type { Platform } from "../client/platform";

function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  if (el.isContentEditable) return true;
  return el.closest("input, textarea, [contenteditable=''], [contenteditable='true']") !== null;
}

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  return el.isContentEditable || el.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']") !== null;
}

function allowsSelectAll(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return isEditable(target) || (!!el && typeof el.closest === "function" && el.closest(".selectable") !== null);
}

const letterKeys = new Set(["r", "p", "f", "g", "u", "o", "s"]);
const zoomKeys = new Set(["0", "+", "-", "=", "_"]);
const zoomCodes = new Set(["Minus", "Equal", "Digit0", "NumpadAdd", "NumpadSubtract"]);
const passKeys = new Set(["Meta", "Control", "Alt", "Shift", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "CapsLock", "OS"]);

/** Whether a key press is one of the browser's own keys that the page suppresses. */
export function isBrowserKey(e: KeyboardEvent, platform: Platform | string): boolean {
  const mac = platform === "macos";
  const cmd = mac ? e.metaKey : e.ctrlKey;
  const key = e.key;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if (key === "F5" || key === "F12") return true;
  if (platform === "windows" && e.ctrlKey && e.altKey) return false;
  if (e.altKey && !cmd && (key === "ArrowLeft" || key === "ArrowRight")) return true;
  if (!cmd) return false;
  if (mac && (key === "[" || key === "]")) return true;
  if (e.shiftKey && ["i", "j", "c", "r"].includes(lower)) return true;
  if (letterKeys.has(lower)) return true;
  if (zoomKeys.has(key) || zoomCodes.has(e.code)) return true;
  return false;
}

let installed = false;

/** Installs the listeners once per page. */
export function hardenPage(platform: Platform, isMainWindow: boolean, doc: Document = document): void {
  if (installed) return;
  installed = true;
  const mac = platform === "macos";
  const opts = { capture: true } as const;
  const swallow = (e: Event) => {
    e.preventDefault();
    e.stopPropagation();
  };

  doc.addEventListener("contextmenu", (e) => e.preventDefault(), opts);
  doc.addEventListener("dragstart", (e) => e.preventDefault(), opts);

  doc.addEventListener(
    "keydown",
    (e: KeyboardEvent) => {
      const cmd = mac ? e.metaKey : e.ctrlKey;
      if (cmd && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "a") {
        if (!allowsSelectAll(e.target)) e.preventDefault();
        return;
      }
      if (isBrowserKey(e, platform)) {
        swallow(e);
        return;
      }
      if (mac && e.metaKey && !e.ctrlKey && !e.altKey && !passKeys.has(e.key) && !isTyping(e.target)) {
        e.preventDefault();
      }
    },
    opts,
  );

  doc.addEventListener(
    "wheel",
    (e: WheelEvent) => {
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        return;
      }
      if (mac && isMainWindow) {
        const root = doc.documentElement;
        const chrome = parseFloat(getComputedStyle(root.querySelector(".win") ?? root).getPropertyValue("--chrome-h")) || 0;
        if (chrome > 0 && e.clientY >= 0 && e.clientY < chrome) {
          const content = doc.querySelector<HTMLElement>(".content");
          if (content) {
            content.scrollBy(e.deltaX, e.deltaY);
            e.preventDefault();
          }
        }
      }
    },
    { capture: true, passive: false },
  );

  const mouse = (e: MouseEvent) => {
    if (e.button === 1 || e.button === 3 || e.button === 4) swallow(e);
  };
  doc.addEventListener("mousedown", mouse, opts);
  doc.addEventListener("mouseup", mouse, opts);
  doc.addEventListener("auxclick", swallow, opts);
}

/** For tests: allow a fresh install. */
export function resetHardening(): void {
  installed = false;
}
