// Travel rules of a Grand Final place: the visa appointment date or the existing-visa choice of
// the student and of each companion, invitation letters, the people travelling with the student
// and ceremony tickets. Pure rules; the season screen's sections call them.

import { api } from "../../client/call";
import { longDate } from "./grandfinal";
import { arr, isRec, txt, type Rec } from "./section";

const seg = (id: string) => encodeURIComponent(id);

export type VisaMode = "collect" | "gate";
export type VisaRegion = "schengen" | "us";

export function visaModeFor(season: Rec | null | undefined, gfState: Rec | null | undefined): VisaMode {
  if (season?.gfV2?.enabled === true && season.gfV2?.visa?.mode === "collect") return "collect";
  if (gfState?.v2 === true && gfState.visaMode === "collect") return "collect";
  return "gate";
}

export function visaRegion(season: Rec | null | undefined): VisaRegion {
  return season?.gfV2?.visa?.region === "schengen" ? "schengen" : "us";
}

/** The visa section applies to a person with a Grand Final state whose place is live. */
export function visaApplies(person: Rec | null | undefined): boolean {
  return isRec(person?.gfState) && (person!.status === "pending" || person!.status === "accepted");
}

export interface VisaState {
  flagged: boolean;
  approved: boolean;
  invitationRequestedAt: string | null;
  invitationReady: boolean;
  appointmentAt: string | null;
}

function paidDeposit(person: Rec): boolean {
  return arr(person.payments).some((p) => {
    if (!isRec(p) || p.status !== "paid") return false;
    if (p.kind === "deposit" || p.kind === "flexy-deposit") return true;
    return !txt(p.kind) && (p.paymentTitle === "Deposit Payment" || p.paymentTitle === "Flexy Deposit Payment");
  });
}

export function visaState(person: Rec | null | undefined): VisaState {
  const none: VisaState = { flagged: false, approved: false, invitationRequestedAt: null, invitationReady: false, appointmentAt: null };
  if (!isRec(person) || !isRec(person.gfState)) return none;
  const g = person.gfState;
  const info: Rec = isRec(person.visaInfo) ? person.visaInfo : {};
  const flagged = typeof g.alreadyHasVisa === "boolean" ? g.alreadyHasVisa : info.alreadyHasVisa === true;
  const requested = flagged ? txt(g.invitationRequestedAt) || txt(info.invitationRequestedAt) : "";
  const ready =
    typeof g.invitationReady === "boolean"
      ? g.invitationReady
      : Boolean(person.depositPaidAt) || g.free === true || person.gfDiscount?.free === true || person.adminPricing?.mode === "free" || paidDeposit(person);
  return {
    flagged,
    approved: flagged && info.visaStatus !== "rejected",
    invitationRequestedAt: requested || null,
    invitationReady: ready,
    appointmentAt: txt(info.appointmentAt) || null,
  };
}

const two = (n: number) => String(n).padStart(2, "0");

/** A saved ISO date written in the region's order. */
export function regionDate(iso: string | null, region: VisaRegion): string {
  if (!iso) return "";
  const hit = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso);
  if (!hit) return "";
  return region === "schengen" ? `${hit[3]}/${hit[2]}/${hit[1]}` : `${hit[2]}/${hit[3]}/${hit[1]}`;
}

/** A sentence the visa section says about one person (the place's id or a companion's). */
export interface VisaNote {
  person: string;
  text: string;
}

export interface VisaForm {
  text: string;
  confirm: boolean;
  choice: "has" | "none" | null;
}

export function visaFormFor(person: Rec, region: VisaRegion): VisaForm {
  const st = visaState(person);
  return { text: regionDate(st.appointmentAt, region), confirm: false, choice: st.flagged ? "has" : st.appointmentAt ? "none" : null };
}

/** The texts of the visa dialog and section by region. */
export function visaTexts(region: VisaRegion) {
  const us = region === "us";
  const has = us
    ? "I already have a valid U.S. visa or am exempt from U.S. visa requirements"
    : "I already have a valid Schengen visa or am exempt from Schengen visa requirements";
  return {
    legend: us ? "Do you have a valid U.S. visa?" : "Do you have a valid Schengen visa?",
    has,
    none: us ? "I do not have a valid U.S. visa" : "I do not have a valid Schengen visa",
    label: us ? "Appointment Date: MM/DD/YYYY (not DD/MM/YYYY)" : "Appointment Date: DD/MM/YYYY",
    placeholder: us ? "MM/DD/YYYY" : "DD/MM/YYYY",
    invalid: us ? "Please enter a valid appointment date (MM/DD/YYYY)." : "Please enter a valid appointment date (DD/MM/YYYY).",
    visaFirst: `The visa step comes first: enter your visa appointment date, or choose '${has}'. After that you can sign the Grand Final agreement. Payments open after the agreement is signed.`,
    heldOnVisa: `Please enter your visa appointment date, or choose '${has}', before paying.`,
    savedHas: us
      ? "Saved: you already have a valid U.S. visa or are exempt from U.S. visa requirements."
      : "Saved: you already have a valid Schengen visa or are exempt from Schengen visa requirements.",
  };
}

