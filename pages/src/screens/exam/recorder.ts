// The pages' side of the recording engine: one wrapper per command, the reactive snapshot every
// exam screen shows, the forwarding of recording events into the proctoring log, and the small
// presentation rules of recording slots.

import { getCurrentInstance, onBeforeUnmount, reactive, ref, type Ref } from "vue";
import { call, listen, reportError } from "../../client/call";
import type { Unlisten } from "../../shell/host";
import { logLine } from "./telemetry";
import { nonBlank, num, obj, parseTime, text } from "./clock";

export interface SlotState {
  state: string;
  connected?: boolean;
  message?: string | null;
  settings?: string | null;
}

export interface Finalize {
  status?: string;
  bytes?: number;
  parts?: number;
  dropped?: number;
  message?: string | null;
}

export interface SlotView {
  id: string;
  label: string;
  state: SlotState;
  device: string | null;
  deviceId: string | null;
  required: boolean;
  canSkip: boolean;
  notice: string | null;
  preferPhone?: boolean;
  finalize: Finalize | null;
}

export interface RecorderSnapshot {
  slots: SlotView[];
  ready: boolean;
  recordStarted: boolean;
  running: boolean;
  allSettled: boolean;
  applicationId: string | null;
  tier: string | null;
  score: number | null;
  unavailable: string | null;
  diskLow: boolean;
}

export function emptySnapshot(): RecorderSnapshot {
  return {
    slots: [], ready: false, recordStarted: false, running: false, allSettled: false,
    applicationId: null, tier: null, score: null, unavailable: null, diskLow: false,
  };
}

function readSlot(value: unknown): SlotView | null {
  const s = obj(value);
  const id = nonBlank(s?.id);
  if (!s || !id) return null;
  const st = obj(s.state) ?? (typeof s.state === "string" ? { state: s.state } : null);
  return {
    id,
    label: text(s.label) ?? id,
    state: {
      state: text(st?.state) ?? "unknown",
      connected: st?.connected === true,
      message: text(st?.message),
      settings: text(st?.settings),
    },
    device: nonBlank(s.device),
    deviceId: nonBlank(s.deviceId),
    required: s.required === true,
    canSkip: s.canSkip === true,
    notice: nonBlank(s.notice),
    preferPhone: s.preferPhone === true,
    finalize: obj(s.finalize) as Finalize | null,
  };
}

/** A snapshot read defensively: wrong types count as absent, unreadable slots are dropped. */
export function readSnapshot(value: unknown): RecorderSnapshot {
  const s = obj(value);
  if (!s) return emptySnapshot();
  return {
    slots: (Array.isArray(s.slots) ? s.slots : []).map(readSlot).filter((x): x is SlotView => x !== null),
    ready: s.ready === true,
    recordStarted: s.recordStarted === true,
    running: s.running === true,
    allSettled: s.allSettled === true,
    applicationId: nonBlank(s.applicationId),
    tier: text(s.tier),
    score: num(s.score),
    unavailable: nonBlank(s.unavailable),
    diskLow: s.diskLow === true,
  };
}

// ---- command wrappers ----

export interface UploadTotals {
  total: number;
  uploaded: number;
  pending: boolean;
  sweeping: boolean;
}

export function readTotals(value: unknown): UploadTotals {
  const t = obj(value);
  return { total: num(t?.total) ?? 0, uploaded: num(t?.uploaded) ?? 0, pending: t?.pending === true, sweeping: t?.sweeping === true };
}

let camerasRefused = false;

