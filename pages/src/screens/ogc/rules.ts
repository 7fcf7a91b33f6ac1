// What the group-challenge screens say about a challenge: its status pill, window lines, step
// names and lines, the next-up card, the progress rows, key facts and activity sentences.

import { htmlToText } from "../desk/richtext";
import type { ActivityItem, ChallengeView, FileRecord, GroupRecord, Person, StepRecord } from "./records";

const DAY = 86_400_000;

const dateText = (ms: number) => new Date(ms).toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" });
const dateTimeText = (ms: number, zone?: string) =>
  new Date(ms).toLocaleString(undefined, {
    day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit", ...(zone ? { timeZone: zone } : {}),
  });
const plural = (n: number, one: string, many = one + "s") => (n === 1 ? one : many);

export function joinNames(names: readonly string[], word: string): string {
  const kept = names.filter((n) => n.trim() !== "");
  if (kept.length <= 1) return kept[0] ?? "";
  return `${kept.slice(0, -1).join(", ")} ${word} ${kept[kept.length - 1]}`;
}

export interface Pill {
  text: string;
  tone: "neutral" | "info" | "ok";
}

export function challengeStatusPill(view: ChallengeView): Pill | null {
  const steps = view.group?.steps ?? [];
  switch (view.state) {
    case "not_eligible":
      return { text: "Not open to your grade", tone: "neutral" };
    case "not_in_group":
      return { text: "Not in a group yet", tone: "info" };
    case "group_pending":
      return { text: "Being prepared", tone: "neutral" };
    case "group_active":
      return {
        text: `In progress · ${steps.filter((s) => s.state === "submitted").length} of ${steps.length} steps submitted`,
        tone: "info",
      };
    case "group_completed":
      return { text: "Submitted", tone: "ok" };
  }
  return null;
}

/** The organiser's HTML (to be drawn as rich text), or a plain sentence, or null. */
export function organiserText(view: ChallengeView): { html: string } | { plain: string } | null {
  if (view.text) return { html: view.text.html };
  if (view.state === "not_eligible") return { plain: "This challenge is not open to your grade." };
  return null;
}

export function timeLeft(end: number, now: number): string {
  const days = Math.floor((end - now) / DAY);
  if (days >= 2) return `${days} days left`;
  if (days === 1) return "1 day left";
  return "less than a day left";
}

export function closesLine(view: ChallengeView, now: number): string | null {
  const end = view.challenge.windowEnd;
  if (!view.challenge.isOpen || end === null) return null;
  return `Closes ${dateTimeText(end)} · ${timeLeft(end, now)}`;
}

export function windowNotice(view: ChallengeView, now: number): string | null {
  const { isOpen, windowStart, windowEnd } = view.challenge;
  if (isOpen) return null;
  if (windowStart !== null && now < windowStart) return `This challenge opens on ${dateText(windowStart)}.`;
  if (windowEnd !== null && now > windowEnd) return `This challenge closed on ${dateText(windowEnd)}. You can still read everything.`;
  return "This challenge isn't open at the moment. You can still read everything.";
}

export function stripStepPrefix(title: string, order: number): string {
  const re = new RegExp(`^\\s*step\\s*0*${order}\\s*[-–—:.)]\\s*`, "i");
  const stripped = title.replace(re, "");
  return stripped === "" ? title : stripped;
}

export function stepLabel(step: Pick<StepRecord, "title" | "order">): string {
  const t = stripStepPrefix(step.title, step.order).trim();
  const bare = t === "" || t === "—" || t.toLowerCase() === `step ${step.order}`;
  return bare ? `Step ${step.order}` : `Step ${step.order} · ${t}`;
}

const counted = (files: FileRecord[]) => files.filter((f) => f.status === "draft" || f.status === "submitted").length;