export function visaParagraphs(mode: VisaMode, region: VisaRegion): string[] {
  if (mode === "collect") {
    return [
      "Entering your visa appointment date is optional and never blocks your agreement or your payments.",
      region === "schengen"
        ? "If you already have an appointment at a Schengen consulate (for example the Spanish consulate), please enter the date below so we can plan your group's visa support."
        : "If you already have an appointment at a U.S. embassy or consulate, please enter the date below so we can plan your group's visa support.",
    ];
  }
  return [
    "Please do not make a deposit payment unless you have secured a visa appointment. Deposit payments are non-refundable.",
    "An invitation letter is not required to schedule a visa appointment. Please contact us by email to request the necessary information for scheduling your appointment.",
    "If you have secured a visa appointment, please enter the appointment date in the field below and complete your deposit payment within 3 days at the latest.",
  ];
}

/** Reads a typed date in the region's order as a real calendar day; null when it does not. */
export function readRegionDate(text: string, order: VisaRegion): { y: number; m: number; d: number } | null {
  const hit = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(text.trim());
  if (!hit) return null;
  const a = Number(hit[1]);
  const b = Number(hit[2]);
  const y = Number(hit[3]);
  const [d, m] = order === "schengen" ? [a, b] : [b, a];
  const back = new Date(Date.UTC(y, m - 1, d));
  if (m < 1 || m > 12 || back.getUTCFullYear() !== y || back.getUTCMonth() !== m - 1 || back.getUTCDate() !== d) return null;
  return { y, m, d };
}

const isoOf = (x: { y: number; m: number; d: number }) => `${x.y}-${two(x.m)}-${two(x.d)}`;
const dayOf = (t: number) => {
  const d = new Date(t);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
};

export function checkAppointmentDate(
  text: string,
  now: number,
  latest: string | null | undefined,
  order: VisaRegion,
): { ok: true; iso: string } | { ok: false; why: string } {
  const date = readRegionDate(text, order);
  if (!date) return { ok: false, why: visaTexts(order).invalid };
  const t = Date.UTC(date.y, date.m - 1, date.d);
  if (t < dayOf(now)) return { ok: false, why: "The appointment date cannot be in the past." };
  const latestT = latest ? Date.parse(latest) : NaN;
  if (!Number.isNaN(latestT) && t > dayOf(latestT)) {
    return { ok: false, why: `The appointment date must be on or before ${longDate(latest)}. Please check the date.` };
  }
  return { ok: true, iso: isoOf(date) };
}

export type VisaChange =
  | { kind: "tick"; body: { alreadyHasVisa: true } }
  | { kind: "untick"; body: { alreadyHasVisa: false } }
  | { kind: "date"; body: { date: string; confirm?: true; applyToRelatives: false } };

/** Whether the "Confirm" box is asked: a first date, or a person who said they had a visa. */
export function asksConfirm(person: Rec): boolean {
  const st = visaState(person);
  return !st.appointmentAt || st.flagged;
}

export function visaChange(person: Rec, form: VisaForm, now: number, latest: string | null | undefined, order: VisaRegion): VisaChange | null {
  if (form.choice === null) return null;
  if (form.choice === "has") return { kind: "tick", body: { alreadyHasVisa: true } };
  const st = visaState(person);
  if (form.text.trim() === "") return st.flagged ? { kind: "untick", body: { alreadyHasVisa: false } } : null;
  const checked = checkAppointmentDate(form.text, now, latest, order);
  if (!checked.ok) return null;
  const confirm = asksConfirm(person);
  if (confirm && !form.confirm) return null;
  return confirm
    ? { kind: "date", body: { date: checked.iso, confirm: true, applyToRelatives: false } }
    : { kind: "date", body: { date: checked.iso, applyToRelatives: false } };
}

/** The address of the visa guide for a person, or null. */
export function visaGuideKind(person: Rec): "free" | "paid" {
  const g = person.gfState?.visaGuide;
  if (g === "free" || g === "paid") return g;
  const teacher = person.seat === "teacher" || (!person.seat && !person.linkedTo && person.user?.userType === "supervisor");
  const free = person.adminPricing?.mode === "free" || person.gfDiscount?.free === true;
  return teacher && free ? "free" : "paid";
}

