// What the settings screen holds and reads: the lock while an exam is open, the screen's one
// error and one success line, the one-at-a-time actions, and the reads of this computer's
// storage, diagnostics, remembered sign-in and the account's news eligibility.

import { computed, onBeforeUnmount, ref, watch } from "vue";
import { api, call, reportError } from "../../client/call";
import { examWindowOpen } from "../../client/commands";
import { errorText } from "../../errors/errorText";
import { looks, setPromotionalNotifications } from "../../looks/appearance";
import { useShell } from "../../looks/shellContext";
import { sessionState } from "../../session/store";
import { readStorageReport, type StorageReport } from "./storage";

export function useSettingsState() {
  const shell = useShell();

  const locked = ref(false);
  const errorLine = ref<string | null>(null);
  const successLine = ref<string | null>(null);
  /** The action that runs now (one per action; a second press of the same one is ignored). */
  const running = ref<Record<string, boolean>>({});

  const report = ref<StorageReport | null>(null);
  const diagnostics = ref<{ text: string; logPath: string; logRead: boolean } | null>(null);
  const keep = ref<boolean | null>(null);
  const eligible = ref<boolean | null>(null);
  const confirmingSignOut = ref(false);

  let alive = true;

  const accountId = computed(() => {
    const id = sessionState.view?.svoUserId;
    return typeof id === "string" && id !== "" ? id : null;
  });
  const signedIn = computed(() => sessionState.view?.signedIn === true);
  const studentSignedIn = computed(() => signedIn.value && accountId.value !== null);
  const macos = computed(() => shell.platform === "macos");

  const settings = computed(() => looks.settingsView);
  const promoted = computed(() => (settings.value.promotionalAccounts ?? []).includes(accountId.value ?? ""));
  const newsOn = computed(() => promoted.value && eligible.value !== false);

  async function examOpen(): Promise<boolean> {
    try {
      return (await examWindowOpen()) === true;
    } catch {
      return false;
    }
  }

  /** Every failure of an action: logged, then the lock card if an exam opened, else the sentence. */
  async function failed(scope: string, failure: unknown): Promise<void> {
    void reportError(scope, failure);
    if (await examOpen()) {
      locked.value = true;
      return;
    }
    if (alive) errorLine.value = errorText(failure);
  }

  /** Runs one action once at a time; starting it clears the screen's lines. */
  async function action(name: string, run: () => Promise<void>): Promise<void> {
    if (running.value[name]) return;
    running.value = { ...running.value, [name]: true };
    errorLine.value = null;
    successLine.value = null;
    try {
      await run();
    } finally {
      running.value = { ...running.value, [name]: false };
    }
  }

  const isRunning = (name: string) => running.value[name] === true;

  // ---- reads ----

  async function loadStorage(): Promise<void> {
    try {
      report.value = readStorageReport(await call("settings_storage"));
    } catch (failure) {
      await failed("settings.storage", failure);
    }
  }

  async function loadDiagnostics(): Promise<void> {
    try {
      const d = (await call("settings_diagnostics")) ?? {};
      diagnostics.value = {
        text: typeof d.text === "string" ? d.text : "",
        logPath: typeof d.logPath === "string" ? d.logPath : "unknown",
        logRead: d.logRead === true,
      };
    } catch (failure) {
      await failed("settings.diagnostics", failure);
    }
  }

  async function loadKeep(): Promise<void> {
    if (!signedIn.value) return;
    try {
      const answer = await call("settings_keep_signed_in");
      keep.value = answer === true;
    } catch (failure) {
      await failed("settings.keep", failure);
    }
  }

  let eligibilityAsk = 0;

  async function checkEligibility(): Promise<void> {
    const ask = ++eligibilityAsk;
    const account = accountId.value;
    if (!studentSignedIn.value || account === null) return;
    let allowed = true;
    try {
      const answer = await api<{ allowed?: unknown }>("svo", "GET", "/api/user/my/promotional-eligibility");
      allowed = answer?.allowed !== false;
    } catch (failure) {
      void reportError("settings.eligibility", failure);
    }
    if (ask !== eligibilityAsk || account !== accountId.value) return;
    eligible.value = allowed;
    if (!allowed && (looks.settingsView.promotionalAccounts ?? []).includes(account)) {
      try {
        await setPromotionalNotifications(false, account);
      } catch (failure) {
        await failed("settings.news", failure);
      }
    }
  }

  watch([accountId, signedIn], ([id], [before]) => {
    if (id !== before) eligible.value = null;
    if (signedIn.value) {
      void checkEligibility();
      if (keep.value === null && !locked.value) void loadKeep();
    } else {
      eligibilityAsk++;
    }
  });

  async function refresh(): Promise<void> {
    if (await examOpen()) {
      locked.value = true;
      return;
    }
    locked.value = false;
    await Promise.all([loadStorage(), loadDiagnostics(), loadKeep(), checkEligibility()]);
  }

  onBeforeUnmount(() => {
    alive = false;
  });

  return {
    shell, locked, errorLine, successLine, report, diagnostics, keep, eligible, confirmingSignOut, accountId, signedIn,
    studentSignedIn, macos, settings, newsOn, failed, action, isRunning, loadStorage, loadKeep, refresh,
  };
}