export function stepLine(step: StepRecord): { text: string; navigable: boolean } {
  const n = counted(step.files);
  if (step.state === "open") {
    return { text: `${n} of ${step.maxFiles} ${plural(step.maxFiles, "file")}${step.reopenCount > 0 ? " · Reopened" : ""}`, navigable: true };
  }
  if (step.state === "submitted") {
    const when = step.submittedAt !== null ? `Submitted ${dateText(step.submittedAt)}` : "Submitted";
    return { text: `${when} · ${n} ${plural(n, "file")}`, navigable: true };
  }
  return { text: `Opens after Step ${Math.max(1, step.order - 1)} is submitted`, navigable: false };
}

/** The device's upload jobs as the card needs them. */
export interface UploadJob {
  fileId: string | null;
  stepId: string | null;
  consent: boolean;
  finished: boolean;
  paused: boolean;
}

export interface Action {
  label: string;
  target: "step" | "consent" | "final";
  stepId?: string;
  picker?: boolean;
  confirm?: boolean;
  danger?: boolean;
}

export interface NextUpCard {
  kind: "hidden" | "done" | "not_open" | "closed" | "resume" | "uploading" | "submit_step" | "upload_more" | "upload"
    | "consent_mine" | "final" | "consent_wait" | "wait";
  step?: StepRecord;
  title?: string;
  body?: string;
  primary?: Action;
  secondary?: Action;
  reopened?: string;
  also?: boolean;
}

function consentDue(group: GroupRecord): boolean {
  const c = group.consent;
  return c !== null && c.mine.status !== "uploaded" && c.mine.can.upload && !c.mine.capReached;
}

function submitter(p: Person | null): string | null {
  if (!p) return null;
  if (p.isMe) return "you";
  return p.name !== "—" ? p.name : null;
}

export function missingNames(group: GroupRecord): string[] {
  return group.members.filter((m) => m.consent === "missing").map((m) => m.displayName).filter((n) => n !== "—");
}

export function consentWaitBody(group: GroupRecord): string {
  const names = missingNames(group);
  if (names.length === 0) return "Some members still need to upload their parental consent form.";
  return `${joinNames(names, "and")} still ${names.length === 1 ? "needs" : "need"} to upload their parental consent form.`;
}

