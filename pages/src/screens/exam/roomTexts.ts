// The exam room's words that are worked out: the failed-recording banner, the disk's banner, the
// answers this computer kept but could not read back, the essay's length warning before hand-in,
// the extra time's countdown, the participants online and the titles.

import { computed, type ComputedRef } from "vue";
import type { ShellContext } from "../../looks/shellContext";
import { endWarning, hasRange, readRange, wordBand, wordCount } from "./essay";
import { examLabel } from "./labels";
import type { SlotView } from "./recorder";
import { currentQuestion, exam, examRecord, isEssayExam, numberOf, type storePendingExtension, unkeptCount } from "./store";

export interface RoomFacts {
  shell: ShellContext;
  now: ComputedRef<number>;
  failedSlots: ComputedRef<SlotView[]>;
  recordingCount: ComputedRef<number>;
  pendingExtra: ComputedRef<ReturnType<typeof storePendingExtension>>;
  diskLow: ComputedRef<boolean>;
}

const KEPT_RECORDING =
  " Your recording is being kept on this disk until it has been sent — if you can close another app or empty the bin, do; if you cannot, keep going. ";

export function useRoomTexts({ shell, now, failedSlots, recordingCount, pendingExtra, diskLow }: RoomFacts) {
  const failedBanner = computed(() => {
    const n = failedSlots.value.length;
    if (n === 0) return null;
    const names = failedSlots.value.map((s) => s.label).join(" and ") || "A source";
    const others = recordingCount.value;
    return {
      head: `${names} is no longer being recorded.`,
      tail: others > 0 ? ` ${others} other ${others === 1 ? "source is" : "sources are"} still on. ` : "Nothing else is recording.",
      button: n > 1 ? "Turn them back on" : "Turn it back on",
    };
  });
  // The answers are said to be safe only while each one the portal lacks is on this disk: one the
  // disk refused lives in this window alone until it is sent.
  const diskBanner = computed(() => {
    const n = unkeptCount();
    if (n === 0) {
      if (!diskLow.value) return null;
      return { bad: false, head: "This computer is running out of space.", tail: ` Your answers are safe and the exam carries on.${KEPT_RECORDING}` };
    }
    const one = n === 1;
    return {
      bad: true,
      head: diskLow.value ? "This computer is running out of space." : "This computer could not keep your answers.",
      tail: ` ${one ? "1 answer is" : `${n} answers are`} not saved on this computer or with us yet, so ${one ? "it is" : "they are"} only in this window. Keep the window open: it goes on sending ${one ? "it" : "them"}.${diskLow.value ? KEPT_RECORDING : " "}`,
    };
  });
  // The room had said these answers were kept on this computer: without a word, a question whose
  // kept answer was lost after a restart would just be empty.
  const lostAnswers = computed(() => {
    const numbers = exam.questions.map((q) => String(q._id ?? "")).filter((id) => exam.lost[id] === true).map((id) => String(numberOf(id)));
    if (numbers.length === 0) return null;
    if (numbers.length === 1) {
      return `Your answer to question ${numbers[0]} could not be read back from this computer. Please answer it again.`;
    }
    const named = `${numbers.slice(0, -1).join(", ")} and ${numbers.at(-1)}`;
    return `Your answers to questions ${named} could not be read back from this computer. Please answer them again.`;
  });
  const essayOutside = computed(() => {
    const q = currentQuestion();
    if (!q || !isEssayExam()) return null;
    const r = readRange(q);
    const n = wordCount(exam.answers[String(q._id)] ?? "");
    return hasRange(r) && wordBand(n, r) === "outside" ? endWarning(n, r) : null;
  });
  const extraOpensIn = computed(() => {
    const p = pendingExtra.value;
    if (!p) return "";
    const s = Math.floor(Math.max(0, p.opensAt - now.value) / 1000);
    const h = Math.floor(s / 3600);
    const mm = String(Math.floor((s % 3600) / 60)).padStart(2, "0");
    const ss = String(s % 60).padStart(2, "0");
    return h > 0 ? `${h}:${mm}:${ss}` : `${mm}:${ss}`;
  });
  const onlineText = computed(() => {
    const n = exam.onlineCount;
    if (n === null) return null;
    return n === 1 ? "1 participant is taking the exam now." : `${n.toLocaleString()} participants are taking the exam now.`;
  });
  const roomTitle = computed(() => examLabel(shell.brand, examRecord()) ?? "Your exam");
  const loadingTitle = computed(() => {
    if (!exam.response) return exam.gate?.message ?? "We could not read this exam.";
    if (!examRecord()?.session) return "This exam has no session, so there is no window to count down to.";
    return exam.gate?.message ?? "We could not work out when this exam opens.";
  });

  return { failedBanner, diskBanner, lostAnswers, essayOutside, extraOpensIn, onlineText, roomTitle, loadingTitle };
}
