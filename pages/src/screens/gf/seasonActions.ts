// What a student does with a season before and around a place: applying on one of the tracks,
// the waiting list, answering a reserved place, its fees with the card payment and the signed
// agreement's copy. The season screen draws them.

import { computed, onBeforeUnmount, onMounted, reactive, ref, type ComputedRef, type Ref } from "vue";
import { reportError } from "../../client/call";
import { isApiError } from "../../client/failure";
import type { SessionStatus } from "../../client/commands";
import { sessionState } from "../../session/store";
import {
  answerPlace, applyForPlace, dueDateRows, fixedDueDateLines, flexyPrice, gfErrorText, gfWarnings, gradeBlockedMessage, isGfV2,
  isVisiblePayment, joinWaitingList, leaveWaitingList, placePrice, priceNote, programPrice, registrationWindow, renewSessionView,
  waitingEntry, waitingNotice,
} from "./grandfinal";
import { createCardPayment, isRegistrationCode } from "./cardPayment";
import { openSignedCopy } from "./contract";
import { isCeremonyTicket, isGuestTicket } from "./travel";
import { applicationOrganization, hasFixedOrganization, packageContents } from "./season";
import { arr, isRec, svoUserId, txt, type Rec } from "./section";

/** What the season screen has loaded and shows, as the actions below read it. */
export interface SeasonContext {
  seasonId: string;
  season: ComputedRef<Rec>;
  participation: ComputedRef<Rec | null>;
  eligibility: ComputedRef<Rec | null>;
  programs: ComputedRef<Rec[]>;
  now: Ref<number>;
  place: { country: string | null; subdivision: string | null };
  /** The screen's one line for a failed action. */
  problem: Ref<string | null>;
  reload: () => Promise<unknown>;
}

export function useApplication({ seasonId, season, eligibility, programs, now, place, problem, reload }: SeasonContext) {
  const apply = reactive({ track: null as "individual" | "flexy" | null, programId: null as string | null, org: null as string | null, busy: false });
  const windowFor = (track: "individual" | "flexy") =>
    registrationWindow(season.value, track, place.country, now.value, eligibility.value, place.subdivision);
  const program = computed(() => programs.value.find((p) => p._id === apply.programId) ?? programs.value[0] ?? null);
  const organization = computed(() =>
    applicationOrganization(season.value, eligibility.value, apply.org, txt(sessionState.view?.organization) || null),
  );
  const fixedOrg = computed(() => hasFixedOrganization(season.value, eligibility.value));
  const discount = computed(() => eligibility.value?.discount ?? null);
  const flexy = computed(() => flexyPrice(season.value, discount.value));
  const programTotal = computed(() => (program.value ? programPrice(program.value) : null));
  // On older seasons a Flexy application still names a programme, so that programme's price is shown too.
  const showsProgramSummary = computed(() => apply.track === "individual" || (apply.track === "flexy" && !isGfV2(season.value)));
  const canApply = (track: "individual" | "flexy") => windowFor(track).open && program.value !== null && organization.value !== null && !apply.busy;

  async function reserve(): Promise<void> {
    if (!apply.track || apply.busy) return;
    apply.busy = true;
    problem.value = null;
    try {
      await applyForPlace(seasonId, apply.track, txt(program.value?._id) || null, txt(organization.value?._id) || txt(organization.value?.slug) || null);
      const view = await renewSessionView<SessionStatus>();
      if (view) sessionState.view = view;
      apply.track = null;
      await reload();
    } catch (failure) {
      void reportError("gf.join", failure);
      problem.value = isApiError(failure) && failure.code === "GF_GRADE_NOT_ELIGIBLE" ? gradeBlockedMessage(eligibility.value) : gfErrorText(failure);
      apply.track = null;
      if (isRegistrationCode(failure)) void reload();
    } finally {
      apply.busy = false;
    }
  }


  /* ---------------------------------------------------------------- packages */

  const shownPackage = ref<{ pkg: Rec; fee: string | null } | null>(null);
  const programPackage = computed(() => (program.value ? packageContents(season.value, { programId: txt(program.value._id) }) : null));
  const flexyPackage = computed(() => packageContents(season.value, { flexy: true }));

  return {
    apply, windowFor, program, organization, fixedOrg, flexy, programTotal, showsProgramSummary, canApply, reserve,
    shownPackage, programPackage, flexyPackage,
  };
}

