// A hand-in that did not get through to the portal is made again by the room itself, so that a
// student who pressed End exam during an outage is not left waiting to press it again once the
// link is back. While the room is open the portal is asked, on a back-off that grows while it
// stays out of reach (and at once when the system says the network is back), whether it
// answers; the first time it does, the hand-in runs again. The failed hand-in's sentence stays
// on the paper meanwhile, and a hand-in pressed in between takes over.

import { resendDelay } from "./resend";

export interface HandInRetryNeeds {
  /** Whether the portal can be talked to now. */
  reachable: () => Promise<boolean>;
}

export function useHandInRetry({ reachable }: HandInRetryNeeds) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  // Looks and hand-ins in a row that did not get through; only a hand-in that gets through
  // starts the back-off again, so a portal that answers the look but not the hand-in is not
  // asked again and again.
  let misses = 0;
  // Bumped at every cancel: a look still on its way when the watch was cancelled does nothing.
  let generation = 0;
  let again: (() => void) | null = null;
  let stopped = false;

  async function look(mine: number): Promise<void> {
    timer = null;
    const answers = await reachable().catch(() => false);
    if (stopped || mine !== generation || !again) return;
    if (answers) {
      const run = again;
      again = null;
      run();
    } else {
      next();
    }
  }

  function next(): void {
    const mine = generation;
    timer = setTimeout(() => void look(mine), resendDelay(misses));
    misses += 1;
  }

  function cancel(): void {
    generation += 1;
    if (timer) clearTimeout(timer);
    timer = null;
    again = null;
  }

  /** The hand-in did not get through: `run` hands in again once the portal answers. */
  function watch(run: () => void): void {
    if (stopped) return;
    cancel();
    again = run;
    next();
  }

  /** A hand-in got through: the next outage starts from the shortest wait. */
  function reached(): void {
    cancel();
    misses = 0;
  }

  const online = () => {
    if (!again || timer === null) return;
    clearTimeout(timer);
    void look(generation);
  };
  if (typeof window !== "undefined") window.addEventListener("online", online);

  /** The room is gone: nothing more is tried. */
  function stop(): void {
    stopped = true;
    cancel();
    if (typeof window !== "undefined") window.removeEventListener("online", online);
  }

  return { watch, cancel, reached, stop };
}
