// Rules of a Grand Final season's challenges: the phase and standing of a challenge, what each
// option allows, and the link tokens of the conditions. Pure functions of the records.

import { api } from "../../client/call";
import { arr, isRec, txt, type Rec } from "./section";

const seg = (id: string) => encodeURIComponent(id);

export type Phase = "open" | "reviewing" | "finalized";
export type Standing = "none" | "hidden" | "approved" | "notApproved" | "pending";

const optionIdOf = (rel: Rec) => (isRec(rel.option) ? txt(rel.option._id) : txt(rel.option));
const full = (limit: unknown, count: unknown) => typeof limit === "number" && (typeof count === "number" ? count : 0) >= limit;

export function challengeView(ch: Rec, accepted = false) {
  const active = arr(ch.relations).filter((r) => isRec(r) && r.status !== "cancelled");
  const phase: Phase = ch.status === "approved" ? "open" : ch.status === "finalized" ? "finalized" : "reviewing";
  let standing: Standing = "none";
  if (active.length) {
    if (phase !== "finalized") standing = "hidden";
    else if (active.some((r) => r.status === "attended")) standing = "approved";
    else if (active.every((r) => r.status === "rejected")) standing = "notApproved";
    else standing = "pending";
  }
  const decided = active.some((r) => r.status === "attended" || r.status === "rejected");
  return {
    active,
    chosen: active.length,
    taken: (optionId: string) => active.some((r) => optionIdOf(r) === optionId),
    phase,
    standing,
    decided,
    locked: phase !== "open" || decided,
    full: full(ch.participantLimit, ch.fillCount),
    needsAnswer: ch.isMandatory === true && phase === "open" && active.length === 0,
    conditionsAccepted: arr(ch.rules).length === 0 || accepted || active.length > 0,
    max: typeof ch.maxResponse === "number" && ch.maxResponse > 0 ? ch.maxResponse : 1,
  };
}

export const phasePill: Record<Phase, { tone: string; text: string }> = {
  open: { tone: "ok", text: "Open" },
  reviewing: { tone: "warn", text: "Under review" },
  finalized: { tone: "info", text: "Finalized" },
};

export interface OptionState {
  taken: boolean;
  canTake: boolean;
  canDrop: boolean;
  why: string;
}

export function optionState(ch: Rec, option: Rec): OptionState {
  const v = challengeView(ch);
  const taken = v.taken(txt(option._id));
  const no = (why: string): OptionState => ({ taken, canTake: false, canDrop: false, why });
  if (v.phase === "reviewing") return no("This challenge is under review. Your selection is locked until the results are published.");
  if (v.phase === "finalized") return no("This challenge has been finalized and can no longer be changed.");
  if (v.decided) return no("Your selection is locked and can no longer be changed.");
  if (option.disabled === true) {
    return no(taken ? "The organisers have withdrawn this option. You are still on it — ask your supervisor to change it." : "The organisers have closed this option.");
  }
  if (taken) return { taken, canTake: false, canDrop: true, why: "" };
  if (full(option.participantLimit, option.fillCount)) return no("This option is full.");
  if (v.full) return no("This challenge is full.");
  if (v.chosen >= v.max) return no(v.max === 1 ? "You have already chosen one here." : `You have chosen all ${v.max}.`);
  return { taken, canTake: true, canDrop: false, why: "" };
}

export function standingBox(ch: Rec): { tone: string; icon: string; title: string; body: string } | null {
  const v = challengeView(ch);
  if (v.phase === "finalized") {
    if (v.standing === "approved") return { tone: "ok", icon: "check", title: "Your place is confirmed", body: "This challenge is finalized." };
    if (v.standing === "notApproved") return { tone: "bad", icon: "x", title: "Your application was not approved", body: "This challenge is finalized." };
    return { tone: "warn", icon: "lock", title: "Selections are closed", body: "This challenge has been finalized and can no longer be chosen." };
  }
  if (v.phase === "reviewing") {
    return { tone: "warn", icon: "lock", title: "This challenge is under review", body: "Your selection is locked until the organisers publish the results." };
  }
  return null;
}

export function countLine(ch: Rec): string {
  const v = challengeView(ch);
  if (v.max > 1) return `Choose up to ${v.max} — you have chosen ${v.chosen}.`;
  return v.chosen > 0 ? "You have made your choice." : "Choose one.";
}

export function optionLabel(option: Rec): string {
  const name = txt(option.name);
  const note = txt(option.note);
  if (name && note) return `${name} (${note})`;
  return name || note || "Option";
}

export type LinePart = { text: string } | { link: string };

/** A rule's line in parts: "(link::ADDRESS)" with a web address becomes a link, the rest text. */
export function lineParts(line: string): LinePart[] {
  const parts: LinePart[] = [];
  const re = /\(link::([^)\s]+)\)/g;
  let at = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(line))) {
    if (!/^https?:\/\//i.test(m[1])) continue;
    if (m.index > at) parts.push({ text: line.slice(at, m.index) });
    parts.push({ link: m[1] });
    at = m.index + m[0].length;
  }
  if (at < line.length) parts.push({ text: line.slice(at) });
  return parts;
}

export function sortedOptions(ch: Rec): Rec[] {
  const order = (o: Rec) => (typeof o.order === "number" ? o.order : 0);
  return arr(ch.options).filter(isRec).sort((a, b) => order(a) - order(b));
}

/* ---------------------------------------------------------------- service calls */

export async function fetchChallenges(seasonId: string, participantId: string): Promise<Rec[]> {
  const answer = await api<Rec>("gf", "GET", `/api/gf/${seg(seasonId)}/season-challenge/fetch-participant-challenges/${seg(participantId)}`);
  return arr(answer?.challenges).filter(isRec);
}

export function takeOption(seasonId: string, body: { challengeId: string; participantId: string; optionId: string; rulesAccepted: boolean }) {
  return api("gf", "POST", `/api/gf/${seg(seasonId)}/season-challenge/add-participant-to-challenge`, { body });
}

export function dropOption(seasonId: string, challengeId: string, optionId: string, participantId: string) {
  return api("gf", "DELETE", `/api/gf/${seg(seasonId)}/season-challenge/delete-participants/${seg(challengeId)}/${seg(optionId)}`, {
    body: { participantIds: [participantId] },
  });
}

export function awardTitle(item: Rec, fallback: string): string {
  return txt(item.title).trim() || txt(item.file?.uploadTitle).trim() || fallback;
}

export async function fetchAwards(kind: "certificate" | "report", participantId: string): Promise<Rec[]> {
  const answer = await api<Rec>("gf", "GET", `/api/exam/${kind}/fetch-by-participant/${seg(participantId)}`);
  return arr(kind === "certificate" ? answer?.certificates : answer?.reports).filter(isRec);
}