export function useWaitingList(
  { seasonId, season, eligibility, problem, reload }: SeasonContext,
  organization: ComputedRef<Rec | null>,
) {
  const waiting = computed(() => waitingEntry(eligibility.value));
  const notice = computed(() => waitingNotice(eligibility.value, season.value));
  const joinOpen = ref(false);
  const joinTicked = ref(false);
  const joinProblem = ref<string | null>(null);
  const leaveOpen = ref(false);
  const listBusy = ref(false);

  async function joinList(): Promise<void> {
    if (listBusy.value || (notice.value.layout && !joinTicked.value)) return;
    listBusy.value = true;
    joinProblem.value = null;
    try {
      await joinWaitingList(seasonId, txt(organization.value?._id) || null);
      joinOpen.value = false;
      // A refusal above the blocks (a reservation, a leave) no longer holds once this went through.
      problem.value = null;
      await reload();
    } catch (failure) {
      void reportError("gf.waiting.join", failure);
      if (isApiError(failure) && failure.code === "GF_GRADE_NOT_ELIGIBLE") {
        problem.value = gradeBlockedMessage(eligibility.value);
        joinOpen.value = false;
      } else joinProblem.value = gfErrorText(failure);
      if (isRegistrationCode(failure)) void reload();
    } finally {
      listBusy.value = false;
    }
  }

  async function leaveList(): Promise<void> {
    if (listBusy.value) return;
    listBusy.value = true;
    try {
      await leaveWaitingList(seasonId);
      leaveOpen.value = false;
      problem.value = null;
      await reload();
    } catch (failure) {
      void reportError("gf.waiting.leave", failure);
      problem.value = gfErrorText(failure);
      leaveOpen.value = false;
    } finally {
      listBusy.value = false;
    }
  }
  return { waiting, notice, joinOpen, joinTicked, joinProblem, leaveOpen, listBusy, joinList, leaveList };
}

export function usePlaceAnswer({ seasonId, participation, problem, reload }: SeasonContext) {
  const answering = ref(false);
  const giveUpOpen = ref(false);

  async function respond(action: "accept" | "decline"): Promise<void> {
    const user = svoUserId();
    const pid = txt(participation.value?._id);
    if (answering.value || !user || !pid) return;
    answering.value = true;
    problem.value = null;
    try {
      await answerPlace(seasonId, user, pid, action);
      giveUpOpen.value = false;
      await reload();
    } catch (failure) {
      void reportError("gf.respond", failure);
      problem.value = gfErrorText(failure);
      giveUpOpen.value = false;
    } finally {
      answering.value = false;
    }
  }

  return { answering, giveUpOpen, respond };
}

export function usePlaceFees(
  { seasonId, season, participation, now, reload }: SeasonContext,
  gfState: ComputedRef<Rec | null>,
  currency: ComputedRef<string>,
) {
  const card = createCardPayment({ seasonId, currency: () => currency.value, reload });
  onMounted(() => void card.attach());
  onBeforeUnmount(() => card.detach());

  const fees = computed(() => {
    if (participation.value) return arr(participation.value.payments).filter((p) => isRec(p) && isVisiblePayment(p));
    return [];
  });
  const free = computed(() => gfState.value?.free === true);
  const price = computed(() => placePrice(gfState.value, currency.value));
  const dueRows = computed(() => dueDateRows(participation.value));
  const fixedLines = computed(() => fixedDueDateLines(participation.value, season.value, currency.value, now.value));
  const warnings = computed(() => gfWarnings(gfState.value));
  const note = computed(() => priceNote(gfState.value, season.value.gfV2?.earlyBirdUntil));
  const isTicket = (p: Rec) => isCeremonyTicket(p) || isGuestTicket(p);

  return { card, fees, free, price, dueRows, fixedLines, warnings, note, isTicket };
}

export function useAgreementCopy(seasonId: string, gfState: ComputedRef<Rec | null>) {
  const copyProblem = ref<string | null>(null);
  async function openCopy(): Promise<void> {
    copyProblem.value = null;
    try {
      await openSignedCopy(seasonId, txt(gfState.value?.contract?.signatureId));
    } catch (failure) {
      void reportError("gf.contract.copy", failure);
      copyProblem.value = "We could not open the signed copy. Please try again.";
    }
  }
  const signText = computed(() => {
    const c = gfState.value?.contract;
    if (c?.state === "revoked") {
      return c.revokeCause === "switch"
        ? "Your package was changed, so the agreement must be confirmed again. Please read the agreement and sign it again."
        : "The organisers withdrew the signed agreement. Please read and sign it again.";
    }
    return "To complete your registration, please read and sign the Grand Final agreement. Payments open after the agreement is signed.";
  });

  return { copyProblem, openCopy, signText };
}
