// One challenge for a screen: cached per challenge for the run, polled, and shown at once from
// the cache when the student comes back to it.

import { reactive, watch } from "vue";
import { onSignOut } from "../../client/commands";
import { useSurface, type Surface } from "../../client/surface";
import { ogcCode } from "../../errors/errorText";
import { navigate } from "../../router/navigation";
import { sessionState } from "../../session/store";
import type { ChallengeView } from "./records";
import { fetchChallenge, refreshOgcMenu } from "./service";

export const challengeCache = reactive(new Map<string, ChallengeView>());
onSignOut(() => challengeCache.clear());

const MENU_CODES = new Set(["OGC_NOT_FOUND", "OGC_WINDOW_CLOSED", "OGC_CHALLENGE_NOT_OPEN"]);

export interface ChallengeLoader {
  surface: Surface<ChallengeView>;
  switchTo: (id: string) => void;
  serverNow: () => number;
}

export function useChallenge(id: () => string, onFailure: (code: string | null, failure: unknown) => void): ChallengeLoader {
  let current = id();
  const surface = useSurface<ChallengeView>(
    async () => {
      const cid = current;
      const cached = challengeCache.get(cid);
      if (cached && typeof document !== "undefined" && document.hidden) return cached;
      try {
        const view = await fetchChallenge(cid);
        challengeCache.set(cid, view);
        return view;
      } catch (failure) {
        const code = ogcCode(failure);
        if (code !== null && MENU_CODES.has(code)) void refreshOgcMenu(sessionState.view?.brand ?? null);
        onFailure(code, failure);
        throw failure;
      }
    },
    { scope: "ogc", pollMs: 30_000 },
  );
  const seed = (cid: string) => {
    const cached = challengeCache.get(cid);
    if (cached) {
      surface.data = cached;
      surface.state = "ready";
    }
  };
  seed(current);
  return {
    surface,
    switchTo(next: string) {
      current = next;
      surface.data = null;
      seed(next);
      void surface.reload();
    },
    serverNow: () => Date.now() + (surface.data?.serverOffset ?? 0),
  };
}

/** The loader of a screen of one challenge: follows the route's id and leaves for the exams
 *  list when the challenge no longer exists. */
export function useChallengeScreen(props: { challengeId: string }): ChallengeLoader {
  const loader = useChallenge(
    () => props.challengeId,
    (code) => {
      if (code === "OGC_NOT_FOUND") void navigate({ name: "exams" });
    },
  );
  watch(() => props.challengeId, (id) => loader.switchTo(id));
  return loader;
}

export const INTRO_KEY = (groupId: string) => `ogc:v1:intro:${groupId}`;
export const SEEN_KEY = (groupId: string, stepId: string) => `ogc:v1:seen:${groupId}:${stepId}`;

function flagSet(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === "1";
  } catch {
    return false;
  }
}

function setFlag(key: string): void {
  try {
    window.localStorage.setItem(key, "1");
  } catch {
    /* a refused write only shows the nudge or the guidance again */
  }
}

export const introSeen = (groupId: string) => flagSet(INTRO_KEY(groupId));
export const markIntroSeen = (groupId: string) => setFlag(INTRO_KEY(groupId));
export const stepSeen = (groupId: string, stepId: string) => flagSet(SEEN_KEY(groupId, stepId));
export const markStepSeen = (groupId: string, stepId: string) => setFlag(SEEN_KEY(groupId, stepId));