/* ---------------------------------------------------------------- invitation letters */

/** Letters are handled by the card (and the per-person request buttons hidden). */
export function lettersByCard(season: Rec | null | undefined, invitation: Rec | null | undefined): boolean {
  return invitation?.available === true || season?.gfV2?.invitation?.enabled === false || invitation?.closed === true;
}

/* ---------------------------------------------------------------- companions */

export function companionRights(profile: Rec | null | undefined, participantId: string | null, capabilities: Rec | null | undefined) {
  const roles = profile?.roles;
  const grants = (action: string) => {
    if (!participantId || !Array.isArray(roles)) return true;
    const key = `gf.participation.${participantId}.${action}`;
    return roles.some((r) => typeof r === "string" && key.startsWith(r.replace(".*", "")));
  };
  return {
    add: typeof capabilities?.addParent === "boolean" ? capabilities.addParent : grants("add-parent"),
    remove: typeof capabilities?.deleteParent === "boolean" ? capabilities.deleteParent : grants("delete-parent"),
  };
}

export function linkedPeople(participation: Rec | null | undefined): Rec[] {
  return arr(participation?.linkedParticipants).filter((l) => isRec(l) && l.status !== "deleted" && l.status !== "declined");
}

export function personName(person: Rec): string {
  return `${txt(person.user?.firstName)} ${txt(person.user?.lastName)}`.trim();
}

export const COMPANION_RELATIONS = ["Father", "Mother", "Sister", "Brother", "Relative"];

export interface CompanionForm {
  title: string;
  firstName: string;
  lastName: string;
  email: string;
  phone: string;
  birth: string;
}

export function companionFormFor(person: Rec): CompanionForm {
  const u: Rec = isRec(person.user) ? person.user : {};
  return {
    title: COMPANION_RELATIONS.includes(txt(u.title)) ? txt(u.title) : "",
    firstName: txt(u.firstName),
    lastName: txt(u.lastName),
    email: u.needsUpdate === true ? "" : txt(u.email),
    phone: txt(u.phone),
    birth: "",
  };
}

/** The trimmed body of the details call when the form is complete, else null. */
export function companionBody(form: CompanionForm): Rec | null {
  const t = (v: string) => v.trim();
  if (!COMPANION_RELATIONS.includes(form.title)) return null;
  if (!t(form.firstName) || !t(form.lastName) || !t(form.email) || !t(form.phone)) return null;
  if (!/^\d{2}\/\d{2}\/\d{4}$/.test(form.birth)) return null;
  return { title: form.title, firstName: t(form.firstName), lastName: t(form.lastName), email: t(form.email), phone: t(form.phone), birth: form.birth };
}

/* ---------------------------------------------------------------- ceremony tickets */

export function isCeremonyTicket(p: Rec): boolean {
  const title = txt(p.paymentTitle);
  return title.startsWith("Award Ceremony Ticket") || title.startsWith("Transfers + Award Ceremony Package");
}

export function isGuestTicket(p: Rec): boolean {
  return p.kind === "guest" || txt(p.paymentTitle).startsWith("External Guest Ceremony");
}

export function ticketHolder(p: Rec): string {
  if (isGuestTicket(p) && txt(p.guest?.fullName)) return txt(p.guest.fullName);
  const title = txt(p.paymentTitle);
  const at = title.indexOf(" for ");
  return at >= 0 ? title.slice(at + 5) : "";
}

/** The guest ticket's body: dateOfBirth as an ISO day on day-first seasons, as typed otherwise. */
export function guestBody(fullName: string, birth: string, dayFirst: boolean, now: number): Rec | null {
  const name = fullName.trim();
  if (name.length < 2 || name.length > 120) return null;
  const date = readRegionDate(birth, dayFirst ? "schengen" : "us");
  if (!date || Date.UTC(date.y, date.m - 1, date.d) >= dayOf(now)) return null;
  return { fullName: name, dateOfBirth: dayFirst ? isoOf(date) : birth.trim() };
}

/**
 * A guest's stored birth date as the rename form shows it: day-first seasons store the ISO day,
 * which the form's check would refuse, so it is written back in the season's order.
 */
export function guestBirthText(stored: unknown, dayFirst: boolean): string {
  const raw = txt(stored).trim();
  return /^\d{4}-\d{2}-\d{2}/.test(raw) ? regionDate(raw, dayFirst ? "schengen" : "us") : raw;
}

/* ---------------------------------------------------------------- service calls */

