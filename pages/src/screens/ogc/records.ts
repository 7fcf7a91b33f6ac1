// The group-challenge service's answers as the pages hold them. Every answer is read
// defensively: wrong types count as absent, enumerations outside their list read "unknown" with
// the raw text kept, times become Unix ms, and unreadable list entries are dropped.

export type Rec = Record<string, unknown>;

export const ID = /^[0-9a-f]{24}$/;

function rec(v: unknown): Rec | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Rec) : null;
}
const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const name = (v: unknown, fallback = "—"): string => (typeof v === "string" && v.trim() !== "" ? v : fallback);
const int = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? Math.round(v) : null);
const flag = (v: unknown): boolean => v === true;
export function time(v: unknown): number | null {
  if (typeof v !== "string" || v === "") return null;
  const t = Date.parse(v);
  return Number.isFinite(t) ? t : null;
}
function oneOf<T extends string>(v: unknown, values: readonly T[]): { value: T | "unknown"; raw: string } {
  const raw = text(v);
  return { value: (values as readonly string[]).includes(raw) ? (raw as T) : "unknown", raw };
}

export interface Person {
  id: string | null;
  name: string;
  role: string;
  isMe: boolean;
}

export function readPerson(v: unknown): Person {
  const o = rec(v);
  if (!o) return { id: null, name: "—", role: "unknown", isMe: false };
  return { id: text(o.id ?? o._id) || null, name: name(o.name), role: name(o.role, "unknown"), isMe: flag(o.isMe) };
}

export interface DocumentRef {
  _id: string;
  title: string | null;
  originalName: string;
  typeKey: string;
  category: string;
  mimeType: string;
  size: number | null;
}

export function readDocument(v: unknown): DocumentRef | null {
  if (typeof v === "string" && v !== "") {
    return { _id: v, title: null, originalName: "—", typeKey: "", category: "", mimeType: "", size: null };
  }
  const o = rec(v);
  if (!o || text(o._id) === "") return null;
  return {
    _id: text(o._id),
    title: name(o.title, "") || null,
    originalName: name(o.originalName),
    typeKey: text(o.typeKey),
    category: text(o.category),
    mimeType: text(o.mimeType),
    size: int(o.size),
  };
}

export interface AllowedType {
  key: string;
  label: string;
  extensions: string[];
  category: string;
}

export function readAllowedTypes(v: unknown): AllowedType[] {
  return arr(v)
    .map(rec)
    .filter((o): o is Rec => o !== null)
    .map((o) => ({
      key: text(o.key),
      label: text(o.label) || text(o.key),
      extensions: arr(o.extensions).filter((e): e is string => typeof e === "string"),
      category: text(o.category),
    }));
}

export const FILE_STATUSES = ["uploading", "completing", "draft", "submitted", "ready", "rejected", "deleted", "aborted"] as const;

export interface FileRecord {
  _id: string;
  status: (typeof FILE_STATUSES)[number] | "unknown";
  statusRaw: string;
  originalName: string;
  typeKey: string;
  category: string;
  mimeType: string;
  declaredSize: number | null;
  size: number | null;
  uploadedBy: Person;
  uploadedVia: string;
  startedAt: number | null;
  expiresAt: number | null;
  completedAt: number | null;
  submittedAt: number | null;
  rejectedAt: number | null;
  rejectedReason: string;
  replacesFileId: string | null;
  reportedByMe: boolean;
  can: { delete: boolean; download: boolean; report: boolean };
  uploaderLeft: boolean;
}

export function readFile(v: unknown): FileRecord | null {
  const o = rec(v);
  if (!o || text(o._id) === "") return null;
  const status = oneOf(o.status, FILE_STATUSES);
  const can = rec(o.can) ?? {};
  return {
    _id: text(o._id),
    status: status.value,
    statusRaw: status.raw,
    originalName: name(o.originalName),
    typeKey: text(o.typeKey),
    category: text(o.category),
    mimeType: text(o.mimeType),
    declaredSize: int(o.declaredSize),
    size: int(o.size),
    uploadedBy: readPerson(o.uploadedBy),
    uploadedVia: text(o.uploadedVia),
    startedAt: time(o.startedAt),
    expiresAt: time(o.expiresAt),
    completedAt: time(o.completedAt),
    submittedAt: time(o.submittedAt),
    rejectedAt: time(o.rejectedAt),
    rejectedReason: text(o.rejectedReason),
    replacesFileId: text(o.replacesFileId) || null,
    reportedByMe: flag(o.reportedByMe),
    can: { delete: flag(can.delete), download: flag(can.download), report: flag(can.report) },
    uploaderLeft: flag(o.uploaderLeft),
  };
}

const files = (v: unknown): FileRecord[] => arr(v).map(readFile).filter((f): f is FileRecord => f !== null);

export const STEP_STATES = ["locked", "open", "submitted"] as const;

