// The page side of the student's notifications: the unread count of the sidebar badge and the
// in-window notices. One instance per page; only the main window subscribes.

import { reactive } from "vue";
import { api, call, listen, reportError } from "../client/call";
import { inShell, isMainWindow } from "../shell/host";
import { clearToasts, showToasts, type ToastItem } from "./toasts";

export const NEW_EVENT = "notify:new";

export const notifyState = reactive({
  /** Up to when this computer has shown the notifications (ms); null until first read. */
  seenAt: null as number | null,
  unread: 0,
});

function asTime(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value.trim() !== "") {
    const t = Date.parse(value);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

export function isNew(createdAt: unknown): boolean {
  if (notifyState.seenAt === null) return false;
  const t = asTime(createdAt);
  return t !== null && t > notifyState.seenAt;
}

export function noteRows(rows: unknown): void {
  const list = Array.isArray(rows) ? rows : [];
  notifyState.unread = list.filter((r) => isNew((r as { createdAt?: unknown } | null)?.createdAt)).length;
}

/** The olympiad the student entered, as the last start was told; the list is the olympiad's
 *  portal's, so without one there is nothing to count. */
let olympiad: string | null = null;

export async function refreshUnread(): Promise<void> {
  try {
    const marks = await call("notify_marks");
    notifyState.seenAt = asTime(marks?.seenAt) ?? 0;
  } catch (failure) {
    void reportError("notifications.marks", failure);
    return;
  }
  if (olympiad === null) {
    notifyState.unread = 0;
    return;
  }
  try {
    const list = await api<{ result?: unknown }>("tenant", "GET", "/api/statics/push-notification/my", {
      query: { page: "1", limit: "20" },
    });
    noteRows(list?.result);
  } catch (failure) {
    void reportError("notifications.count", failure);
  }
}

export async function markSeen(): Promise<void> {
  const marks = await call("notify_mark_seen");
  notifyState.seenAt = asTime(marks?.seenAt) ?? Date.now();
  notifyState.unread = 0;
}

export function fetchNotification(id: string): Promise<unknown> {
  return api("tenant", "GET", `/api/statics/push-notification/my/${encodeURIComponent(id)}`);
}

export function forgetNotifications(): void {
  olympiad = null;
  notifyState.seenAt = null;
  notifyState.unread = 0;
  clearToasts();
}

let subscribed = false;

function toastItems(items: unknown): ToastItem[] {
  if (!Array.isArray(items)) return [];
  return items
    .filter((i): i is Record<string, unknown> => typeof i === "object" && i !== null && "id" in i)
    .map((i) => ({ id: String(i.id), title: String(i.title ?? ""), short: String(i.short ?? "") }));
}

/** `organization`: the olympiad entered, or null before one is. */
export async function startNotifications(organization: string | null): Promise<void> {
  if (!inShell() || !isMainWindow()) return;
  olympiad = organization;
  if (!subscribed) {
    subscribed = true;
    try {
      await listen<{ toast?: unknown; items?: unknown } | null>(NEW_EVENT, (e) => {
        void refreshUnread();
        if (e.payload?.toast === true) {
          showToasts(toastItems(e.payload.items)).catch((f) => reportError("notifications.toast", f));
        }
      });
    } catch (failure) {
      subscribed = false;
      void reportError("notifications.listen", failure);
    }
  }
  await refreshUnread();
}

/** For tests: a fresh module state. */
export function resetNotifications(): void {
  subscribed = false;
  forgetNotifications();
}
