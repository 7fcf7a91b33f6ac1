// What every screen of the exam window shares: the route's exam, the one-second tick, the way
// back to the exams list, and the store's hooks into the window frame.

import { onBeforeUnmount, ref, watch } from "vue";
import { useRoute } from "vue-router";
import { reportError } from "../../client/call";
import { closeExamWindow } from "../../client/commands";
import { seams } from "../../app/seams";
import { sessionState } from "../../session/store";
import { clock, nonBlank } from "./clock";
import { exam, refreshWindow, remeasureClock } from "./store";
import { logLine } from "./telemetry";

seams.examHelpPaused = () => exam.helpPaused;
seams.realignExamClock = () => void remeasureClock();
seams.sendExamLine = (action, applicationId, details) => logLine(action, applicationId, details);

// The exam window learns the student's country after its first screen may have loaded the
// exam; the time window is worked out again in the right zone once it arrives. Started by the
// first exam screen (the session store may still be loading when this module is).
let countryWatched = false;
export function watchCountry(): void {
  if (countryWatched) return;
  countryWatched = true;
  watch(
    () => sessionState.country,
    (country) => {
      if (!country || !exam.applicationId || exam.country === country) return;
      exam.country = country as typeof exam.country;
      void refreshWindow();
    },
  );
}

export function useExamRoute() {
  watchCountry();
  const route = useRoute();
  const q = (k: string) => {
    const v = route.query[k];
    return nonBlank(Array.isArray(v) ? v[0] : v);
  };
  return {
    route,
    application: () => q("application"),
    organization: () => q("organization") ?? nonBlank(sessionState.view?.organization),
    query: () => ({ ...route.query }),
  };
}

/** A reactive wall and monotonic reading, renewed every second while the screen lives. */
export function useTick(ms = 1000) {
  const wall = ref(clock.wall());
  const mono = ref(clock.mono());
  const t = setInterval(() => {
    wall.value = clock.wall();
    mono.value = clock.mono();
  }, ms);
  onBeforeUnmount(() => clearInterval(t));
  return { wall, mono };
}

/** Repeats a job every `ms` while the screen lives. */
export function useEvery(ms: number, job: () => unknown) {
  const t = setInterval(() => void job(), ms);
  onBeforeUnmount(() => clearInterval(t));
}

export async function closeExam(scope: string, prefix = ""): Promise<void> {
  try {
    await closeExamWindow();
  } catch (failure) {
    void reportError(scope, prefix ? `${prefix}${String((failure as { message?: unknown })?.message ?? failure)}` : failure);
  }
}

export interface Environment {
  displays?: number;
  displaysMeasured?: boolean;
  virtualCameras?: unknown;
  vm?: unknown;
  remoteControl?: unknown;
  sessionType?: unknown;
}

export const secondDisplay = (env: Environment | null) => env?.displaysMeasured === true && (env.displays ?? 1) > 1;

export const environmentDetails = (env: Environment | null) =>
  env
    ? { displays: env.displays, displaysMeasured: env.displaysMeasured, virtualCameras: env.virtualCameras, vm: env.vm, remoteControl: env.remoteControl }
    : null;

/** h:mm:ss with an hour or more, else m:ss. */
export function clockText(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

/** The desk's time left: "2 hours left" from 120 minutes on, else "90 minutes left"; null at zero. */
export function timeLeftText(leftMs: number): string | null {
  if (!(leftMs > 0)) return null;
  const minutes = Math.ceil(leftMs / 60_000);
  if (minutes >= 120) return `${Math.floor(minutes / 60)} hours left`;
  return `${minutes} minute${minutes === 1 ? "" : "s"} left`;
}
