// Who may register for a season and the waiting list for those who may not yet.

import { isoTime, isRec, list, text, type Rec } from "./values";
import { seasonPeriod } from "./dates";

/* ---------------------------------------------------------------- registration */

export type Track = "individual" | "flexy";

export function isGfV2(season: Rec): boolean {
  return season?.gfV2?.enabled === true;
}

export function countryLimit(season: Rec, country: string | null | undefined, subdivision?: string | null): Rec | null {
  const c = text(country).toUpperCase();
  const s = text(subdivision).toUpperCase();
  if (c && s) {
    const hit = list(season?.subdivisionLimits).find(
      (l) => isRec(l) && text(l.country?.name).toUpperCase() === c && text(l.subdivision?.code).toUpperCase() === s,
    );
    if (hit) return hit;
  }
  if (!c) return null;
  return list(season?.countryLimits).find((l) => isRec(l) && text(l.country?.name).toUpperCase() === c) ?? null;
}

export const GRADE_MESSAGE = "Only students in grades 3–11 are eligible to participate in the Grand Final program.";
export const GRADE_TITLE = "The Grand Final is not open to your grade";

export function isGradeBlocked(eligibility: Rec | null | undefined): boolean {
  return eligibility?.blockedGrade === true || eligibility?.notice?.reason === "grade";
}

export function gradeBlockedMessage(eligibility: Rec | null | undefined): string {
  return text(eligibility?.blockedMessage).trim() || GRADE_MESSAGE;
}

export interface RegistrationWindow {
  open: boolean;
  why: string;
  reason: "past" | "not-open" | "grade" | "closed" | "not-eligible" | "track" | "country" | null;
}

export function registrationWindow(
  season: Rec,
  track: Track,
  country: string | null | undefined,
  now: number,
  eligibility?: Rec | null,
  subdivision?: string | null,
): RegistrationWindow {
  const shut = (why: string, reason: RegistrationWindow["reason"]): RegistrationWindow => ({ open: false, why, reason });
  if (seasonPeriod(season, now) === "past") return shut("This Grand Final has already taken place.", "past");
  if (season?.status !== "open") {
    return shut(
      season?.status === "pending" ? "The organisers have not opened this season yet." : "Registration for this season has closed.",
      "not-open",
    );
  }
  if (isGfV2(season) && isRec(eligibility)) {
    if (isGradeBlocked(eligibility)) return shut(gradeBlockedMessage(eligibility), "grade");
    const closesAt = isoTime(season.gfV2?.registrationClosesAt);
    if ((closesAt !== null && now > closesAt) || eligibility.registration?.open === false) {
      return shut(
        eligibility.registration?.reason === "GF_SEASON_NOT_OPEN"
          ? "Registration for this Grand Final is not open."
          : "Registration for this Grand Final has closed.",
        "closed",
      );
    }
    if (eligibility.eligible === false) {
      return shut(
        "You are not on the Grand Final eligibility list for this season. You can join the waiting list instead.",
        "not-eligible",
      );
    }
  }
  const flag = track === "individual" ? "isIndividualActive" : "isFlexyActive";
  const trackName = track === "individual" ? "Individual" : "Flexy";
  if (season?.[flag] !== true) return shut(`${trackName} participation is not open for this season.`, "track");
  const limit = countryLimit(season, country, subdivision);
  if (limit) {
    const place = text(limit.subdivision?.name) || text(limit.country?.name) || text(country) || "your country";
    if (limit.isRegistrationActive === false) {
      return shut(`The organisers have closed Grand Final registration for ${place}.`, "country");
    }
    if (limit[flag] === false) return shut(`${trackName} participation is not open for ${place}.`, "country");
  }
  return { open: true, why: "", reason: null };
}

/** Students in grades 1, 2, 12 or graduated are refused; everyone else may take part. */
export function gradeAllowsGrandFinal(profile: Rec | null | undefined): boolean {
  if (!isRec(profile) || profile.userType !== "student") return true;
  const raw = isRec(profile.grade) ? profile.grade.name : profile.grade;
  if (typeof raw !== "string" && typeof raw !== "number") return true;
  const grade = String(raw).trim().replace(/^grade\s+/i, "").toUpperCase();
  return !["1", "2", "12", "GRADUATED"].includes(grade);
}

/* ---------------------------------------------------------------- waiting list */

export function waitingEntry(eligibility: Rec | null | undefined): Rec | null {
  const w = eligibility?.waiting;
  if (!isRec(w)) return null;
  return w.status === undefined || w.status === null || w.status === "waiting" ? w : null;
}

export function canJoinWaitingList(eligibility: Rec | null | undefined): boolean {
  return (
    isRec(eligibility) &&
    eligibility.eligible === false &&
    !isGradeBlocked(eligibility) &&
    waitingEntry(eligibility) === null &&
    eligibility.hasParticipation !== true
  );
}

export type WaitingReason = "below-threshold" | "no-exam";

export interface WaitingLayout {
  title: string;
  before: string[];
  checkbox: string;
  after: string[];
  exams: string[];
  note: string;
}

const NOTE =
  "Important: Students who participate in the Brevolt Olympiad's Arena Battles, Challenges, or AI Prompt Engineering categories are directly eligible for Grand Final participation, regardless of their exam scores. However, participation remains subject to registration, payment, and availability.";
const CHECKBOX = "I would like to be added to the waiting list under these conditions.";
const NOT_QUALIFIED = "You are not qualified for the Grand Final yet";

