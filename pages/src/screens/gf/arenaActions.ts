// What a student does in an arena: the AI agreement (agreeing, asking a parent, withdrawing) and
// the start, the turns and the one sealed final answer it guards, and reporting a reply. A start
// or a turn refused for want of the agreement waits for it and goes on once it is given.

import { toRaw, type ComputedRef, type Ref } from "vue";
import { reportError } from "../../client/call";
import { session } from "../../client/commands";
import { errorText } from "../../errors/errorText";
import { fillText } from "../../errors/textTable";
import { navigate } from "../../router/navigation";
import {
  agreeAi, consentState, errorCode, expectedVersion, fetchArenaInfo, readConsent, sendTurn, startArena, submitAnswer, withdrawAi,
  type Consent,
} from "./arena";
import { isRec, txt, type Rec } from "./section";

export interface Turn {
  id: string | null;
  role: "user" | "agent";
  content: string;
}

/** The arena screen's state and its own steps, as the actions read and change them. */
export interface ArenaScreen {
  seasonId: string;
  arenaId: string;
  consent: Ref<Consent | null>;
  agreement: ComputedRef<ReturnType<typeof consentState>>;
  problem: Ref<string | null>;
  dialog: { mode: "agree" | "parent" | "info" | "read" | null; problem: string | null; busy: boolean };
  withdrawAsk: { open: boolean; problem: string | null; busy: boolean };
  withdrawn: Ref<boolean>;
  canStart: Ref<boolean>;
  locked: ComputedRef<boolean>;
  flags: { starting: boolean; sending: boolean; submitting: boolean };
  status: Ref<string>;
  conversation: Ref<Turn[]>;
  timeUp: Ref<boolean>;
  composer: Ref<string>;
  composerOff: ComputedRef<boolean>;
  guardian: ComputedRef<string>;
  seal: { open: boolean; answer: string; problem: string | null };
  reportFor: Ref<string | null>;
  reported: Set<string>;
  reportNotice: Ref<string | null>;
  /** Whether the screen has been left; nothing goes on after that. */
  gone: () => boolean;
  beginAction: () => void;
  read: (scope: string) => Promise<void>;
  readTurns: (raw: unknown) => Turn[];
  setAnchor: (answer: Rec) => void;
  take: (info: Rec) => void;
  startTimers: () => void;
  stopTimers: () => void;
  scrollEnd: () => void;
}

