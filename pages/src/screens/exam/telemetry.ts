// The exam window's proctoring lines: their vocabulary, how a page makes one, the in-page queue
// used when the core cannot take a line, the hand-over of lines the core made itself, the room's
// away tracking and the exam's will (the page's sign of life).

import { getCurrentInstance, onBeforeUnmount } from "vue";
import { call, listen, reportError } from "../../client/call";
import { hostPlatform } from "../../client/platform";
import { getHost, type Unlisten } from "../../shell/host";
import { clock, iso, nonBlank, num, obj, parseTime, text } from "./clock";
import { pageQueue, type WebRow } from "./telemetryQueue";

export { pageQueue, QUEUE_AGE_MS, QUEUE_LIMIT, QUEUE_RETRY_MS, type WebRow } from "./telemetryQueue";

export const LINE = {
  EXAM_STARTED: "Exam started. Timer initiated.",
  TIME_UP: "Time is up",
  AUTO_SUBMITTING: "Exam time ended. Auto-submitting exam.",
  SUBMITTED: "User submitted the exam",
  LEFT_TAB: "User has left the tab",
  SIGNATURE_CHANGED: "User exam signature changed - possible multiple tabs/browsers",
  CAMERA_PERMISSION: "User added camera permission",
  RECORDING_STARTED: "User has started recording for the exam",
  READINESS_CHECK: "Recording readiness check",
  EXTENSION_STARTED: "Student started admin-granted extra time",
  SLOT_DISCONNECTED: "Recording slot disconnected",
  SLOT_RECONNECTED: "Recording slot reconnected",
  SLOT_SKIPPED: "Recording slot skipped",
  SLOT_UNSKIPPED: "Recording slot unskipped",
  SESSION_CLOSED_BY_SERVER: "Recording session closed by server",
  TORN_DOWN: "Recording torn down unexpectedly",
  PARTS_DROPPED: "Recording parts dropped",
  SCREEN_CAPTURE_STARTED: "Screen capture started",
  SCREEN_CAPTURE_STOPPED: "Screen capture stopped",
  SCREENSHOT_TAKEN: "Screenshot taken",
  LOCKDOWN_STARTED: "Exam lockdown started",
  LOCKDOWN_UNAVAILABLE: "Exam lockdown unavailable",
  ENVIRONMENT_CHANGED: "Exam environment changed",
  QUIT_REFUSED: "Exam quit refused",
  DISK_LOW: "Recording disk low",
  SIDECAR_UNUSABLE: "Recording sidecar unusable",
  PASTED: "User pasted into an answer",
  ESSAY_CONTEXT_MENU: "User opened the context menu in the essay (blocked)",
  ESSAY_CHANGED_UNTYPED: "User changed the essay without typing",
  ESSAY_SUBMITTED: "Essay submitted",
  START_RETRIED: "Recording slot start retried",
  FRAMES_FROZEN: "Recording frames frozen",
  PAGE_RESTORED: "Exam page restored",
  RETURNED: "User returned to the exam",
  TOKEN_REFRESH_FAILED: "Session token refresh failed",
  LEFTOVER_FOUND: "Recording leftover found",
} as const;

export const lineText = {
  transferred: (signature: string) => `User transferred exam back to tab: ${signature}`,
  navigated: (n: number | string) => `User navigated to question Number: ${n}`,
  answered: (n: number | string, answer: string) => `User answered question ${n} with option ${answer === "" ? "cleared" : answer}`,
  review: (n: number | string, marked: boolean) => `User ${marked ? "marked" : "unmarked"} question ${n} for review`,
  savedEssay: (n: number | string) => `User saved essay for topic ${n}`,
  choseEssayTopic: (numbers: string) => `User chose essay topic ${numbers}`,
  triedToPasteIntoEssay: (drop: boolean, characters: number | null) =>
    `User tried to ${drop ? "drop" : "paste"} ${characters ?? 0} characters into the essay (blocked)`,
  insertedIntoEssayAtOnce: (n: number) => `User inserted ${n} characters at once into the essay`,
  replacedInEssay: (n: number) => `User replaced ${n} characters in the essay`,
  challengeSubmitted: (position: number, id: string) => `Challenge ${position} submitted with generation ID: ${id}`,
};