export interface StepRecord {
  _id: string;
  order: number;
  title: string;
  state: (typeof STEP_STATES)[number] | "unknown";
  stateRaw: string;
  reopenCount: number;
  instructionsHtml: string;
  sample: DocumentRef | null;
  allowedTypes: AllowedType[];
  maxFileBytes: number | null;
  maxFiles: number;
  openedAt: number | null;
  submittedAt: number | null;
  submittedBy: Person;
  files: FileRecord[];
  can: { upload: boolean; submit: boolean };
}

export function readStep(v: unknown): StepRecord | null {
  const o = rec(v);
  if (!o || text(o._id) === "") return null;
  const state = oneOf(o.state, STEP_STATES);
  const can = rec(o.can) ?? {};
  return {
    _id: text(o._id),
    order: int(o.order) ?? 0,
    title: name(o.title),
    state: state.value,
    stateRaw: state.raw,
    reopenCount: int(o.reopenCount) ?? 0,
    instructionsHtml: text(o.instructionsHtml),
    sample: readDocument(o.sample),
    allowedTypes: readAllowedTypes(o.allowedTypes),
    maxFileBytes: int(o.maxFileBytes),
    maxFiles: int(o.maxFiles) ?? 0,
    openedAt: time(o.openedAt),
    submittedAt: time(o.submittedAt),
    submittedBy: readPerson(o.submittedBy),
    files: files(o.files),
    can: { upload: flag(can.upload), submit: flag(can.submit) },
  };
}

export interface RulesState {
  required: boolean;
  accepted: boolean;
  version: string;
  acceptedAt: number | null;
}

export function readRules(v: unknown): RulesState | null {
  const o = rec(v);
  const version = name(o?.version, "");
  if (!o || version === "") return null;
  return { required: flag(o.required), accepted: flag(o.accepted), version, acceptedAt: time(o.acceptedAt) };
}

export interface GroupConsent {
  required: boolean;
  form: DocumentRef | null;
  instructionsHtml: string;
  allowedTypes: AllowedType[];
  maxFileBytes: number | null;
  received: number;
  memberCount: number;
  mine: { status: "uploaded" | "missing"; file: FileRecord | null; can: { upload: boolean; delete: boolean }; capReached: boolean };
}

export function readConsent(v: unknown): GroupConsent | null {
  const o = rec(v);
  if (!o) return null;
  const mine = rec(o.mine) ?? {};
  const can = rec(mine.can) ?? {};
  return {
    required: flag(o.required),
    form: readDocument(o.form),
    instructionsHtml: text(o.instructionsHtml),
    allowedTypes: readAllowedTypes(o.allowedTypes),
    maxFileBytes: int(o.maxFileBytes),
    received: int(o.received) ?? 0,
    memberCount: int(o.memberCount) ?? 0,
    mine: {
      status: mine.status === "uploaded" ? "uploaded" : "missing",
      file: readFile(mine.file),
      can: { upload: flag(can.upload), delete: flag(can.delete) },
      capReached: flag(mine.capReached),
    },
  };
}

export interface Member {
  memberId: string;
  displayName: string;
  isMe: boolean;
  consent: "uploaded" | "missing" | null;
  reportedByMe: boolean;
  can: { report: boolean };
}

export const GROUP_STATUSES = ["draft", "awaiting_payment", "finalized", "completed"] as const;

export interface GroupRecord {
  _id: string;
  shortCode: string;
  name: string;
  displayName: string;
  status: (typeof GROUP_STATUSES)[number] | "unknown";
  statusRaw: string;
  gradeGroup: { _id: string; label: string } | null;
  teacher: Person;
  members: Member[];
  finalizedAt: number | null;
  finalSubmittedAt: number | null;
  finalSubmittedBy: Person | null;
  instructionsHtml: string;
  instructionDocuments: DocumentRef[];
  steps: StepRecord[];
  consent: GroupConsent | null;
  rules: RulesState | null;
  can: { finalSubmit: boolean };
}

function gradeGroup(v: unknown): { _id: string; label: string } | null {
  if (typeof v === "string" && v !== "") return { _id: v, label: "—" };
  const o = rec(v);
  return o ? { _id: text(o._id), label: name(o.label) } : null;
}

export function readGroup(v: unknown): GroupRecord | null {
  const o = rec(v);
  if (!o || text(o._id) === "") return null;
  const status = oneOf(o.status, GROUP_STATUSES);
  return {
    _id: text(o._id),
    shortCode: text(o.shortCode),
    name: text(o.name),
    displayName: name(o.displayName, "") || name(o.name),
    status: status.value,
    statusRaw: status.raw,
    gradeGroup: gradeGroup(o.gradeGroup),
    teacher: readPerson(o.teacher),
    members: arr(o.members)
      .map(rec)
      .filter((m): m is Rec => m !== null)
      .map((m) => ({
        memberId: text(m.memberId) || text(m.userId) || text(m._id),
        displayName: name(m.displayName),
        isMe: flag(m.isMe),
        consent: m.consent === "uploaded" || m.consent === "missing" ? m.consent : null,
        reportedByMe: flag(m.reportedByMe),
        can: { report: flag(rec(m.can)?.report) },
      })),
    finalizedAt: time(o.finalizedAt),
    finalSubmittedAt: time(o.finalSubmittedAt),
    finalSubmittedBy: o.finalSubmittedBy === undefined || o.finalSubmittedBy === null ? null : readPerson(o.finalSubmittedBy),
    instructionsHtml: text(o.instructionsHtml),
    instructionDocuments: arr(o.instructionDocuments).map(readDocument).filter((d): d is DocumentRef => d !== null),
    steps: arr(o.steps).map(readStep).filter((s): s is StepRecord => s !== null).sort((a, b) => a.order - b.order),
    consent: readConsent(o.consent),
    rules: readRules(o.rules),
    can: { finalSubmit: flag(rec(o.can)?.finalSubmit) },
  };
}

