// The exam room's lockdown: the window is locked while the paper is live, and lifted while the
// student pauses to ask for help; every change is logged with the desktop session it ran on.

import { ref, watch, type ComputedRef } from "vue";
import { reportError } from "../../client/call";
import { kioskEnter, kioskExit } from "../../client/commands";
import { errorText } from "../../errors/errorText";
import { clock } from "./clock";
import { exam, flushAllAnswers, type paperKind } from "./store";
import { LINE } from "./telemetry";

export interface LockdownNeeds {
  live: ComputedRef<boolean>;
  kind: ComputedRef<ReturnType<typeof paperKind>>;
  line: (action: string, details?: Record<string, unknown>) => void;
  sessionType: () => unknown;
}

export function useLockdown({ live, kind, line, sessionType }: LockdownNeeds) {
  const locked = ref(false);
  const helpBusy = ref(false);
  let helpStart = 0;

  async function lock(reason: string, extraDetails: Record<string, unknown> = {}, failReason = "the exam window could not be locked down: "): Promise<void> {
    try {
      await kioskEnter();
      locked.value = true;
      line(LINE.LOCKDOWN_STARTED, { reason, ...extraDetails, sessionType: sessionType() });
    } catch (failure) {
      void reportError("room.kiosk", failure);
      line(LINE.LOCKDOWN_UNAVAILABLE, { reason: failReason + errorText(failure), ...extraDetails, sessionType: sessionType() });
    }
  }

  async function unlock(): Promise<void> {
    if (!locked.value) return;
    locked.value = false;
    await kioskExit().catch((f) => reportError("room.kiosk", f));
  }

  watch(live, (on) => {
    if (on && !locked.value && kind.value !== "redirect" && kind.value !== "registration") void lock("the exam window is locked down");
  });

  async function helpPause(): Promise<void> {
    if (helpBusy.value || exam.helpPaused) return;
    helpBusy.value = true;
    exam.helpPaused = true;
    helpStart = clock.mono();
    await flushAllAnswers().catch((f) => reportError("room.help", f));
    try {
      await kioskExit();
      locked.value = false;
      line(LINE.LOCKDOWN_UNAVAILABLE, { reason: "the student asked for help; the lockdown was lifted and the paper frozen", sessionType: sessionType() });
    } catch (failure) {
      void reportError("room.help", failure);
      line(LINE.LOCKDOWN_UNAVAILABLE, { reason: "the student asked for help but the lockdown could not be lifted: " + errorText(failure), sessionType: sessionType() });
    }
    helpBusy.value = false;
  }

  async function helpBack(): Promise<void> {
    if (helpBusy.value) return;
    helpBusy.value = true;
    const pausedMs = Math.round(clock.mono() - helpStart);
    await lock("the student came back from asking for help", { pausedMs }, "the exam window could not be locked down after a help pause: ");
    exam.helpPaused = false;
    helpBusy.value = false;
  }

  return { helpBusy, unlock, helpPause, helpBack };
}