export function useArenaActions({
  seasonId, arenaId, consent, agreement, problem, dialog, withdrawAsk, withdrawn, canStart, locked, flags, status, conversation,
  timeUp, composer, composerOff, guardian, seal, reportFor, reported, reportNotice, gone, beginAction, read, readTurns, setAnchor,
  take, startTimers, stopTimers, scrollEnd,
}: ArenaScreen) {
  let pending: { start: true } | { turn: string } | null = null;

  /* ---------------------------------------------------------------- agreement */

  /** Whether a failed start or turn was about the AI agreement (and was handled here). */
  function consentRules(failure: unknown, next: typeof pending, retried: boolean): boolean {
    const code = errorCode(failure);
    if (code === "AI_CONSENT_REQUIRED") {
      const version = expectedVersion(failure) ?? consent.value?.version ?? null;
      consent.value = { required: true, accepted: false, parentRequired: false, version, processing: consent.value?.processing ?? null, acceptedAt: null };
      if (!version) problem.value = fillText("arena.ai.unavailable");
      else if (retried) problem.value = fillText("arena.ai.intro.notice");
      else {
        pending = next;
        openDialog("agree");
      }
      return true;
    }
    if (code === "AI_CONSENT_PARENT_REQUIRED") {
      consent.value = { ...(consent.value ?? { required: true, accepted: false, version: null, processing: null, acceptedAt: null }), parentRequired: true };
      pending = null;
      openDialog("parent");
      return true;
    }
    if (code === "AI_NOT_AVAILABLE") {
      problem.value = fillText("arena.ai.unavailable");
      return true;
    }
    return false;
  }

  function openDialog(mode: "agree" | "parent" | "info" | "read"): void {
    dialog.mode = mode;
    dialog.problem = null;
  }

  function closeDialog(dropPending = true): void {
    dialog.mode = null;
    if (dropPending) pending = null;
  }

  function pillPressed(): void {
    const s = agreement.value;
    openDialog(s === "agree" ? "agree" : s === "parent" ? "parent" : s === "open" && consent.value ? "info" : "read");
  }

  const readButton = () => openDialog(agreement.value === "parent" ? "parent" : "agree");

  async function agree(): Promise<void> {
    const version = consent.value?.version;
    if (!version || dialog.busy) return;
    dialog.busy = true;
    dialog.problem = null;
    beginAction();
    let who: string | null;
    try {
      who = txt((await session())?.svoUserId) || null;
    } catch {
      who = null;
    }
    try {
      const answer = await agreeAi(seasonId, version);
      consent.value = readConsent(answer?.aiConsent) ?? { ...consent.value!, accepted: true, acceptedAt: new Date().toISOString() };
      withdrawn.value = false;
      const next = pending;
      closeDialog();
      if (!next || gone()) return;
      if (who !== null) {
        let still: string | null;
        try {
          still = txt((await session())?.svoUserId) || null;
        } catch {
          still = null;
        }
        if (still !== who || gone()) {
          void reportError("gf.arena.consent", "the session changed hands while the agreement was being sent; nothing continued");
          return;
        }
      }
      if ("start" in next) void start(true);
      else void send(next.turn, true);
    } catch (failure) {
      void reportError("gf.arena.consent", failure);
      const code = errorCode(failure);
      if (code === "AI_CONSENT_VERSION") {
        const v = expectedVersion(failure);
        if (consent.value && v) consent.value = { ...consent.value, version: v };
        await read("gf.arena.info").catch(() => undefined);
        if (agreement.value === "parent") openDialog("parent");
      } else if (code === "AI_CONSENT_PARENT_REQUIRED") {
        if (consent.value) consent.value = { ...consent.value, parentRequired: true };
        openDialog("parent");
      } else dialog.problem = errorText(failure);
    } finally {
      dialog.busy = false;
    }
  }

  function askParent(): void {
    closeDialog();
    void navigate({ name: "account", query: { ask: "parent" } });
  }

  function askWithdraw(): void {
    closeDialog();
    Object.assign(withdrawAsk, { open: true, problem: null, busy: false });
  }

  async function withdraw(): Promise<void> {
    if (withdrawAsk.busy) return;
    withdrawAsk.busy = true;
    beginAction();
    try {
      const answer = await withdrawAi(seasonId);
      consent.value = readConsent(answer?.aiConsent) ?? (consent.value ? { ...consent.value, accepted: false } : null);
      withdrawn.value = true;
      withdrawAsk.open = false;
    } catch (failure) {
      void reportError("gf.arena.withdraw", failure);
      withdrawAsk.problem = errorText(failure);
    } finally {
      withdrawAsk.busy = false;
    }
  }

  /* ---------------------------------------------------------------- start, talk, seal */

  function pressStart(): void {
    if (!canStart.value || locked.value || flags.starting) return;
    const s = agreement.value;
    if (s === "unavailable") return;
    if (s === "parent") return openDialog("parent");
    if (s === "agree") {
      pending = { start: true };
      return openDialog("agree");
    }
    void start(false);
  }

  async function start(afterAgreement: boolean): Promise<void> {
    if (flags.starting) return;
    flags.starting = true;
    problem.value = null;
    beginAction();
    try {
      const answer = await startArena(seasonId, arenaId);
      status.value = txt(answer?.status) || "started";
      if (Array.isArray(answer?.conversation)) conversation.value = readTurns(answer.conversation);
      if (answer?.status === "expired") timeUp.value = true;
      setAnchor(answer ?? {});
      startTimers();
      scrollEnd();
    } catch (failure) {
      void reportError("gf.arena.start", failure);
      if (!consentRules(failure, { start: true }, afterAgreement)) problem.value = errorText(failure);
    } finally {
      flags.starting = false;
    }
  }

  async function send(text: string, afterAgreement = false): Promise<void> {
    const message = text.trim();
    if (!message || composerOff.value || flags.sending || timeUp.value) return;
    flags.sending = true;
    problem.value = null;
    composer.value = "";
    const mine: Turn = { id: null, role: "user", content: message };
    conversation.value = [...conversation.value, mine];
    scrollEnd();
    beginAction();
    // The list holds its turns through reactive proxies, so the message is found as a record.
    const takeBack = () => {
      conversation.value = conversation.value.filter((t) => toRaw(t) !== mine);
      composer.value = message;
    };
    try {
      const answer = await sendTurn(seasonId, arenaId, message);
      if (answer?.expired === true || !isRec(answer?.reply)) {
        takeBack();
        timeUp.value = true;
        problem.value = `Your time ran out before that reached ${guardian.value}, so it was not sent. You can still send one final answer.`;
        return;
      }
      mine.id = txt(answer.userMessageId) || null;
      conversation.value = [
        ...conversation.value.map((t) => (toRaw(t) === mine ? { ...mine } : t)),
        { id: txt(answer.reply._id) || null, role: "agent", content: txt(answer.reply.agentResponse) },
      ];
      setAnchor(answer);
      scrollEnd();
    } catch (failure) {
      takeBack();
      void reportError("gf.arena.turn", failure);
      if (!consentRules(failure, { turn: message }, afterAgreement)) problem.value = errorText(failure);
    } finally {
      flags.sending = false;
    }
  }

  function onComposerKey(e: KeyboardEvent): void {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void send(composer.value);
    }
  }

  async function submit(): Promise<void> {
    const answer = seal.answer.trim();
    if (!answer || flags.submitting) return;
    flags.submitting = true;
    seal.problem = null;
    beginAction();
    try {
      await submitAnswer(seasonId, arenaId, answer);
      seal.open = false;
      status.value = "submitted";
      stopTimers();
      composer.value = "";
    } catch (failure) {
      void reportError("gf.arena.submit", failure);
      const sentence = errorText(failure);
      seal.problem = sentence;
      if (/already submitted/i.test(sentence)) {
        try {
          const info = await fetchArenaInfo(seasonId, arenaId);
          if (isRec(info)) take(info);
          if (status.value === "submitted") {
            seal.open = false;
            stopTimers();
          }
        } catch (again) {
          void reportError("gf.arena.submit", again);
        }
      }
    } finally {
      flags.submitting = false;
    }
  }

  function reportSent(answer: Rec): void {
    if (reportFor.value) reported.add(reportFor.value);
    reportNotice.value = fillText(answer?.duplicate === true ? "arena.report.duplicate" : "arena.report.sent");
    reportFor.value = null;
  }

  return { closeDialog, pillPressed, readButton, agree, askParent, askWithdraw, withdraw, pressStart, onComposerKey, submit, reportSent };
}