export const rec = {
  prepare: (p: { applicationId: string; organization: string; cameraSlots?: unknown; cameraCount?: number | null; requireScreenRecording?: boolean | null }) =>
    call("recording_prepare", {
      applicationId: p.applicationId,
      organization: p.organization,
      cameraSlots: p.cameraSlots ?? null,
      cameraCount: p.cameraCount ?? null,
      requireScreenRecording: p.requireScreenRecording ?? null,
    }),
  start: () => call("recording_start"),
  state: async () => readSnapshot(await call("recording_state")),
  retry: (slot: string) => call("recording_retry", { slot }),
  skip: (slot: string) => call("recording_skip", { slot }),
  unskip: (slot: string) => call("recording_unskip", { slot }),
  verify: () => call("recording_verify", {}),
  finish: (kind: "hand-in" | "teardown" | null) => call("recording_finish", { kind }),
  progress: async () => readTotals(await call("recording_progress")),
  drainAbandoned: () => call("recording_drain_abandoned"),
  quitAnyway: () => call("recording_quit_anyway"),
  environment: () => call("recording_environment") as Promise<Record<string, unknown>>,
  thumbnail: (slot: string) => call("recording_thumbnail", { slot }),
  preview: () => call("recording_preview").then(() => undefined, () => undefined),
  cameras: async (): Promise<{ id: string; label: string; kind: string; virtual: boolean }[]> => {
    if (camerasRefused) return [];
    try {
      const answer = await call("recording_cameras");
      return (Array.isArray(answer) ? answer : [])
        .map((c) => obj(c))
        .filter((c): c is Record<string, any> => c !== null && nonBlank(c.id) !== null)
        .map((c) => ({ id: c.id, label: text(c.label) ?? c.id, kind: text(c.kind) ?? "", virtual: c.virtual === true }));
    } catch {
      camerasRefused = true;
      return [];
    }
  },
  chooseCamera: (slot: string, deviceId: string) => call("recording_choose_camera", { slot, deviceId }),
  /** Opens the system's settings page; whether it opened. One that did not is remembered. */
  openSettings: async (which: string): Promise<boolean> => {
    const opened = (await call("recording_open_settings", { which })) === true;
    if (!opened) settingsWithoutPage.add(which);
    return opened;
  },
  pairSlot: (slot: string, label: string | null, applicationId: string, organization: string) =>
    call("pair_slot", { slot, label, applicationId, organization }),
  pairStatus: (applicationId: string | null, organization: string | null, serverNowMs: number | null) =>
    call("pair_status", {
      applicationId,
      organization,
      serverNowMs: typeof serverNowMs === "number" && Number.isFinite(serverNowMs) ? Math.round(serverNowMs) : null,
    }),
  joincamClaim: (humanCode: string, organization: string, disclosure: string) =>
    call("joincam_claim", { humanCode, organization, disclosure }),
  joincamGrant: () => call("joincam_grant"),
  joincamStart: () => call("joincam_start"),
  joincamLeave: () => call("joincam_leave"),
};

/**
 * The settings pages ("camera", "screen") this computer answered it could not open: it has no
 * settings program that shows them, so the set-up screen offers the button no more and writes
 * the way out instead. Kept for the program's run; what is installed does not change under it.
 */
export const settingsWithoutPage = reactive(new Set<string>());

/** For tests: a page that has not yet been refused the camera list or a settings page. */
export function resetRecorderClient(): void {
  camerasRefused = false;
  settingsWithoutPage.clear();
}

// ---- the reactive snapshot ----

export interface RecorderHandle {
  snapshot: Ref<RecorderSnapshot>;
  refresh: () => Promise<RecorderSnapshot>;
  onEvent: (handler: (payload: { action: string; details?: unknown }) => void) => void;
  stop: () => void;
}

export function useRecorder(): RecorderHandle {
  const snapshot = ref<RecorderSnapshot>(emptySnapshot());
  const unlisteners: Unlisten[] = [];
  let gone = false;
  const keep = (p: Promise<Unlisten>) =>
    p.then((u) => (gone ? u() : unlisteners.push(u))).catch(() => undefined);
  const refresh = async () => {
    try {
      snapshot.value = await rec.state();
    } catch (failure) {
      void reportError("recording", `could not read the recording state: ${describe(failure)}`);
    }
    return snapshot.value;
  };
  keep(listen("recording:state", (e) => (snapshot.value = readSnapshot(e.payload))));
  void refresh();
  const stop = () => {
    gone = true;
    for (const u of unlisteners.splice(0)) u();
  };
  if (getCurrentInstance()) onBeforeUnmount(stop);
  return {
    snapshot,
    refresh,
    onEvent: (handler) =>
      keep(
        listen("recording:event", (e) => {
          const p = obj(e.payload);
          if (p && typeof p.action === "string") handler(p as { action: string; details?: unknown });
        }),
      ),
    stop,
  };
}

