// The exam recording notice: whether it must be shown to a student, and how the student's
// acknowledgement is kept on this computer and sent to the olympiad portal.

import { api, call, reportError } from "../../client/call";
import type { ApiError } from "../../client/failure";
import { nonBlank, obj, text } from "./clock";

export const NOTICE_VERSION = "rec-2026-10";
export const NOTICE_SURFACE = "desktop";
export const NOTICE_STATUS_MS = 8_000;
export const NOTICE_RETRY_MS = [2_000, 10_000, 30_000];
const PREFIX = `recDisclosure:${NOTICE_SURFACE}:`;

export const noticeKey = (person: string | null) => `${PREFIX}${person ?? ""}:${NOTICE_VERSION}`;

/** The waits of the notice's retries; tests shorten them. */
export const noticeTiming = { sleep: (ms: number) => new Promise<void>((done) => setTimeout(done, ms)) };

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readKey(person: string | null): "acked" | "pending" | null {
  try {
    const v = storage()?.getItem(noticeKey(person));
    return v === "acked" || v === "pending" ? v : null;
  } catch {
    return null;
  }
}

function writeKey(person: string | null, value: "acked" | "pending"): void {
  try {
    if (value === "pending" && readKey(person) === "acked") return;
    storage()?.setItem(noticeKey(person), value);
  } catch {
    /* a refused storage only means asking the portal next time */
  }
}

const continued = new Set<string>();
const sends = new Map<string, Promise<boolean>>();

/** The student the notice is about: the session view's account, else the core's. */
export async function noticeSubject(view: { svoUserId?: unknown } | null): Promise<string | null> {
  const own = nonBlank(view?.svoUserId);
  if (own) return own;
  try {
    return nonBlank(obj(await call("session"))?.svoUserId);
  } catch {
    return null;
  }
}

async function stillSignedIn(person: string | null): Promise<boolean> {
  if (person === null) return true;
  try {
    const s = obj(await call("session"));
    return s?.signedIn === true && s.svoUserId === person;
  } catch {
    return false;
  }
}

/** Whether the portal holds this notice's acknowledgement; fails after 8 s. */
export async function noticeStatus(): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, fail) => {
    timer = setTimeout(() => {
      const f: ApiError = { kind: "offline", message: "The recording notice status did not answer in time.", retryable: true };
      fail(f);
    }, NOTICE_STATUS_MS);
  });
  try {
    const answer = await Promise.race([api("tenant", "GET", "/api/file/recording/v1/disclosure"), late]);
    const record = obj(answer);
    if (!record) {
      const f: ApiError = { kind: "not-json", message: "The recording notice status was not in the expected shape.", retryable: true };
      throw f;
    }
    const acknowledged = Array.isArray(record.acknowledged) ? record.acknowledged : [];
    return acknowledged.some((a) => text(obj(a)?.version) === NOTICE_VERSION);
  } finally {
    clearTimeout(timer);
  }
}

export function sendNoticeAck(person: string | null, applicationId: string | null): Promise<boolean> {
  const key = person ?? "";
  const running = sends.get(key);
  if (running) return running;
  let run: Promise<boolean> | null = null;
  run = (async () => {
    const waits = person === null ? [0] : [0, ...NOTICE_RETRY_MS];
    try {
      for (let i = 0; i < waits.length; i++) {
        if (waits[i] > 0) await noticeTiming.sleep(waits[i]);
        if (!(await stillSignedIn(person))) return false;
        try {
          const body: Record<string, unknown> = { version: NOTICE_VERSION, surface: NOTICE_SURFACE };
          if (applicationId) body.applicationId = applicationId;
          await api("tenant", "POST", "/api/file/recording/v1/disclosure/ack", { body });
        } catch (failure) {
          if (i === waits.length - 1) void reportError("disclosure.ack", failure);
          continue;
        }
        if (!(await stillSignedIn(person))) return false;
        writeKey(person, "acked");
        return true;
      }
      return false;
    } finally {
      if (sends.get(key) === run) sends.delete(key);
    }
  })();
  sends.set(key, run);
  return run;
}

export function acknowledgeNotice(person: string | null, applicationId: string | null): Promise<boolean> {
  continued.add(person ?? "");
  writeKey(person, "pending");
  return sendNoticeAck(person, applicationId);
}

export interface VerdictInput {
  person: string | null;
  examInProgress: boolean;
  alive: () => boolean;
  onLateVerdict: (verdict: "cleared" | "needed") => void;
}

export async function noticeVerdict(input: VerdictInput): Promise<"cleared" | "needed"> {
  const { person } = input;
  const key = readKey(person);
  if (key === "acked") return "cleared";
  if (key === "pending") {
    void sendNoticeAck(person, null);
    return "cleared";
  }
  if (continued.has(person ?? "")) return "cleared";
  try {
    if (await noticeStatus()) {
      if (await stillSignedIn(person)) writeKey(person, "acked");
      return "cleared";
    }
    return "needed";
  } catch (failure) {
    void reportError("disclosure.status", failure);
    if (!input.examInProgress) return "needed";
    void lateCheck(input);
    return "cleared";
  }
}

