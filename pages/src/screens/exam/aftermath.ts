// What the recording did after the hand-in, followed from the recorder until the upload settles.
// The follow belongs to the exam window rather than to the aftermath screen: a student who opens
// the survey (or goes anywhere else) before the upload has finished still gets the outcome
// stored, so the exams list can later say what the recording did.
import { computed, reactive } from "vue";
import { reportError } from "../../client/call";
import { clock, nonBlank, num } from "./clock";
import { rec, readSnapshot, uploadPercent, type RecorderSnapshot, type UploadTotals } from "./recorder";
import { answeredCount, application, exam } from "./store";
import { outcomes } from "./survey";

const POLL_MS = 2000;

export const follow = reactive({
  totals: null as UploadTotals | null,
  snapshot: null as RecorderSnapshot | null,
  percent: 0,
});

let timer: ReturnType<typeof setInterval> | null = null;
let holders = 0;
let stored = false;

export const summary = computed(() => exam.aftermath ?? {
  answered: answeredCount(), total: exam.questions.length, startedAt: nonBlank(application()?.examStart),
  recordedSlots: 0, skippedSlots: 0, truncatedSlots: 0, timeOver: false,
});
export const slots = computed(() =>
  (follow.snapshot && follow.snapshot.applicationId === exam.applicationId ? follow.snapshot.slots : []));
const draining = computed(() => slots.value.filter((s) => s.state.state === "draining" && !s.finalize));
const finalized = computed(() => slots.value.filter((s) => s.finalize));
const closedOk = (s: { finalize: { status?: string } | null }) => ["completed", "reaped"].includes(s.finalize?.status ?? "");
const dropped = (s: { finalize: { dropped?: unknown } | null }) => (num(s.finalize?.dropped) ?? 0) > 0;
export const truncated = computed(() => Math.max(summary.value.truncatedSlots, finalized.value.filter(dropped).length));
export const unclosed = computed(() => finalized.value.filter((s) => !closedOk(s)).length);
export const sending = computed(() => follow.totals?.pending === true || draining.value.length > 0);
export const phone = computed(() => slots.value.some((s) => s.state.state === "paired"));
export const recorded = computed(() =>
  (finalized.value.length ? finalized.value.filter((s) => closedOk(s) && !dropped(s)).length : summary.value.recordedSlots));
export const skipped = computed(() =>
  Math.max(slots.value.filter((s) => s.state.state === "skipped").length, summary.value.skippedSlots));

async function poll(): Promise<void> {
  try {
    follow.totals = await rec.progress();
  } catch (failure) {
    void reportError("aftermath", failure);
  }
  try {
    follow.snapshot = readSnapshot(await rec.state());
  } catch (failure) {
    void reportError("aftermath", failure);
  }
  if (follow.totals) follow.percent = uploadPercent(follow.percent, follow.totals, sending.value);
  settle();
}

// Stores the outcome once, as soon as a snapshot is known and nothing is sending; the follow
// ends when it is stored (or there is nothing to store it under) and no screen shows it.
function settle(): void {
  const id = exam.applicationId;
  if (!stored && id && follow.snapshot && !sending.value) {
    stored = true;
    outcomes.set(id, { at: clock.wall(), recorded: recorded.value, skipped: skipped.value, truncated: truncated.value, unclosed: unclosed.value });
  }
  if (holders === 0 && (stored || !id)) stop();
}

function stop(): void {
  if (timer) clearInterval(timer);
  timer = null;
}

/**
 * Starts following the recorder (polling now and every two seconds) unless a follow is on;
 * the returned release says the screen no longer shows it, and the follow goes on only until
 * the outcome is stored.
 */
export function followAftermath(): () => void {
  holders += 1;
  if (!timer) {
    stored = false;
    follow.totals = null;
    follow.snapshot = null;
    follow.percent = 0;
    timer = setInterval(() => void poll(), POLL_MS);
    void poll();
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders = Math.max(0, holders - 1);
    settle();
  };
}

/** One more look at the recorder, for a screen about to close the window between two polls. */
export async function pollAftermathNow(): Promise<void> {
  if (timer && !stored) await poll();
}

/** For tests: ends any follow and forgets it. */
export function resetAftermathFollow(): void {
  stop();
  holders = 0;
  stored = false;
  follow.totals = null;
  follow.snapshot = null;
  follow.percent = 0;
}