export function saveVisaDate(seasonId: string, participantId: string, body: Rec): Promise<Rec> {
  return api<Rec>("gf", "PUT", `/api/gf/${seg(seasonId)}/participant/${seg(participantId)}/visa-date`, { body });
}

export function requestInvitation(seasonId: string, participantId: string): Promise<unknown> {
  return api("gf", "POST", `/api/gf/${seg(seasonId)}/participant/${seg(participantId)}/invitation-request`, { body: {} });
}

export function fetchInvitationState(seasonId: string, participantId: string): Promise<Rec> {
  return api<Rec>("gf", "GET", `/api/gf/${seg(seasonId)}/invitation/state`, { query: { participantId } });
}

export function addCompanion(seasonId: string, group: string, participantId: string): Promise<unknown> {
  return api("gf", "POST", `/api/gf/${seg(seasonId)}/participant/${seg(group)}/add-parent-to-me/${seg(participantId)}`, { body: {} });
}

export function saveCompanion(seasonId: string, group: string, person: string, body: Rec): Promise<unknown> {
  return api("gf", "PUT", `/api/gf/${seg(seasonId)}/participant/${seg(group)}/parent-participant-id/${seg(person)}/update-details`, { body });
}

export function removeCompanion(seasonId: string, group: string, person: string): Promise<unknown> {
  return api("gf", "DELETE", `/api/gf/${seg(seasonId)}/participant/${seg(group)}/parent-participant-id/${seg(person)}/delete-parent`);
}

const letterReasons: Record<string, string> = {
  GF_INVITATION_CONTRACT_REQUIRED: "Sign the Grand Final agreement first. The invitation letter becomes available once the agreement is signed.",
  GF_INVITATION_NO_INVITEES: "The letter can be issued once your deposit is paid.",
  GF_INVITATION_NOTHING_CHANGED: "Nothing has changed since your last letter for this package. You can download it from the list below.",
  GF_INVITATION_NOT_AVAILABLE: "Invitation letters are not available for this season.",
  GF_INVITATION_BUSY: "Many letters are being prepared right now. Try again in a minute.",
  GF_INVITATION_GROUP_LETTER: "Your group supervisor issues the invitation letter for your group.",
  GF_INVITATION_BAD_PACKAGE: "This package is not part of this registration. Reload the page and try again.",
  GF_INVITATION_NOT_FOUND: "This letter cannot be found.",
  GF_INVITATION_PDF_GONE: "This letter is no longer stored. Issue a new letter if you need one.",
};
const FIELDS: Record<string, string> = { birth: "date of birth", country: "country" };
const ROLES: Record<string, string> = { supervisor: "Group supervisor", teacher: "Teacher", student: "Student", relative: "Accompanying person", guest: "Guest" };

/** One line per problem of a package's invitees. */
export function problemLines(pkg: Rec): string[] {
  const latin = arr(pkg.reasons).includes("GF_INVITATION_UNSUPPORTED_CHARS");
  return arr(pkg.problems).filter(isRec).map((p) => {
    const field = FIELDS[txt(p.field)] ?? "name";
    const name = txt(p.fullName) || "-";
    return latin
      ? `We could not prepare the letter: the ${field} of ${name} must be written in Latin letters, as in the passport. Correct it and try again.`
      : `We could not prepare the letter: the ${field} of ${name} (${ROLES[txt(p.role)] ?? txt(p.role)}) is not valid. Correct it in the participant's details and try again.`;
  });
}

/** The text of a package's first reason it cannot be issued; null when that code has none. */
export function letterReason(pkg: Rec, support: string): string | null {
  const code = txt(arr(pkg.reasons)[0]);
  if (code === "GF_INVITATION_TOO_MANY") return `A letter can list at most 200 people. Please contact ${support}.`;
  if (code === "GF_INVITATION_BAD_INVITEE" || code === "GF_INVITATION_UNSUPPORTED_CHARS") return problemLines(pkg)[0] ?? null;
  return letterReasons[code] ?? null;
}

export function letterPill(letter: Rec): { tone: string; text: string } {
  if (letter.status === "revoked") return { tone: "bad", text: "Revoked" };
  if (letter.newest === false) return { tone: "", text: "Valid · newer letter issued" };
  return { tone: "ok", text: "Valid" };
}

export function issueLetter(seasonId: string, participantId: string, packageKey: string): Promise<Rec> {
  return api<Rec>("gf", "POST", `/api/gf/${seg(seasonId)}/invitation/issue`, { body: { participantId, packageKey } });
}

/* ---------------------------------------------------------------- package change */

export interface SwitchChoice {
  key: string;
  label: string;
  to: Rec;
}

