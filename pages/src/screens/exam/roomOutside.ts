// An exam sat on an outside site: opened in a window of this app for the providers that have one
// (with the room's strip along its top, kept up to date) or in the browser for the others.

import { ref, type ComputedRef, type Ref } from "vue";
import { call, reportError, type CommandArgs } from "../../client/call";
import { openExternal } from "../../client/commands";
import { errorText } from "../../errors/errorText";
import { text } from "./clock";

export interface OutsideSiteNeeds {
  remaining: ComputedRef<number | null>;
  recordingCount: ComputedRef<number>;
  supportCode: ComputedRef<string>;
  contact: Ref<string | null>;
  redirect: ComputedRef<Record<string, unknown> | null>;
  provider: ComputedRef<string | null>;
  /** Whether the provider's window is open; the room's clock stops counting it as running then. */
  providerOpen: Ref<boolean>;
}

export function useOutsideSite({ remaining, recordingCount, supportCode, contact, redirect, provider, providerOpen }: OutsideSiteNeeds) {
  const externalError = ref<string | null>(null);
  const externalBusy = ref(false);
  let stripTimer: ReturnType<typeof setInterval> | null = null;

  function strip() {
    const r = remaining.value;
    return {
      remainingMs: r === null ? null : Math.max(0, Math.round(r)),
      recording: recordingCount.value > 0,
      supportCode: supportCode.value || null,
      contact: contact.value,
      duringExam: true,
    };
  }

  function startStrip(): void {
    providerOpen.value = true;
    if (stripTimer) return;
    stripTimer = setInterval(() => call("tool_update", { strip: strip() }).catch(() => undefined), 20_000);
  }

  function stopStrip(): void {
    providerOpen.value = false;
    if (stripTimer) clearInterval(stripTimer);
    stripTimer = null;
  }

  async function openOutside(): Promise<void> {
    const link = text(redirect.value?.link);
    if (!link || externalBusy.value || providerOpen.value) return;
    externalBusy.value = true;
    externalError.value = null;
    try {
      if (provider.value) {
        // The room offers a window only for the providers that have one.
        const which = provider.value as CommandArgs["open_provider_window"]["provider"];
        await call("open_provider_window", { url: link, provider: which, strip: strip() });
        startStrip();
        await call("tool_update", { strip: strip() }).catch(() => undefined);
      } else {
        await openExternal(link, "other");
      }
    } catch (failure) {
      void reportError("room.external", failure);
      externalError.value = errorText(failure);
    }
    externalBusy.value = false;
  }

  return { externalError, externalBusy, startStrip, stopStrip, openOutside };
}