const builtInLayouts: Record<WaitingReason, WaitingLayout> = {
  "no-exam": {
    title: "Exceptional Grand Final Participation",
    before: [
      "In very limited and exceptional circumstances, a small number of students who have not participated in any Online Qualification Exams may be considered for Grand Final participation, subject to availability and approval by the Organizing Committee. Such participation is strictly exceptional and cannot be guaranteed.",
    ],
    checkbox: CHECKBOX,
    after: [
      "However, if you wish to secure your place at the Grand Final as soon as possible, we strongly recommend participating in one of the following upcoming Online Qualification Exams:",
    ],
    exams: [],
    note: NOTE,
  },
  "below-threshold": {
    title: NOT_QUALIFIED,
    before: [
      "Students who have not yet qualified or participated in the Online Exams may still have an opportunity to join the Grand Final. After reviewing country and group quotas, we may accept a limited number of students on an exceptional basis, subject to availability and approval by the Organizing Committee. However, participation cannot be guaranteed.",
    ],
    checkbox: CHECKBOX,
    after: [
      "In addition, if you wish to secure your place at the Grand Final as soon as possible, we strongly recommend participating in one of the following upcoming Online Qualification Exams:",
    ],
    exams: [],
    note: NOTE,
  },
};

const builtInParagraphs: Record<WaitingReason, string[]> = {
  "below-threshold": [
    "Students must score at least 40 points in the Online Exams to qualify for the Grand Final.",
    "Students who score below 40 points may be invited as an exception, subject to available quotas.",
    "If you wish to participate in the Grand Final, you may join the Waiting List. After reviewing the available quotas, we will notify you by email.",
  ],
  "no-exam": [
    "Students who have not participated in the Estrelia Science Olympiad or Brevolt Olympiad Online Exams may only be considered for the Grand Final in extremely rare cases, subject to very limited availability within existing groups.",
    "We strongly recommend participating in the upcoming Online Exams in any available category to qualify for the Grand Final in Orlando.",
    "You may join the Waiting List, but participation is not guaranteed. We will notify you by email if a place becomes available.",
  ],
};

const nonEmptyTexts = (v: unknown): string[] => list(v).filter((t) => typeof t === "string" && t.trim() !== "");

function mergeLayout(server: Rec, base: WaitingLayout): WaitingLayout | null {
  const pick = (key: "title" | "checkbox" | "note") => (typeof server[key] === "string" && server[key].trim() ? server[key] : base[key]);
  const pickList = (key: "before" | "after" | "exams") => {
    const got = nonEmptyTexts(server[key]);
    return got.length ? got : base[key];
  };
  const exams = pickList("exams");
  const layout: WaitingLayout = {
    title: pick("title"),
    before: pickList("before"),
    checkbox: pick("checkbox"),
    after: exams.length ? pickList("after") : [],
    exams,
    note: pick("note"),
  };
  return layout.title || layout.checkbox ? layout : null;
}

export interface WaitingNotice {
  reason: WaitingReason;
  examState: string | null;
  title: string;
  paragraphs: string[];
  question: string;
  yes: string;
  no: string;
  layout: WaitingLayout | null;
}

export function waitingNotice(eligibility: Rec | null | undefined, season: Rec | null | undefined): WaitingNotice {
  const notice: Rec = isRec(eligibility?.notice) ? eligibility!.notice : {};
  const examState = typeof notice.examState === "string" ? notice.examState : null;
  const reason: WaitingReason =
    notice.reason === "below-threshold" || notice.reason === "no-exam"
      ? notice.reason
      : examState === "none" || examState === null
        ? "no-exam"
        : "below-threshold";
  const paragraphs = nonEmptyTexts(notice.paragraphs);
  const base = builtInLayouts[reason];
  let layout: WaitingLayout | null = null;
  if (isRec(notice.layout)) layout = mergeLayout(notice.layout, base);
  else if (paragraphs.length === 0 && season && isGfV2(season)) {
    const key = reason === "no-exam" ? "noExam" : "belowThreshold";
    const student = season.gfV2?.content?.waiting?.[key]?.student;
    if (isRec(student)) layout = mergeLayout(student, base);
  }
  const nonEmpty = (v: unknown) => (typeof v === "string" && v.trim() ? v : "");
  return {
    reason,
    examState,
    title: layout?.title || nonEmpty(notice.title) || NOT_QUALIFIED,
    paragraphs: paragraphs.length ? paragraphs : builtInParagraphs[reason],
    question:
      nonEmpty(notice.question) || layout?.checkbox || "Do you accept these conditions and wish to join the Waiting List?",
    yes: layout ? "Continue" : nonEmpty(notice.yes) || "Yes",
    no: layout ? "Not now" : nonEmpty(notice.no) || "No",
    layout,
  };
}

export function examStatePill(examState: unknown, season: Rec | null | undefined): { tone: "ok" | "info" | "bad"; text: string } {
  const dovrani = text(season?.gfV2?.brand).trim().toLowerCase() === "dovrani";
  if (examState === "estrelia") {
    return { tone: "ok", text: dovrani ? "You took a Dovrani Language Competition online exam." : "You have taken a Estrelia exam" };
  }
  if (examState === "svo" || examState === "other") {
    return {
      tone: "info",
      text: dovrani
        ? "You took other Selvane online exams, but not a Dovrani Language Competition exam."
        : "You have taken an exam from another Selvane olympiad",
    };
  }
  return { tone: "bad", text: "No exam result found yet" };
}