const progName = (programs: Rec[], id: unknown) => txt(programs.find((p) => p._id === id)?.name);

export function currentPackageLabel(sw: Rec, programs: Rec[], placeName: string): string {
  const c = sw.current;
  if (!isRec(c)) return placeName;
  const flexy = c.track === "flexy" || c.gfPackage === "flexy";
  if (flexy) return c.track === "group" ? "Flexy (with your group)" : "Flexy";
  const name = progName(programs, c.programId) || placeName || "Programme";
  return `${name}${c.track === "group" ? " (with your group)" : " (on your own)"}`;
}

export function switchChoices(sw: Rec, programs: Rec[]): SwitchChoice[] {
  const c: Rec = isRec(sw.current) ? sw.current : {};
  const cFlexy = c.track === "flexy" || c.gfPackage === "flexy";
  const isCurrent = (track: string, flexy: boolean, programId?: string) => {
    if (track !== c.track) return false;
    if (track === "flexy") return true;
    if (track === "individual") return programId === c.programId;
    return flexy ? cFlexy : !cFlexy && programId === c.programId;
  };
  const out: SwitchChoice[] = [];
  for (const o of arr(sw.options).filter(isRec)) {
    const track = txt(o.track);
    if (track === "flexy" || (track === "group" && o.gfPackage === "flexy")) {
      if (isCurrent(track, true)) continue;
      out.push({ key: `${track}:flexy`, label: "Flexy", to: track === "flexy" ? { track: "flexy" } : { track: "group", gfPackage: "flexy" } });
    } else if (track === "individual" || track === "group") {
      for (const p of programs) {
        const id = txt(p._id);
        if (!id || isCurrent(track, false, id)) continue;
        out.push({
          key: `${track}:${id}`,
          label: `${txt(p.name) || "Programme"}${track === "individual" ? " (on your own)" : " (with your group)"}`,
          to: track === "individual" ? { track: "individual", programId: id } : { track: "group", gfPackage: "program", programId: id },
        });
      }
    }
  }
  return out;
}

export function switchLockedText(reason: unknown): string {
  if (reason === "depositPaid") return "The deposit has been paid, so the package can no longer be changed here. Please contact the organizers.";
  if (reason === "paymentInProgress") return "A payment is in progress. Please try again later.";
  if (reason === "closed") return "Registration is closed, so the package can no longer be changed.";
  return "This package change is not available.";
}

export function switchPackage(seasonId: string, participantId: string, to: Rec, dryRun: boolean): Promise<Rec> {
  const body: Rec = { to };
  if (dryRun) body.dryRun = true;
  return api<Rec>("gf", "POST", `/api/gf/${seg(seasonId)}/participant/${seg(participantId)}/package-switch`, { body });
}

export type TicketKind = "ceremony" | "transfers" | "guest";

export function ticketKinds(season: Rec, participation: Rec): TicketKind[] {
  const v2 = season?.gfV2?.enabled === true;
  const kinds: TicketKind[] = [];
  if (!(v2 && season.gfV2?.ceremony?.ticketLimit === 0)) kinds.push("ceremony");
  if (!(v2 && season.gfV2?.ceremony?.transfersLimit === 0)) kinds.push("transfers");
  if (participation?.gfState?.v2 === true && season?.gfV2?.guestTickets?.enabled !== false) kinds.push("guest");
  return kinds;
}

const ticketBase = (seasonId: string, group: string) => `/api/gf/${seg(seasonId)}/participant/${seg(group)}`;

export function saveTicket(seasonId: string, group: string, participantId: string, kind: TicketKind, paymentId: string | null, body: Rec) {
  const b = ticketBase(seasonId, group);
  if (kind === "guest") {
    return paymentId
      ? api("gf", "PUT", `${b}/update-guest-ceremony/${seg(paymentId)}`, { body })
      : api("gf", "POST", `${b}/add-guest-ceremony/${seg(participantId)}`, { body });
  }
  return paymentId
    ? api("gf", "PUT", `${b}/update-award-ceremony-user/${seg(paymentId)}`, { body: { firstName: body.firstName, lastName: body.lastName } })
    : api("gf", "POST", `${b}/add-award-ceremony/${seg(participantId)}`, { body: { ...body, package: kind } });
}

export function removeTicket(seasonId: string, group: string, payment: Rec) {
  const b = ticketBase(seasonId, group);
  const id = seg(txt(payment._id));
  return api("gf", "DELETE", isGuestTicket(payment) ? `${b}/remove-guest-ceremony/${id}` : `${b}/remove-award-ceremony/${id}`);
}