/** Sends every recording event as a proctoring line of the current application. */
export function forwardRecordingEvents(application: () => string | null): () => void {
  let unlisten: Unlisten | null = null;
  let gone = false;
  listen("recording:event", (e) => {
    const p = obj(e.payload);
    if (!p || typeof p.action !== "string") return;
    void logLine(p.action, application(), obj(p.details) ?? {});
  })
    .then((u) => (gone ? u() : (unlisten = u)))
    .catch(() => undefined);
  const stop = () => {
    gone = true;
    unlisten?.();
  };
  if (getCurrentInstance()) onBeforeUnmount(stop);
  return stop;
}

function describe(failure: unknown): string {
  const f = obj(failure);
  return text(f?.message) ?? String(failure);
}

// ---- presentation rules ----

const BUSY = new Set(["idle", "preparing", "starting"]);
const BROKEN = new Set(["failed", "unavailable"]);

export const isBusy = (s: SlotView) => BUSY.has(s.state.state);
export const isBroken = (s: SlotView) => BROKEN.has(s.state.state);

export function slotStateLabel(s: SlotState): string {
  switch (s.state) {
    case "idle": return "Ready";
    case "preparing": return "Getting ready";
    case "starting": return "Starting";
    case "recording": return "Recording";
    case "draining": return "Finishing";
    case "paired": return s.connected ? "Recording from your phone" : "Waiting for your phone";
    case "skipped": return "Not in use";
    case "failed":
    case "unavailable": return nonBlank(s.message) ?? "This source is not working.";
  }
  return "";
}

export type SlotTone = "live" | "down" | "skipped" | "busy" | null;

export function slotTone(s: SlotState): SlotTone {
  if (s.state === "recording" || (s.state === "paired" && s.connected)) return "live";
  if (BROKEN.has(s.state)) return "down";
  if (s.state === "skipped") return "skipped";
  if (BUSY.has(s.state)) return "busy";
  return null;
}

export function slotKind(id: string): "screen" | "own" | "external" {
  if (id === "screen") return "screen";
  if (id === "cam-1") return "own";
  return "external";
}

function orderKey(id: string): number {
  const kind = slotKind(id);
  if (kind === "screen") return -1;
  if (kind === "own") return 1_000_000;
  const m = /^cam-(\d+)$/.exec(id);
  return m ? Number(m[1]) : 99;
}

export function slotOrder<T extends { id: string }>(slots: T[]): T[] {
  return slots.map((s, i) => ({ s, i })).sort((a, b) => orderKey(a.s.id) - orderKey(b.s.id) || a.i - b.i).map((x) => x.s);
}

/**
 * The percentage of the recording sent: never back, never 100 while anything is still being
 * sent, and, once nothing is left to send (every part sent, or none cut), as high as it goes
 * while the recording is still being closed.
 */
export function uploadPercent(previous: number, totals: Pick<UploadTotals, "total" | "uploaded">, sending: boolean): number {
  if (!sending) return 100;
  const share = totals.uploaded >= totals.total ? 100 : Math.round((totals.uploaded / totals.total) * 100);
  const prev = Number.isFinite(previous) ? Math.min(previous, 99) : 0;
  return Math.max(prev, Math.min(99, share));
}

export const PHONE_FRESH_MS = 300_000;

export function phoneCheck(status: unknown, serverNow: number): { ok: boolean; reason?: string } {
  const s = obj(status);
  if (!s || s.connected !== true) return { ok: false, reason: "phone not connected at start" };
  const beat = parseTime(obj(s.active)?.lastHeartbeatAt) ?? parseTime(s.lastHeartbeatAt);
  if (beat !== null && serverNow - beat > PHONE_FRESH_MS) return { ok: false, reason: "phone stale at start" };
  return { ok: true };
}

/** The slot status entries of a `pair_status` answer. */
export function statusEntries(answer: unknown): Record<string, any>[] {
  const a = obj(answer);
  const entries = Array.isArray(answer) ? answer : Array.isArray(a?.slots) ? a!.slots : [];
  return entries.map((e: unknown) => obj(e)).filter((e: Record<string, any> | null): e is Record<string, any> => e !== null);
}

/** A typed pairing code: capitals and digits only, at most eight. */
export function normaliseCode(value: string): string {
  return value.toUpperCase().replace(/[^A-Z0-9]/g, "").slice(0, 8);
}