export function nextUpCard(view: ChallengeView, jobs: readonly UploadJob[], now: number): NextUpCard {
  const group = view.group;
  if (!group || (view.state !== "group_active" && view.state !== "group_completed")) return { kind: "hidden" };
  if (group.status === "completed") {
    const at = group.finalSubmittedAt;
    const by = submitter(group.finalSubmittedBy);
    const lead = at !== null ? `Submitted on ${dateText(at)}${by ? ` by ${by}` : ""}. ` : "";
    return { kind: "done", title: "Your group's work is submitted", body: `${lead}It can no longer be changed.` };
  }
  if (!view.challenge.isOpen) {
    const before = view.challenge.windowStart !== null && now < view.challenge.windowStart;
    return { kind: before ? "not_open" : "closed", title: before ? "Not open yet" : "The challenge is closed", body: windowNotice(view, now) ?? "" };
  }
  const also = consentDue(group);
  const open = group.steps.filter((s) => s.state === "open");
  const unfinished = jobs.filter((j) => !j.finished);

  const mineUploading = (f: FileRecord | null) =>
    f !== null && f.status === "uploading" && f.uploadedBy.isMe && (f.expiresAt === null || f.expiresAt > now);
  const pausedOnly = (fileId: string) => {
    const own = unfinished.filter((j) => j.fileId === fileId);
    return own.length > 0 && own.every((j) => j.paused);
  };
  for (const s of open) {
    const f = s.files.find((x) => mineUploading(x) && pausedOnly(x._id));
    if (f) {
      return {
        kind: "resume", step: s, also, title: "Finish your upload",
        body: `Uploading ${f.originalName} was interrupted. Choose the same file to continue.`,
        primary: { label: "Continue upload", target: "step", stepId: s._id, picker: true },
      };
    }
  }
  const consentFile = group.consent?.mine.file ?? null;
  if (consentFile && mineUploading(consentFile) && pausedOnly(consentFile._id)) {
    return {
      kind: "resume", also, title: "Finish your upload",
      body: `Uploading ${consentFile.originalName} was interrupted. Choose the same file to continue.`,
      primary: { label: "Continue upload", target: "consent", picker: true },
    };
  }

  const step = open[0];
  if (step) {
    const files = counted(step.files);
    const pending = unfinished.filter((j) => j.stepId === step._id).length;
    const free = step.maxFiles - files - pending;
    const reopened = step.reopenCount > 0 ? "The organisers reopened this step. Your group can change its files and submit it again." : undefined;
    const n = step.order;
    const submit: Action = { label: `Submit Step ${n}`, target: "step", stepId: step._id, confirm: true };
    const pick: Action = { label: step.maxFiles === 1 ? "Choose file" : "Choose files", target: "step", stepId: step._id, picker: true };
    const base = { step, reopened, also };
    if (pending > 0) return { ...base, kind: "uploading", title: `Uploading to Step ${n}…`, body: "Keep this page open until it finishes." };
    if (step.can.submit && (free <= 0 || step.maxFiles === 1)) {
      return {
        ...base, kind: "submit_step", title: `Step ${n} is ready to submit`,
        body: `${files} ${plural(files, "file")} uploaded. You can still change them before you submit.`, primary: submit,
      };
    }
    if (step.can.submit && step.can.upload && free > 0) {
      return {
        ...base, kind: "upload_more", title: `Step ${n}: ${files} of ${step.maxFiles} files uploaded`,
        body: "Add more files, or submit when your group is happy with them.", primary: { ...pick, label: "Choose files" }, secondary: submit,
      };
    }
    if (step.can.upload) {
      return {
        ...base, kind: "upload", title: `Step ${n}: ${stripStepPrefix(step.title, n)}`,
        body: step.maxFiles === 1 ? "Upload your group's file for this step." : "Upload your group's files for this step.", primary: pick,
      };
    }
  }
  if (also) {
    return {
      kind: "consent_mine", title: "Upload your parental consent form",
      body: "A parent or guardian signs the form. Then you upload a photo or scan of it.",
      primary: { label: "Upload signed form", target: "consent", picker: true },
    };
  }
  if (group.can.finalSubmit) {
    return {
      kind: "final", title: "Everything is in. Make the final submission",
      body: "After the final submission, nobody in your group can change anything.",
      primary: { label: "Review and submit", target: "final", danger: true },
    };
  }
  const allSubmitted = group.steps.length > 0 && group.steps.every((s) => s.state === "submitted");
  const c = group.consent;
  if (allSubmitted && c && c.received < c.memberCount && c.mine.status === "uploaded") {
    return { kind: "consent_wait", title: "Waiting for consent forms", body: consentWaitBody(group) };
  }
  return {
    kind: "wait", title: "Nothing to do right now",
    body: allSubmitted && c && c.received < c.memberCount
      ? "Every team member must upload a signed parental consent form before the final submission."
      : "Your group's next step will appear here.",
  };
}

export interface ProgressRow {
  key: string;
  label: string;
  state: string;
  meta: string;
  enabled: boolean;
  current: boolean;
  support?: string;
}

