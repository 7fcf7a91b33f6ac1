// Preparing the recording engine for an exam and starting it, the phone check at Start, and what
// the set-up screen's buttons do to each recording source.

import type { ComputedRef, Ref } from "vue";
import { reportError } from "../../client/call";
import { permissionsRequiredSatisfied, permissionsStatus } from "../../client/commands";
import { errorText } from "../../errors/errorText";
import { navigate } from "../../router/navigation";
import { clock, nonBlank, obj, text } from "./clock";
import { isBusy, phoneCheck, rec, statusEntries, type RecorderHandle, type SlotView } from "./recorder";
import { confirmKey, isPhone, setupMemory } from "./readiness";
import { environmentDetails, type Environment, type useExamRoute } from "./screen";
import { exam, examRecord, recorderRunsFor } from "./store";
import { LINE, logLine } from "./telemetry";

/** What the set-up screen holds that preparing and the source buttons read and change. */
export interface SetUpState {
  where: ReturnType<typeof useExamRoute>;
  recorder: RecorderHandle;
  app: () => string;
  notice: Ref<"unknown" | "needed" | "cleared">;
  may: ComputedRef<boolean>;
  second: ComputedRef<boolean>;
  now: ComputedRef<number>;
  slots: ComputedRef<SlotView[]>;
  env: Ref<Environment | null>;
  cameras: Ref<{ id: string; label: string }[]>;
  blocked: Ref<string | null>;
  busy: Ref<boolean>;
  acting: Ref<string | null>;
  startPressed: Ref<boolean>;
  waitingSince: Ref<number | null>;
  choiceNote: Ref<Record<string, string>>;
  phoneNote: Ref<Record<string, string>>;
  skipAsk: Ref<SlotView | null>;
}

async function cameraState(): Promise<string | null> {
  try {
    const items = await permissionsStatus();
    return text(items.map(obj).find((i) => i?.id === "camera")?.state) ?? null;
  } catch {
    return null;
  }
}

export function usePreparation({ where, recorder, notice, may, second, now, slots, env, blocked, busy, phoneNote }: SetUpState) {
  async function prepare(start: boolean): Promise<void> {
    if (notice.value !== "cleared" || exam.gate) return;
    const id = exam.applicationId;
    const org = where.organization();
    if (!id || !org) {
      void reportError("readiness", "no exam on the route, so the engine was not started");
      return;
    }
    if (!may.value) return;
    if (second.value) {
      blocked.value = "Disconnect the second display to continue. This exam records one screen.";
      return;
    }
    if (busy.value) return;
    busy.value = true;
    blocked.value = null;
    try {
      const snapshot = await rec.state().catch(() => null);
      if (recorderRunsFor(snapshot, id)) {
        if (snapshot && !snapshot.recordStarted) setupMemory.startedHere = id;
        return;
      }
      const cameraBefore = await cameraState();
      const e = examRecord();
      // Preparing again empties the engine's slots and binds every camera slot afresh: a skipped
      // source would come back, a camera chosen from the list would give way to the default one,
      // and a phone already recording into a slot would be forgotten (its new code turns it off).
      // So a start keeps the preparation this page made for the exam, with every choice in it.
      const keeps = start && setupMemory.preparedFor === id && snapshot?.applicationId === id && snapshot.slots.length > 0;
      if (!keeps) {
        try {
          await rec.prepare({ applicationId: id, organization: org, cameraSlots: e?.cameraSlots, cameraCount: e?.cameraCount, requireScreenRecording: e?.requireScreenRecording });
        } catch (failure) {
          blocked.value = typeof failure === "string" ? failure : (nonBlank(obj(failure)?.message) ?? errorText(failure));
          void reportError("readiness", `the engine refused to prepare: ${blocked.value}`);
          return;
        }
        setupMemory.preparedFor = id;
      }
      if (!start) {
        await rec.preview();
        return;
      }
      const satisfied = await permissionsRequiredSatisfied().catch(() => false);
      if (satisfied !== true) {
        const items = await permissionsStatus().catch(() => []);
        const missing = items.map(obj).find((i) => i?.required === true && i.state !== "granted");
        blocked.value = nonBlank(missing?.sentence) ?? "A permission this exam needs is missing. Open Corvantis' first screen and grant it, then try again.";
        void reportError("readiness", `refused to start capture: ${blocked.value}`);
        return;
      }
      setupMemory.startedHere = id;
      await rec.start();
      const after = await recorder.refresh();
      const refused = after.slots.find((s) => s.required && s.state.state === "unavailable" && s.state.settings);
      if (refused) {
        await navigate({ name: "permission", query: { ...where.query(), which: refused.state.settings! } });
        return;
      }
      if (cameraBefore === "undetermined" && (await cameraState()) === "granted") void logLine(LINE.CAMERA_PERMISSION, id);
      const details: Record<string, unknown> = {
        slots: after.slots.length,
        recording: after.slots.filter((s) => s.state.state === "recording").length,
        skipped: after.slots.filter((s) => s.state.state === "skipped").length,
        tier: after.tier ?? "",
      };
      const envDetails = environmentDetails(env.value);
      if (envDetails) details.environment = envDetails;
      void logLine(LINE.READINESS_CHECK, id, details);
    } catch (failure) {
      void reportError("readiness", `could not start recording: ${errorText(failure)}`);
    } finally {
      busy.value = false;
      await recorder.refresh();
    }
  }

  async function phoneCheckAtStart(): Promise<boolean> {
    const phones = slots.value.filter((s) => isPhone(s) && s.state.connected);
    if (phones.length === 0) return true;
    let entries: Record<string, any>[];
    try {
      entries = statusEntries(await rec.pairStatus(exam.applicationId, where.organization(), now.value));
    } catch (failure) {
      void reportError("readiness", `the phone check at Start could not be made, so it goes on: ${errorText(failure)}`);
      return true;
    }
    const after = await recorder.refresh();
    let ok = true;
    for (const p of phones) {
      const s = after.slots.find((x) => x.id === p.id);
      if (s && isPhone(s) && s.state.connected) continue;
      ok = false;
      phoneNote.value[p.id] = "Your phone is no longer connected. Press New code and scan the new QR code with your phone.";
      const check = phoneCheck(entries.find((e) => e.slot === p.id), now.value);
      void logLine(LINE.SLOT_DISCONNECTED, exam.applicationId, { slot: p.id, label: p.label, reason: check.ok ? "phone not connected at start" : check.reason });
    }
    return ok;
  }

  return { prepare, phoneCheckAtStart };
}

