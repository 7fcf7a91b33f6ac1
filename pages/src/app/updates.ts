// The page side of the update task: what the core says about a waiting update, and whether the
// desk may offer it now.

import { reactive } from "vue";
import { call, listen, reportError } from "../client/call";
import type { UpdateInfo } from "../shell/commands.gen";
import { inShell } from "../shell/host";

// What the core says of the update, in the shape its record is written.
export type { UpdateInfo };

function startingInfo(): UpdateInfo {
  return {
    currentVersion: "",
    state: "unconfigured",
    version: null,
    notes: null,
    downloadedBytes: 0,
    totalBytes: null,
    package: "unmanaged",
    canInstall: false,
    closesTheApp: false,
    asksForPermission: false,
    packageNote: "",
    blocked: null,
  };
}

export const updates = reactive({
  info: startingInfo(),
  loaded: false,
  checking: false,
  examWindowOpen: false,
  recordingRunning: false,
  dismissedVersion: null as string | null,
});

export async function refreshUpdateInfo(): Promise<void> {
  if (!inShell()) return;
  try {
    const info = await call("update_status");
    updates.info = { ...startingInfo(), ...(info ?? {}) };
    updates.loaded = true;
  } catch (failure) {
    void reportError("update", failure);
  }
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function checkForUpdatesNow(): Promise<void> {
  if (!inShell() || updates.checking) return;
  updates.checking = true;
  try {
    await call("update_check_now");
    await wait(1500);
    await refreshUpdateInfo();
    if (updates.info.state === "idle") {
      await wait(5000);
      await refreshUpdateInfo();
    }
  } catch (failure) {
    void reportError("update", failure);
  } finally {
    updates.checking = false;
  }
}

let watching = false;

export async function watchUpdates(): Promise<void> {
  if (watching || !inShell()) return;
  watching = true;
  await refreshUpdateInfo();
  try {
    updates.examWindowOpen = (await call("exam_window_open")) === true;
  } catch {
    /* logged by call */
  }
  const subscribe = async (event: string, on: (payload: unknown) => void) => {
    try {
      await listen(event, (e) => on(e.payload));
    } catch (failure) {
      void reportError("update", failure);
    }
  };
  await subscribe("update:ready", () => void refreshUpdateInfo());
  await subscribe("exam:opened", () => (updates.examWindowOpen = true));
  await subscribe("exam:closed", () => {
    updates.examWindowOpen = false;
    void refreshUpdateInfo();
  });
  await subscribe("recording:state", (p) => {
    updates.recordingRunning = (p as { running?: unknown } | null)?.running === true;
    void refreshUpdateInfo();
  });
  await subscribe("app:focused", () => void refreshUpdateInfo());
}

export function updateActionLabel(info: UpdateInfo): string | null {
  if (!info.canInstall || info.state !== "ready" || info.blocked) return null;
  if (info.closesTheApp) return "Close and update";
  if (info.asksForPermission) return "Install and restart";
  return "Restart now";
}

const mb = (bytes: number) => `${(bytes / 1_000_000).toFixed(1)} MB`;

export function updateStatusText(info: UpdateInfo): string {
  switch (info.state) {
    case "downloading":
      return typeof info.totalBytes === "number"
        ? `Downloading an update — ${mb(info.downloadedBytes)} of ${mb(info.totalBytes)}.`
        : `Downloading an update — ${mb(info.downloadedBytes)} so far.`;
    case "ready":
      return info.version ? `Version ${info.version} is ready to install.` : "An update is ready to install.";
    case "idle":
      return "No update is waiting.";
  }
  return "This build has no update channel.";
}

export function dismissUpdateOffer(): void {
  updates.dismissedVersion = updates.info.version;
}

/** The label of the offer the desk may show now, or null. */
export function currentOffer(): string | null {
  if (updates.examWindowOpen || updates.recordingRunning) return null;
  if (updates.dismissedVersion !== null && updates.info.version === updates.dismissedVersion) return null;
  return updateActionLabel(updates.info);
}

/** For tests: the state of a fresh page. */
export function resetUpdates(): void {
  watching = false;
  Object.assign(updates, {
    info: startingInfo(),
    loaded: false,
    checking: false,
    examWindowOpen: false,
    recordingRunning: false,
    dismissedVersion: null,
  });
}