async function lateCheck(input: VerdictInput): Promise<void> {
  for (const wait of NOTICE_RETRY_MS) {
    await noticeTiming.sleep(wait);
    if (!input.alive() || !(await stillSignedIn(input.person))) return;
    let acknowledged: boolean;
    try {
      acknowledged = await noticeStatus();
    } catch {
      continue;
    }
    if (!(await stillSignedIn(input.person))) return;
    if (acknowledged) {
      writeKey(input.person, "acked");
      input.onLateVerdict("cleared");
    } else {
      input.onLateVerdict("needed");
    }
    return;
  }
}

export function forgetNotice(person: string | null): void {
  if (!person) return;
  continued.delete(person);
  sends.delete(person);
  try {
    const s = storage();
    if (!s) return;
    const prefix = `${PREFIX}${person}:`;
    const doomed: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null && k.startsWith(prefix)) doomed.push(k);
    }
    for (const k of doomed) s.removeItem(k);
  } catch (failure) {
    void reportError("disclosure.forget", failure);
  }
}

/** For tests: a fresh page. */
export function resetNotice(): void {
  continued.clear();
  sends.clear();
}

export const noticeText = {
  rec_disclosure_title: "Exam recording",
  rec_disclosure_lead:
    "Supervised exams are recorded, and the recordings are uploaded to Selvane so that olympiad staff can check that every result is fair. Please read this before you set up your exam.",
  rec_disclosure_what_heading: "What is recorded",
  rec_disclosure_what_note: "Each exam lists its own sources on the setup screen.",
  rec_disclosure_what_camera_computer:
    "Your camera, and every other camera the exam asks for, including a phone you pair as an extra camera.",
  rec_disclosure_what_screen_desktop: "Your entire screen, including any other app or window you open while recording.",
  rec_disclosure_what_stills: "A still picture from each camera and from the screen every 5 seconds.",
  rec_disclosure_what_sound: "No sound. The microphone is never used.",
  rec_disclosure_what_log_desktop:
    "A log of exam events, such as leaving the exam window, with technical details of this computer, for example whether a second display, a virtual camera, a virtual machine or a remote-control app is present.",
  rec_disclosure_when_heading: "When",
  rec_disclosure_when_body:
    "From the exam setup check until you hand in your exam. If your connection drops, the recording waits on this device and is uploaded when the connection is back, then removed from the device.",
  rec_disclosure_where_heading: "Where it goes",
  rec_disclosure_where_body:
    "It is uploaded during the exam to Selvane's encrypted storage at Amazon Web Services in Frankfurt, Germany (EU).",
  rec_disclosure_who_heading: "Who sees it",
  rec_disclosure_who_body:
    "Olympiad staff who review exams. Automatic checks measure whether each camera and the screen kept recording.",
  rec_disclosure_points_heading: "Points",
  rec_disclosure_points_body:
    "Every camera and screen the exam asks for should record at least 80% of your exam time (the first 5 minutes do not count). Each of the three sources earns up to 10 Technical Bonus points; below 80% the points shrink in proportion. Nothing is deducted from your exam score. To be placed in the top 10, all three must reach 80%.",
  rec_disclosure_keep_heading: "How long it is kept",
  rec_disclosure_keep_body:
    "Recordings and still pictures are deleted 90 days after the exam, unless a review or misconduct case is open. Then they are kept until the case is closed.",
  rec_disclosure_optout:
    "You have the right to object to being recorded. If you do not want to be recorded, choose Not now and contact your olympiad before the exam.",
  rec_disclosure_privacy: "Privacy policy",
  rec_disclosure_continue: "Continue",
  rec_disclosure_not_now: "Not now",
  rec_disclosure_close: "Close",
  rec_recap_body:
    "Recorded and uploaded to Selvane for this exam. Deleted 90 days after the exam unless a review or misconduct case is open.",
  rec_recap_link: "What is recorded",
  rec_hopin_title: "This device will record the exam",
  rec_hopin_body:
    "When you continue, this device's camera records the exam until it is handed in. No sound is recorded. The video and still pictures are uploaded to Selvane (Amazon Web Services, Frankfurt, EU), checked by olympiad staff, and deleted 90 days after the exam unless a review or misconduct case is open.",
  rec_gate_body:
    "Corvantis records supervised exams: your camera and your entire screen, from the exam setup check until you hand in. No sound is recorded. Recordings are uploaded to Selvane and deleted 90 days after the exam unless a review or misconduct case is open.",
} as const;

const t = noticeText;
export const noticeSections = [
  {
    id: "what", heading: t.rec_disclosure_what_heading, note: t.rec_disclosure_what_note,
    items: [t.rec_disclosure_what_camera_computer, t.rec_disclosure_what_screen_desktop, t.rec_disclosure_what_stills, t.rec_disclosure_what_sound, t.rec_disclosure_what_log_desktop],
  },
  { id: "when", heading: t.rec_disclosure_when_heading, body: t.rec_disclosure_when_body },
  { id: "where", heading: t.rec_disclosure_where_heading, body: t.rec_disclosure_where_body },
  { id: "who", heading: t.rec_disclosure_who_heading, body: t.rec_disclosure_who_body },
  { id: "points", heading: t.rec_disclosure_points_heading, body: t.rec_disclosure_points_body },
  { id: "keep", heading: t.rec_disclosure_keep_heading, body: t.rec_disclosure_keep_body },
] as { id: string; heading: string; note?: string; items?: string[]; body?: string }[];
