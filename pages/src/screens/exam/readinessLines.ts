// The set-up screen's words: the countdown card, the status line beside Start recording and the
// line in the recap while there are no sources yet.

import { computed, type ComputedRef, type Ref } from "vue";
import { clock } from "./clock";
import type { ExamPhase } from "./phase";
import { countdownParts, stallText, STALL_MS, waitingText, type Stage } from "./readiness";
import type { RecorderSnapshot, SlotView } from "./recorder";
import { exam, storePendingExtension, storeRunningExtension } from "./store";

/** What the screen knows that its words are made of. */
export interface ReadinessFacts {
  loadProblem: Ref<string | null>;
  wall: Ref<number>;
  now: ComputedRef<number>;
  phase: ComputedRef<ExamPhase>;
  startable: ComputedRef<boolean>;
  pendingExtra: ComputedRef<ReturnType<typeof storePendingExtension>>;
  notice: Ref<"unknown" | "needed" | "cleared">;
  second: ComputedRef<boolean>;
  blocked: Ref<string | null>;
  ordering: ComputedRef<boolean>;
  step: ComputedRef<SlotView | null>;
  place: (s: SlotView) => number;
  slots: ComputedRef<SlotView[]>;
  snap: Ref<RecorderSnapshot>;
  may: ComputedRef<boolean>;
  stalled: ComputedRef<boolean>;
  curStage: ComputedRef<Stage>;
  working: ComputedRef<boolean>;
}

export function useReadinessLines({
  loadProblem, wall, now, phase, startable, pendingExtra, notice, second, blocked, ordering, step, place, slots, snap, may,
  stalled, curStage, working,
}: ReadinessFacts) {
  const countdown = computed(() => {
    if (!exam.window) {
      return loadProblem.value ? { value: "—", unit: loadProblem.value, spin: false }
        : { value: "—", unit: stalledLoad.value ? "We still cannot tell when this exam opens." : "Working out when this exam opens…", spin: true };
    }
    if (phase.value.kind === "ended" || phase.value.kind === "missed") return { value: "—", unit: "this exam is closed", spin: false };
    if (!exam.synced) return { value: "—", unit: "checking the time…", spin: false };
    const extra = storeRunningExtension(now.value);
    if (!startable.value && extra && !extra.running) return { value: String(extra.minutes), unit: "extra minutes, open now", spin: false };
    const p = pendingExtra.value;
    if (!startable.value && p) {
      const left = p.opensAt - now.value;
      const days = Math.floor(left / 86_400_000);
      if (days >= 1) return { value: String(days), unit: days === 1 ? "day until your extra time opens" : "days until your extra time opens", spin: false };
      const s = Math.max(0, Math.floor(left / 1000));
      const h = Math.floor(s / 3600);
      const m = Math.floor((s % 3600) / 60);
      return h > 0
        ? { value: `${h}:${String(m).padStart(2, "0")}`, unit: "hours until your extra time opens", spin: false }
        : { value: `${m}:${String(s % 60).padStart(2, "0")}`, unit: "until your extra time opens", spin: false };
    }
    const target = (startable.value ? exam.window.closesAt : exam.window.opensAt) ?? now.value;
    return { ...countdownParts(target, now.value, startable.value), spin: false };
  });
  const mountedAt = clock.wall();
  const stalledLoad = computed(() => wall.value - mountedAt > STALL_MS);

  const noticeLine = computed(() => (notice.value === "unknown" ? "Checking the exam recording notice…" : "Nothing opens until you have read the exam recording notice."));
  const statusLine = computed(() => {
    const k = phase.value.kind;
    if (k === "ended" || k === "missed") return "This exam has closed. Nothing you did here is lost.";
    if (k === "waiting") {
      return pendingExtra.value
        ? "Your extra time has not opened yet. Your cameras are set up thirty minutes before it does — nothing is recorded until then."
        : "This exam has not opened yet. Your cameras are set up thirty minutes before it does — nothing is recorded until then.";
    }
    if (second.value) return "Disconnect the second display to continue. This exam records one screen.";
    if (blocked.value) return blocked.value;
    if (notice.value !== "cleared") return noticeLine.value;
    if (ordering.value && step.value) {
      return `Step ${place(step.value)} of ${slots.value.length}: connect ${step.value.label}, or skip it. Start recording unlocks once every source is connected or skipped.`;
    }
    if (snap.value.ready) return "Every source you kept is recording.";
    if (snap.value.recordStarted && may.value) return "Recording has started, so you can continue. A source has stopped since — the cards beside this say which.";
    if (stalled.value) return stallText(curStage.value, slots.value);
    if (working.value) return waitingText(curStage.value);
    return "Your sources are ready to open. Recording starts when you press the button and runs until you hand in — it cannot be paused.";
  });
  const emptyLine = computed(() => {
    const k = phase.value.kind;
    if (k === "waiting") return "Your sources are set up thirty minutes before the exam opens.";
    if (k === "ended" || k === "missed") return "This exam has closed.";
    if (notice.value !== "cleared") return noticeLine.value;
    if (blocked.value) return blocked.value;
    if (snap.value.unavailable) return snap.value.unavailable;
    if (stalled.value) return "This computer has not answered with your cameras.";
    return "Looking for your cameras…";
  });

  return { countdown, statusLine, emptyLine };
}