export function progressRows(view: ChallengeView, card: NextUpCard): ProgressRow[] {
  const g = view.group;
  if (!g || (view.state !== "group_active" && view.state !== "group_completed")) return [];
  const rows: ProgressRow[] = g.steps.map((s) => {
    const line = stepLine(s);
    return {
      key: s._id, label: stepLabel(s), state: s.state === "open" || s.state === "submitted" ? s.state : "locked",
      meta: line.text, enabled: line.navigable, current: false,
    };
  });
  if (g.consent) {
    const c = g.consent;
    const state = c.memberCount > 0 && c.received >= c.memberCount ? "done" : c.mine.status === "uploaded" ? "waiting" : "missing";
    rows.push({
      key: "consent", label: "Parental consent", state, enabled: true, current: false,
      meta: `Yours: ${c.mine.status === "uploaded" ? "uploaded" : "missing"} · Group: ${c.received} of ${c.memberCount}`,
    });
  }
  const done = g.status === "completed";
  const ready = !done && g.can.finalSubmit;
  let meta = "After all steps and forms";
  if (done) {
    const by = g.finalSubmittedBy && g.finalSubmittedBy.name !== "—" ? ` by ${g.finalSubmittedBy.name}` : "";
    meta = (g.finalSubmittedAt !== null ? `Submitted ${dateText(g.finalSubmittedAt)}` : "Submitted") + by;
  } else if (ready) meta = "Ready";
  const final: ProgressRow = { key: "final", label: "Final submission", state: done ? "done" : ready ? "ready" : "waiting", meta, enabled: ready, current: false };
  if (!done && !ready) {
    final.support = card.kind === "consent_wait" ? card.body : "After the final submission, nobody in your group can change anything.";
  }
  rows.push(final);
  const currentKey =
    card.kind === "consent_mine" || card.kind === "consent_wait" ? "consent"
      : card.kind === "final" || card.kind === "done" ? "final"
        : card.step?._id;
  for (const r of rows) r.current = r.key === currentKey;
  return rows;
}

export function progressCount(rows: ProgressRow[]): { done: number; all: number } {
  return { done: rows.filter((r) => r.state === "submitted" || r.state === "done").length, all: rows.length };
}

export function readingNudge(view: ChallengeView, introSeen: boolean): string | null {
  if (view.state !== "group_active" || !view.group || introSeen) return null;
  const words = htmlToText(view.group.instructionsHtml).split(" ").filter((w) => w !== "").length;
  if (words === 0) return null;
  const minutes = Math.max(1, Math.ceil(words / 200));
  return `New here? Read the instructions first (about ${minutes} ${plural(minutes, "minute")}).`;
}

export function keyFacts(view: ChallengeView, now: number): { label: string; value: string; sub?: string }[] {
  const c = view.challenge;
  const facts: { label: string; value: string; sub?: string }[] = [];
  if (c.windowStart !== null && c.windowEnd !== null) {
    facts.push({
      label: "Challenge window",
      value: `${dateTimeText(c.windowStart, "UTC")} – ${dateTimeText(c.windowEnd, "UTC")} UTC`,
      sub: `Your time: ${dateTimeText(c.windowStart)} – ${dateTimeText(c.windowEnd)}`,
    });
  }
  facts.push({ label: "Time left", value: c.isOpen && c.windowEnd !== null ? timeLeft(c.windowEnd, now) : "Closed" });
  if (c.minStudents !== null && c.maxStudents !== null) {
    facts.push({ label: "Group size", value: `${c.minStudents}–${c.maxStudents} students per group` });
  }
  const steps = view.group?.steps;
  if (steps) facts.push({ label: "Steps", value: steps.map((s) => `${s.order} ${stripStepPrefix(s.title, s.order)}`).join(" · ") });
  else if (c.stepCount !== null) facts.push({ label: "Steps", value: `${c.stepCount} ${plural(c.stepCount, "step")}` });
  if (c.gradeGroup && c.gradeGroup.label !== "—") facts.push({ label: "Grade group", value: c.gradeGroup.label });
  return facts;
}

export function groupMetaLine(g: GroupRecord): string {
  const parts: string[] = [];
  if (g.teacher.name !== "—") parts.push(`Teacher: ${g.teacher.name}`);
  if (g.gradeGroup && g.gradeGroup.label !== "—") parts.push(g.gradeGroup.label);
  parts.push(`${g.members.length} ${plural(g.members.length, "member")}`);
  return parts.join(" · ");
}

export function memberConsentPill(consent: "uploaded" | "missing" | null): { text: string; tone: "ok" | "warn" } | null {
  if (consent === "uploaded") return { text: "Uploaded", tone: "ok" };
  if (consent === "missing") return { text: "Missing", tone: "warn" };
  return null;
}

export function consentFooterLine(g: GroupRecord): string {
  const c = g.consent;
  const names = missingNames(g);
  return `${c?.received ?? 0} of ${c?.memberCount ?? 0} forms uploaded.${names.length > 0 ? ` Missing: ${joinNames(names, "and")}.` : ""}`;
}

