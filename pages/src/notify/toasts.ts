// The in-window notices of the desk: a queue of at most three, each gone after six seconds.
// The drawing component is fetched the first time a notice is shown.

import { createApp, ref, type App } from "vue";

export interface ToastItem {
  id: string;
  title: string;
  short: string;
}

export const TOAST_LIMIT = 3;
export const TOAST_MS = 6000;

export const toasts = ref<ToastItem[]>([]);
const timers = new Map<string, ReturnType<typeof setTimeout>>();

export function dismiss(id: string): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
  toasts.value = toasts.value.filter((t) => t.id !== id);
}

export function toast(item: ToastItem): void {
  const id = String(item.id);
  const clean: ToastItem = { id, title: String(item.title ?? ""), short: String(item.short ?? "") };
  const earlier = timers.get(id);
  if (earlier !== undefined) clearTimeout(earlier);
  const next = [...toasts.value.filter((t) => t.id !== id), clean];
  for (const dropped of next.slice(0, Math.max(0, next.length - TOAST_LIMIT))) {
    const t = timers.get(dropped.id);
    if (t !== undefined) clearTimeout(t);
    timers.delete(dropped.id);
  }
  toasts.value = next.slice(-TOAST_LIMIT);
  timers.set(id, setTimeout(() => dismiss(id), TOAST_MS));
}

export function clearToasts(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  toasts.value = [];
}

let mounting: Promise<App> | null = null;

/** Fetches the drawing component once and mounts it into the window (or the body). */
export function mountToasts(): Promise<App> {
  if (!mounting) {
    mounting = import("./Toasts.vue").then(({ default: Toasts }) => {
      const win = document.querySelector<HTMLElement>(".win");
      const host = document.createElement("div");
      (win ?? document.body).appendChild(host);
      const platform = win?.dataset.platform || "macos";
      const app = createApp(Toasts, { platform });
      app.mount(host);
      return app;
    });
    mounting.catch(() => {
      mounting = null;
    });
  }
  return mounting;
}

/** Shows the event's items as notices. */
export async function showToasts(items: readonly ToastItem[]): Promise<void> {
  await mountToasts();
  for (const item of items) toast(item);
}

/** For tests: forget the mounted component. */
export function resetToasts(): void {
  clearToasts();
  if (mounting) void mounting.then((app) => app.unmount()).catch(() => {});
  mounting = null;
}