export const VIEW_STATES = ["not_eligible", "not_in_group", "group_pending", "group_active", "group_completed"] as const;

export interface ChallengeView {
  serverTime: number | null;
  serverOffset: number;
  challenge: {
    _id: string;
    name: string;
    icon: string;
    status: string;
    windowStart: number | null;
    windowEnd: number | null;
    isOpen: boolean;
    stepCount: number | null;
    gradeGroup: { _id: string; label: string } | null;
    minStudents: number | null;
    maxStudents: number | null;
  };
  state: (typeof VIEW_STATES)[number] | "unknown";
  stateRaw: string;
  text: { key: string; html: string } | null;
  group: GroupRecord | null;
}

export function readView(v: unknown, localNow: number): ChallengeView {
  const o = rec(v) ?? {};
  const c = rec(o.challenge) ?? {};
  const serverTime = time(o.serverTime);
  const state = oneOf(o.state, VIEW_STATES);
  const t = rec(o.text);
  return {
    serverTime,
    serverOffset: serverTime === null ? 0 : serverTime - localNow,
    challenge: {
      _id: text(c._id),
      name: name(c.name),
      icon: text(c.icon),
      status: text(c.status),
      windowStart: time(c.windowStart),
      windowEnd: time(c.windowEnd),
      isOpen: flag(c.isOpen),
      stepCount: int(c.stepCount),
      gradeGroup: gradeGroup(c.gradeGroup),
      minStudents: int(c.minStudents),
      maxStudents: int(c.maxStudents),
    },
    state: state.value,
    stateRaw: state.raw,
    text: t && typeof t.html === "string" ? { key: text(t.key), html: t.html } : null,
    group: readGroup(o.group),
  };
}

export interface MenuItem {
  _id: string;
  name: string;
  icon: string;
  windowEnd: string | null;
  role: string;
  groupStatus: string;
  groupCount: number | null;
}

export function readMenu(v: unknown, localNow: number): { items: MenuItem[]; serverOffset: number } {
  const o = rec(v) ?? {};
  const list = Array.isArray(v) ? v : arr(o.items ?? o.challenges);
  const serverTime = time(o.serverTime);
  const items = list
    .map(rec)
    .filter((i): i is Rec => i !== null && ID.test(text(i._id)))
    .map((i) => ({
      _id: text(i._id),
      name: name(i.name),
      icon: text(i.icon),
      windowEnd: time(i.windowEnd) === null ? null : text(i.windowEnd),
      role: text(i.role),
      groupStatus: text(i.groupStatus),
      groupCount: int(i.groupCount),
    }));
  return { items, serverOffset: serverTime === null ? 0 : serverTime - localNow };
}

export interface ActivityItem {
  _id: string;
  at: number | null;
  event: string;
  actor: Person;
  onBehalfOf: Person | null;
  subject: Person;
  via: string;
  step: { _id: string; order: number | null } | null;
  file: { _id: string; name: string } | null;
  reason: string | null;
  data: Rec;
}

export function readActivity(v: unknown): { items: ActivityItem[]; total: number; page: number; limit: number } {
  const o = rec(v) ?? {};
  const items = arr(o.items)
    .map(rec)
    .filter((i): i is Rec => i !== null)
    .map((i) => {
      const step = typeof i.step === "string" ? { _id: i.step, order: null } : rec(i.step) ? { _id: text(rec(i.step)!._id), order: int(rec(i.step)!.order) } : null;
      const file = typeof i.file === "string" ? { _id: i.file, name: "—" } : rec(i.file) ? { _id: text(rec(i.file)!._id), name: name(rec(i.file)!.name) } : null;
      return {
        _id: text(i._id),
        at: time(i.at),
        event: text(i.event),
        actor: readPerson(i.actor),
        onBehalfOf: i.onBehalfOf ? readPerson(i.onBehalfOf) : null,
        subject: readPerson(i.subject),
        via: text(i.via),
        step,
        file,
        reason: name(i.reason, "") || null,
        data: rec(i.data) ?? {},
      };
    });
  return { items, total: int(o.total) ?? items.length, page: int(o.page) ?? 1, limit: int(o.limit) ?? 20 };
}