const SHORT_DEVICE: ReadonlySet<string> = new Set([
  LINE.PAGE_RESTORED, LINE.RETURNED, LINE.TOKEN_REFRESH_FAILED, LINE.LEFTOVER_FOUND,
]);

// ---- the page's stamp ----

function makeTabId(): string {
  const bytes = new Uint8Array(8);
  try {
    crypto.getRandomValues(bytes);
  } catch {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

interface PageLines {
  tabId: string;
  seq: number;
  lastEnqueuedAt: number;
  device: Promise<Record<string, unknown>> | null;
}

let page: PageLines = { tabId: makeTabId(), seq: 0, lastEnqueuedAt: 0, device: null };

export function tabId(): string {
  return page.tabId;
}

export function lineSeq(): number {
  return page.seq;
}

async function readDevice(): Promise<Record<string, unknown>> {
  try {
    const platform = await hostPlatform();
    let os = "";
    let appVersion = "";
    try {
      const v = obj(await call("app_version"));
      os = text(v?.os) ?? "";
      appVersion = nonBlank(v?.appVersion) ?? nonBlank(v?.version) ?? "";
    } catch {
      /* the version stays empty */
    }
    let signature = "";
    try {
      signature = text(await call("arena_signature")) ?? "";
    } catch {
      /* an empty signature in the details */
    }
    const scr = typeof screen !== "undefined" && screen ? `${screen.width}x${screen.height}` : "";
    const nav = typeof navigator !== "undefined" ? (navigator as Navigator & { deviceMemory?: unknown }) : null;
    const details: Record<string, unknown> = {
      userAgent: `Corvantis/${appVersion} (${platform}${os ? " " + os : ""})`,
      platform: "desktop",
      os: platform,
      osVersion: os,
      appVersion,
      screenResolution: scr,
      cores: num(nav?.hardwareConcurrency) ?? 0,
      signature,
    };
    const memory = num(nav?.deviceMemory);
    if (memory !== null) details.deviceMemory = memory;
    return details;
  } catch {
    return { platform: "desktop" };
  }
}

function deviceDetails(): Promise<Record<string, unknown>> {
  page.device ??= readDevice();
  return page.device;
}

/** Makes one line and hands it to the core; never fails to its caller. */
export async function logLine(
  action: string,
  application: string | null,
  details: Record<string, unknown> = {},
  handoff?: string,
): Promise<void> {
  try {
    page.seq += 1;
    const seq = page.seq;
    const now = clock.wall();
    const enqueuedAt = Math.max(now, page.lastEnqueuedAt);
    page.lastEnqueuedAt = enqueuedAt;
    const stamp = { tabId: page.tabId, seq, clientAt: iso(now), mono: Math.round(clock.mono()) || 0 };
    const device = await deviceDetails();
    const shown = SHORT_DEVICE.has(action) ? pick(device, ["platform", "os"]) : device;
    const row: WebRow = { action, application, details: { ...shown, ...details, ...stamp }, tabId: page.tabId, seq, enqueuedAt };
    if (handoff !== undefined) row.handoff = handoff;
    try {
      await call("telemetry_enqueue", { row });
    } catch {
      pageQueue.add(row);
    }
  } catch (failure) {
    void reportError("telemetry", failure);
  }
}

/** A paste into an answer field or a challenge prompt: allowed there, but the olympiad hears of it. */
export function logPasted(e: ClipboardEvent, application: string | null, questionNo: number): void {
  const characters = (e.clipboardData?.getData("text/plain") ?? "").length;
  void logLine(LINE.PASTED, application, { reason: `${characters} characters were pasted into an answer`, characters, questionNo });
}

function pick(o: Record<string, unknown>, keys: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of keys) if (k in o) out[k] = o[k];
  return out;
}

// ---- lines the core made while an exam page is open ----

let ownLineListening = false;

function listenForOwnLines(): void {
  if (ownLineListening) return;
  ownLineListening = true;
  listen("telemetry:own-line", (e) => {
    const p = obj(e.payload);
    const ref = text(p?.ref);
    const action = nonBlank(p?.action);
    if (ref === null || action === null) return;
    call("telemetry_claim", { handoff: ref })
      .then((mine) => {
        if (mine === true) void logLine(action, text(p?.application), obj(p?.details) ?? {}, ref);
      })
      .catch(() => undefined);
  }).catch(() => undefined);
}

// ---- away tracking ----

export interface AwaySource {
  running: () => boolean;
  q: () => number | null;
  phase: () => string | null;
  setup: () => boolean;
}

/** Sends the room's left-and-returned lines; answers a sender bound to the application. */
export function awayTracker(application: () => string | null, source: AwaySource) {
  let awaySince: number | null = null;
  let wasHidden = false;
  const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";
  const onFocus = (focused: boolean) => {
    if (!focused) {
      if (!source.running()) return;
      void logLine(LINE.LEFT_TAB, application(), { via: "focus-lost", duringRecorderSetup: source.setup(), q: source.q() });
      if (awaySince === null) {
        awaySince = clock.mono();
        wasHidden = hidden();
      }
      return;
    }
    if (awaySince !== null) {
      const awaySeconds = Math.max(0, Math.round((clock.mono() - awaySince) / 1000));
      void logLine(LINE.RETURNED, application(), { awaySeconds, wasHidden, via: "focus", q: source.q(), phase: source.phase() });
      awaySince = null;
    }
    call("telemetry_flush").catch(() => undefined);
  };
  const onVisibility = () => {
    if (awaySince !== null && hidden()) wasHidden = true;
  };
  let unlisten: Unlisten | null = null;
  try {
    unlisten = getHost().onFocusChanged(onFocus);
  } catch {
    /* no focus events: nothing to track */
  }
  document.addEventListener("visibilitychange", onVisibility);
  const stop = () => {
    unlisten?.();
    document.removeEventListener("visibilitychange", onVisibility);
  };
  if (getCurrentInstance()) onBeforeUnmount(stop);
  return {
    record: (action: string, details: Record<string, unknown> = {}) => logLine(action, application(), details),
    stop,
  };
}

// ---- wills ----

export const WILL_TICK_MS = 5_000;
export const WILL_GAP_MS = 60_000;
export const WILL_GAP_HIDDEN_MS = 180_000;

export interface WillSource {
  applicationId: () => string | null;
  phase: () => string | null;
  q: () => number | null;
}

interface LastTick {
  application: string;
  at: number;
  phase: string;
  q: number | null;
  hidden: boolean;
  seq: number;
}

const wills = {
  source: null as WillSource | null,
  last: null as LastTick | null,
  timer: null as ReturnType<typeof setInterval> | null,
  restored: new Map<string, Promise<void>>(),
  restoredDone: new Set<string>(),
  cleared: new Set<string>(),
  pageListeners: false,
};

/** The will's phase of an exam phase: only an exam being prepared or sat is ticked. */
export function willPhase(phase: string | null): "active" | "preparing" | null {
  if (phase === "active" || phase === "takenOver") return "active";
  if (phase === "preparing") return "preparing";
  return null;
}

function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

export function willTick(): void {
  const source = wills.source;
  if (!source) return;
  const application = source.applicationId();
  const phase = willPhase(source.phase());
  const q = source.q();
  const hidden = pageHidden();
  const now = clock.wall();
  const last = wills.last;
  if (last && last.application === application) {
    const gap = now - last.at;
    if (gap >= (last.hidden || hidden ? WILL_GAP_HIDDEN_MS : WILL_GAP_MS)) {
      void logLine(LINE.PAGE_RESTORED, application, {
        prevTabId: page.tabId,
        prevLastAliveAt: iso(last.at),
        gapSec: Math.round(gap / 1000),
        prevCleanExit: null,
        navType: "resume",
        sameTab: true,
        prevQ: last.q,
        prevPhase: last.phase,
        prevHidden: last.hidden,
        prevSeq: last.seq,
      });
    }
  }
  if (!application || !phase || !wills.restoredDone.has(application) || wills.cleared.has(application)) {
    wills.last = null;
    return;
  }
  wills.last = { application, at: now, phase, q, hidden, seq: page.seq };
  call("exam_will_tick", { will: { applicationId: application, tabId: page.tabId, seq: page.seq, q, phase, hidden } }).catch(
    () => undefined,
  );
}

function installPageListeners(): void {
  if (wills.pageListeners || typeof document === "undefined") return;
  wills.pageListeners = true;
  document.addEventListener("visibilitychange", () => willTick());
  window.addEventListener("pagehide", () => {
    const application = wills.source?.applicationId();
    if (application) call("exam_will_exit", { applicationId: application, tabId: page.tabId }).catch(() => undefined);
  });
}

/** Ticks the will of the screen's exam while the screen lives. */
export function useWill(source: WillSource) {
  wills.source = source;
  wills.last = null;
  if (wills.timer === null) wills.timer = setInterval(willTick, WILL_TICK_MS);
  installPageListeners();
  const stop = () => {
    if (wills.source !== source) return;
    wills.source = null;
    wills.last = null;
    if (wills.timer !== null) clearInterval(wills.timer);
    wills.timer = null;
  };
  if (getCurrentInstance()) onBeforeUnmount(stop);
  return { restore: (application: string) => restoreWill(application), stop };
}

/** Takes over the application's will once per page; tells of an earlier page that held it. */
export function restoreWill(application: string): Promise<void> {
  const running = wills.restored.get(application);
  if (running) return running;
  const run = (async () => {
    wills.cleared.delete(application);
    listenForOwnLines();
    await call("telemetry_context", { ctx: { applicationId: application, tabId: page.tabId } }).catch(() => undefined);
    try {
      const answer = obj(await call("exam_will_take", { applicationId: application, tabId: page.tabId }));
      const prev = obj(answer?.prev);
      if (prev) {
        const alive = parseTime(prev.aliveAt) ?? num(prev.aliveAt);
        const navType =
          prev.launchId !== answer?.launchId ? "relaunch" : prev.windowGen !== answer?.windowGen ? "reenter" : "webview-reload";
        const details: Record<string, unknown> = {
          prevTabId: prev.tabId ?? null,
          prevLastAliveAt: alive === null ? null : iso(alive),
          gapSec: alive === null ? 0 : Math.max(0, Math.round((clock.wall() - alive) / 1000)),
          prevCleanExit: prev.cleanExit === true,
          navType,
          sameTab: navType === "webview-reload",
          prevQ: prev.q ?? null,
          prevPhase: prev.phase ?? null,
          prevHidden: prev.hidden === true,
          prevSeq: prev.seq ?? null,
        };
        if (prev.exitReason !== undefined && prev.exitReason !== null) details.exitReason = prev.exitReason;
        void logLine(LINE.PAGE_RESTORED, application, details);
      }
    } catch (failure) {
      void reportError("telemetry.will", failure);
    }
    wills.restoredDone.add(application);
  })();
  wills.restored.set(application, run);
  return run;
}

/** After an accepted hand-in: no more ticks, and the core forgets the will. */
export function clearWill(application: string): void {
  wills.cleared.add(application);
  if (wills.last?.application === application) wills.last = null;
  call("exam_will_clear", { applicationId: application }).catch(() => undefined);
}

/** A fresh page state, for tests. */
export function resetTelemetry(): void {
  pageQueue.reset();
  page = { tabId: makeTabId(), seq: 0, lastEnqueuedAt: 0, device: null };
  if (wills.timer !== null) clearInterval(wills.timer);
  wills.source = null;
  wills.last = null;
  wills.timer = null;
  wills.restored.clear();
  wills.restoredDone.clear();
  wills.cleared.clear();
  ownLineListening = false;
}