export function relativeTime(at: number | null, now: number): string {
  if (at === null) return "";
  const ago = now - at;
  if (ago < DAY) {
    if (ago < 60_000) return "Just now";
    if (ago < 3_600_000) return `${Math.floor(ago / 60_000)} min ago`;
    const h = Math.floor(ago / 3_600_000);
    return h === 1 ? "1 hour ago" : `${h} hours ago`;
  }
  return dateTimeText(at);
}

/** `rejectionLabel` words a rejection reason (the upload layer's labels, never the raw code). */
export function activitySentence(item: ActivityItem, rejectionLabel: (reason: string) => string): string {
  let actor = item.actor.name !== "—" ? item.actor.name : "Someone";
  if (item.onBehalfOf) actor = `${actor} for ${item.onBehalfOf.name}`;
  const subject = item.subject.name;
  const step = item.step?.order != null ? String(item.step.order) : "—";
  const file = item.file?.name ?? "—";
  switch (item.event) {
    case "group_created": return `${actor} created the group`;
    case "group_renamed": {
      const to = typeof item.data.to === "string" && item.data.to.trim() !== "" ? item.data.to : null;
      return to ? `${actor} renamed the group to “${to}”` : `${actor} renamed the group`;
    }
    case "member_added": return `${actor} added ${subject}`;
    case "member_removed": return `${actor} removed ${subject}`;
    case "group_finalized": return `${actor} confirmed the group`;
    case "group_deleted": return `${actor} deleted the group`;
    case "group_restored": return `${actor} restored the group`;
    case "step_unlocked": return `Step ${step} opened`;
    case "file_uploaded": return `${actor} uploaded ${file} to Step ${step}`;
    case "file_replaced": return `${actor} replaced a file in Step ${step} with ${file}`;
    case "file_deleted": return `${actor} deleted ${file} from Step ${step}`;
    case "file_rejected": {
      const reason = typeof item.data.rejectedReason === "string" ? item.data.rejectedReason : "";
      const label = reason ? rejectionLabel(reason) : "";
      return label ? `${file} wasn't accepted in Step ${step}: ${label}` : `${file} wasn't accepted in Step ${step}`;
    }
    case "step_submitted": return `${actor} submitted Step ${step}`;
    case "step_reopened": return `${actor} reopened Step ${step}`;
    case "final_submitted": return `${actor} sent the group's work`;
    case "final_reverted": return `${actor} reopened the group's work`;
  }
  const words = item.event.replace(/_/g, " ").trim();
  return `${actor} · ${words === "" ? "—" : words[0].toUpperCase() + words.slice(1)}`;
}

export function stepSubmitCopy(step: StepRecord, group: GroupRecord, othersUploading: readonly string[]) {
  const last = !group.steps.some((s) => s.order > step.order);
  const others = [...new Set(othersUploading.filter((n) => n.trim() !== ""))];
  return {
    title: `Submit Step ${step.order}?`,
    body: "After this, nobody in your group can add, replace or delete this step's files.",
    next: last ? "Then your group makes the final submission." : `Step ${step.order + 1} opens next.`,
    others: others.length > 0 ? `${others.join(", ")} is still uploading; submitting now cancels that upload.` : null,
    cancel: "Go back",
    confirm: `Submit Step ${step.order}`,
    success: `Step ${step.order} submitted.`,
  };
}

export function submitHint(step: StepRecord, jobs: readonly UploadJob[]): string {
  if (jobs.some((j) => !j.finished && j.stepId === step._id)) return "Wait for your uploads on this device to finish first.";
  if (step.can.submit) return "Submit when your group is happy with the files. After that, nobody can change them.";
  return "Upload at least one file to submit this step.";
}

/** Instructions and documents are shown once the group is confirmed. */
export const instructionsShown = (g: GroupRecord | null) => g !== null && (g.status === "finalized" || g.status === "completed");