export function useSlotActions(
  { recorder, app, slots, cameras, acting, startPressed, waitingSince, choiceNote, skipAsk }: SetUpState,
  prepare: (start: boolean) => Promise<void>,
) {
  async function act(s: SlotView, job: () => Promise<unknown>): Promise<void> {
    if (acting.value) return;
    acting.value = s.id;
    try {
      await job();
    } catch (failure) {
      void reportError("readiness", `${s.id}: ${errorText(failure)}`);
    } finally {
      acting.value = null;
      await recorder.refresh();
    }
  }

  const chosenCamera = (s: SlotView) => s.deviceId ?? cameras.value.find((c) => c.label === s.device)?.id ?? "";
  const usedBy = (s: SlotView, cameraId: string) => slots.value.find((o) => o.id !== s.id && o.id !== "screen" && o.deviceId === cameraId) ?? null;

  function chooseCamera(s: SlotView, cameraId: string): void {
    if (cameraId === chosenCamera(s) || !cameraId) return;
    const other = usedBy(s, cameraId);
    if (other) {
      choiceNote.value[s.id] = `This camera is already used for ${other.label}. Choose another camera or skip this step.`;
      return;
    }
    delete choiceNote.value[s.id];
    const cam = cameras.value.find((c) => c.id === cameraId);
    void logLine(LINE.READINESS_CHECK, exam.applicationId, { cameraChoice: { slot: s.id, label: s.label, device: cam?.label ?? null, deviceId: cameraId } });
    void act(s, async () => {
      try {
        await rec.chooseCamera(s.id, cameraId);
      } catch (failure) {
        choiceNote.value[s.id] = typeof failure === "string" ? failure : errorText(failure);
        throw failure;
      }
    });
  }

  function confirmCamera(s: SlotView): void {
    setupMemory.confirmed.add(confirmKey(app(), s));
    void recorder.refresh();
  }

  function skip(s: SlotView): void {
    skipAsk.value = null;
    for (const k of [...setupMemory.confirmed]) if (k.startsWith(`${app()}:${s.id}:`)) setupMemory.confirmed.delete(k);
    void logLine(LINE.SLOT_SKIPPED, exam.applicationId, { slot: s.id, label: s.label });
    void act(s, () => rec.skip(s.id));
  }

  function unskip(s: SlotView): void {
    void logLine(LINE.SLOT_UNSKIPPED, exam.applicationId, { slot: s.id, label: s.label });
    void act(s, () => rec.unskip(s.id));
  }

  async function stallRetry(): Promise<void> {
    waitingSince.value = clock.wall();
    if (slots.value.length === 0) return prepare(startPressed.value);
    for (const s of slots.value.filter(isBusy)) await act(s, () => rec.retry(s.id));
  }

  return { act, chosenCamera, usedBy, chooseCamera, confirmCamera, skip, unskip, stallRetry };
}
