// The program's commands: each one's name, the object its arguments travel in and what it
// answers (unknown where its row declares no answer). Written from the command table by
// corvantis-command-types; do not edit it by hand: `scripts/command-types` writes it anew.
/* eslint-disable */

export type CommandName = keyof CommandArgs;

/** Each command's arguments, the object the page sends. */
export interface CommandArgs {
  host: Record<string, never>;
  report_error: { scope: string; message: string; };
  app_version: Record<string, never>;
  open_exam_window: { applicationId: string; organization: string; route?: string | null; };
  focus_exam_window: Record<string, never>;
  exam_window_open: Record<string, never>;
  close_exam_window: Record<string, never>;
  kiosk_enter: Record<string, never>;
  kiosk_exit: Record<string, never>;
  provider_window_open: Record<string, never>;
  google_available: Record<string, never>;
  clock_offset_ms: Record<string, never>;
  google_sign_in: { remember: boolean; intent?: string | null; nonce?: string | null; };
  apple_sign_in: { remember: boolean; mode: string; challenge?: string | null; };
  auth_providers: Record<string, never>;
  request_password_link: { email: string; };
  sign_in_methods: Record<string, never>;
  remove_sign_in_method: { provider: string; };
  link_identity: { provider: string; linkToken: string; confirm: boolean; };
  api: { target: "svo" | "tenant" | "gf"; method: string; path: string; query?: unknown; body?: unknown; patient?: boolean | null; };
  exam_image: { fileName: string; entityType: string; entityId: string; };
  instruction_image: { path: string; };
  arena_signature: Record<string, never>;
  refresh_session: Record<string, never>;
  session: Record<string, never>;
  restore: Record<string, never>;
  sign_in: { username: string; password: string; remember: boolean; };
  register_student: { body: unknown; remember: boolean; };
  sign_out: { localOnly?: boolean | null; };
  corvantis: Record<string, never>;
  enter_olympiad: { organization: string; };
  settings_get: Record<string, never>;
  settings_set_appearance: { appearance: "system" | "light" | "dark"; };
  settings_set_notifications: { enabled: boolean; };
  settings_keep_signed_in: Record<string, never>;
  settings_set_keep_signed_in: { keep: boolean; };
  settings_set_promotional_notifications: { enabled: boolean; account?: string | null; };
  settings_open: Record<string, never>;
  settings_storage: Record<string, never>;
  settings_clear_finished: Record<string, never>;
  settings_diagnostics: Record<string, never>;
  settings_reveal_log: Record<string, never>;
  exam_draft_get: { applicationId: string; questionId: string; };
  exam_draft_set: { applicationId: string; questionId: string; text: string; };
  exam_draft_clear: { applicationId: string; };
  exam_outbox_put: { applicationId: string; questionId: string; value: string; organization?: string | null; signature?: string | null; };
  exam_outbox_pending: { applicationId: string; };
  exam_outbox_clear: { applicationId: string; questionId: string; };
  exam_outbox_clear_all: { applicationId: string; };
  survey_marker_get: Record<string, never>;
  survey_marker_set: { marker: SurveyMarkerInput; };
  survey_marker_clear: Record<string, never>;
  exam_window: { req: WindowRequestInput; };
  exam_will_take: { applicationId: string; tabId: string; };
  exam_will_tick: { will: WillTickInput; };
  exam_will_exit: { applicationId: string; tabId: string; };
  exam_will_clear: { applicationId: string; };
  telemetry_context: { ctx?: ContextInInput | null; };
  telemetry_enqueue: { row: WebRowInput; };
  telemetry_claim: { handoff: string; };
  telemetry_flush: Record<string, never>;
  notify_start: Record<string, never>;
  notify_marks: Record<string, never>;
  notify_mark_seen: Record<string, never>;
  permissions_status: Record<string, never>;
  permissions_request: { id: string; };
  permissions_open_settings: { id: string; };
  permissions_required_satisfied: Record<string, never>;
  app_quit: Record<string, never>;
  app_relaunch: Record<string, never>;
  recording_state: Record<string, never>;
  recording_progress: Record<string, never>;
  recording_prepare: { applicationId: string; organization: string; cameraSlots?: unknown; cameraCount?: number | null; requireScreenRecording?: boolean | null; };
  recording_choose_camera: { slot: string; deviceId: string; };
  recording_preview: Record<string, never>;
  recording_thumbnail: { slot: string; };
  recording_skip: { slot: string; };
  recording_unskip: { slot: string; };
  recording_open_settings: { which: string; };
  recording_start: Record<string, never>;
  recording_finish: { kind?: string | null; };
  recording_quit_anyway: Record<string, never>;
  recording_drain_abandoned: Record<string, never>;
  recording_retry: { slot: string; };
  joincam_grant: Record<string, never>;
  recording_verify: Record<string, never>;
  recording_cameras: Record<string, never>;
  pair_slot: { slot: string; label?: string | null; applicationId?: string | null; organization?: string | null; };
  pair_status: { applicationId?: string | null; organization?: string | null; serverNowMs?: number | null; };
  joincam_claim: { humanCode: string; organization: string; disclosure?: string | null; };
  joincam_start: Record<string, never>;
  joincam_leave: Record<string, never>;
  recording_environment: Record<string, never>;
  ogc_pick_file: { accept: AcceptInput; };
  ogc_pick_release: { handle: string; };
  ogc_uploads: Record<string, never>;
  ogc_upload_start: { handle: string; challengeId: string; groupId: string; stepId: string; replaceFileId?: string | null; rulesRetry?: boolean | null; };
  ogc_consent_upload_start: { handle: string; challengeId: string; groupId: string; replaceFileId?: string | null; };
  ogc_upload_resume: { fileId: string; };
  ogc_upload_cancel: { id: string; };
  ogc_upload_forget: { id: string; };
  ogc_open_file: { fileId: string; category?: string | null; mimeType?: string | null; };
  ogc_cancel_all_and_quit: Record<string, never>;
  rich_image: { url: string; };
  open_authed_file: { url: string; suggestedName?: string | null; grandFinal?: boolean | null; };
  open_document: { fileName: string; entityType: string; entityId: string; suggestedName?: string | null; grandFinal?: boolean | null; };
  open_document_viewer: { source: DocSourceInput; title: string; saveName: string; };
  viewer_doc: { key: string; };
  viewer_save_copy: Record<string, never>;
  viewer_close: Record<string, never>;
  gf_contract_pdf: { seasonId: string; templateId: string; };
  gf_image: { fileName: string; entityType: string; entityId: string; };
  open_checkout_gf_window: { clientSecret: string; publishableKey: string; seasonId: string; txid: string; amount: number; currency: string; };
  open_checkout_window: { url: string; };
  open_provider_window: { url: string; provider: "codementum" | "codecombat"; strip?: StripInput | null; };
  tool_update: { strip: StripInput; };
  close_provider_window: Record<string, never>;
  open_brand_site: { path?: string | null; };
  open_external: { url: string; source?: "codementum" | "codecombat" | "grandfinal" | "other" | null; };
  update_status: Record<string, never>;
  update_check_now: Record<string, never>;
  update_install_and_restart: Record<string, never>;
  account_deletion_status: Record<string, never>;
  account_deletion_request: { reauth: unknown; };
  account_deletion_local: { known?: Array<string> | null; };
  account_deletion_forget_local: { applicationIds: Array<string>; };
  test_bytes: Record<string, never>;
  test_text: Record<string, never>;
  test_api_error: Record<string, never>;
  test_main_thread: Record<string, never>;
  test_wait: { ms: number; };
  test_emit: { event: string; payload: unknown; target?: string | null; };
  test_eval: { window: string; script: string; };
  test_window_facts: { window: string; };
  test_watch_loads: { window: string; };
  test_page_loads: { window: string; };
  test_close: { window: string; };
  test_open_window: { window: string; address: string; bridge?: boolean | null; };
  test_request_exit: { code?: number | null; };
  test_fake_recorder: { started?: boolean | null; busy?: boolean | null; openStretches?: number | null; sweepRunning?: boolean | null; waitingOnDisk?: boolean | null; finishAfterQuitMs?: number | null; };
  test_fake_uploads: { running: boolean; names?: Array<string> | null; quitConfirmed?: boolean | null; };
  test_fake_exam_log: { closeDelayMs: number; };
  test_fake_permissions: { items?: unknown; unreadable?: string | null; };
}

/** What each command answers when it succeeds. */
export interface CommandAnswers {
  host: HostInfo;
  report_error: null;
  app_version: VersionInfo;
  open_exam_window: null;
  focus_exam_window: boolean;
  exam_window_open: boolean;
  close_exam_window: boolean;
  kiosk_enter: null;
  kiosk_exit: null;
  provider_window_open: boolean;
  google_available: boolean;
  clock_offset_ms: ClockOffset;
  google_sign_in: SignInResult;
  apple_sign_in: SignInResult;
  auth_providers: unknown;
  request_password_link: unknown;
  sign_in_methods: unknown;
  remove_sign_in_method: unknown;
  link_identity: unknown;
  api: unknown;
  exam_image: string;
  instruction_image: string;
  arena_signature: string;
  refresh_session: SessionStatus;
  session: SessionStatus;
  restore: SessionStatus;
  sign_in: SignInReply;
  register_student: SessionStatus;
  sign_out: SessionStatus;
  corvantis: Array<OlympiadEntry>;
  enter_olympiad: SessionStatus;
  settings_get: Settings;
  settings_set_appearance: Settings;
  settings_set_notifications: Settings;
  settings_keep_signed_in: boolean;
  settings_set_keep_signed_in: boolean;
  settings_set_promotional_notifications: Settings;
  settings_open: WindowAnswer;
  settings_storage: StorageReport;
  settings_clear_finished: RemovedReport;
  settings_diagnostics: Diagnostics;
  settings_reveal_log: null;
  exam_draft_get: EssayDraft | null;
  exam_draft_set: null;
  exam_draft_clear: null;
  exam_outbox_put: null;
  exam_outbox_pending: OutboxListing;
  exam_outbox_clear: null;
  exam_outbox_clear_all: null;
  survey_marker_get: SurveyMarker | null;
  survey_marker_set: null;
  survey_marker_clear: null;
  exam_window: ExamWindow;
  exam_will_take: WillTakeover;
  exam_will_tick: null;
  exam_will_exit: null;
  exam_will_clear: null;
  telemetry_context: null;
  telemetry_enqueue: null;
  telemetry_claim: boolean;
  telemetry_flush: null;
  notify_start: null;
  notify_marks: Marks;
  notify_mark_seen: Marks;
  permissions_status: Array<PermissionItem>;
  permissions_request: PermissionItem;
  permissions_open_settings: boolean;
  permissions_required_satisfied: boolean;
  app_quit: null;
  app_relaunch: null;
  recording_state: RecorderSnapshot;
  recording_progress: UploadTotals;
  recording_prepare: RecorderSnapshot;
  recording_choose_camera: RecorderSnapshot;
  recording_preview: null;
  recording_thumbnail: string | null;
  recording_skip: RecorderSnapshot;
  recording_unskip: RecorderSnapshot;
  recording_open_settings: boolean;
  recording_start: RecorderSnapshot;
  recording_finish: unknown;
  recording_quit_anyway: null;
  recording_drain_abandoned: number;
  recording_retry: RecorderSnapshot;
  joincam_grant: Grant | null;
  recording_verify: RecorderSnapshot;
  recording_cameras: Array<CameraListItem>;
  pair_slot: PairingCode;
  pair_status: Array<SlotStatus>;
  joincam_claim: Grant;
  joincam_start: RecorderSnapshot;
  joincam_leave: unknown;
  recording_environment: unknown;
  ogc_pick_file: PickedFile | null;
  ogc_pick_release: null;
  ogc_uploads: Array<UploadRow>;
  ogc_upload_start: UploadRow;
  ogc_consent_upload_start: UploadRow;
  ogc_upload_resume: UploadRow;
  ogc_upload_cancel: null;
  ogc_upload_forget: null;
  ogc_open_file: string;
  ogc_cancel_all_and_quit: null;
  rich_image: string;
  open_authed_file: string;
  open_document: string;
  open_document_viewer: null;
  viewer_doc: ArrayBuffer;
  viewer_save_copy: string;
  viewer_close: null;
  gf_contract_pdf: ArrayBuffer;
  gf_image: string;
  open_checkout_gf_window: null;
  open_checkout_window: null;
  open_provider_window: null;
  tool_update: null;
  close_provider_window: null;
  open_brand_site: null;
  open_external: null;
  update_status: UpdateInfo | null;
  update_check_now: null;
  update_install_and_restart: null;
  account_deletion_status: unknown;
  account_deletion_request: unknown;
  account_deletion_local: LocalDeletionReport;
  account_deletion_forget_local: ForgetLocalReport;
  test_bytes: ArrayBuffer;
  test_text: string;
  test_api_error: unknown;
  test_main_thread: boolean;
  test_wait: unknown;
  test_emit: unknown;
  test_eval: unknown;
  test_window_facts: unknown;
  test_watch_loads: unknown;
  test_page_loads: unknown;
  test_close: unknown;
  test_open_window: unknown;
  test_request_exit: unknown;
  test_fake_recorder: unknown;
  test_fake_uploads: unknown;
  test_fake_exam_log: unknown;
  test_fake_permissions: unknown;
}

export interface AcceptInput {
  label: string;
  extensions: Array<string>;
}

export interface ActiveExtensionInput {
  minutes?: number | null;
  reason?: string | null;
  endsAt?: string | null;
}

export interface ActiveStretch {
  lastHeartbeatAt: string | null;
}

export interface CameraListItem {
  id: string;
  label: string;
  kind: "integrated" | "usb" | "screen" | "phone";
  virtual: boolean;
}

export interface ClockOffset {
  offsetMs: number;
  synced: boolean;
}

export interface ContextInInput {
  applicationId: string;
  tabId: string;
}

export interface CutOffAnswer {
  questionId: string;
  at: number | null;
}

export interface Diagnostics {
  text: string;
  logPath: string;
  logRead: boolean;
}

export type DocSourceInput =
  | { kind: "upload"; fileName: string; entityType: string; entityId: string; grandFinal?: boolean; }
  | { kind: "url"; url: string; grandFinal?: boolean; }
  | { kind: "ogc"; fileId: string; }
  | { kind: "gfContract"; seasonId: string; signatureId: string; }
  | { kind: "gfInvitation"; seasonId: string; letterId: string; };

export interface EssayDraft {
  text: string;
  at: number | null;
}

export interface ExamInput {
  duration?: number | null;
  examTime?: number | null;
}

export interface ExamWindow {
  opensAt: number;
  closesAt: number;
  examEndsAt: number;
  canStart: boolean;
  closed: boolean;
  testCountryApplied: boolean;
  sessionDateDisagrees: boolean;
  submitDeadline: number;
  canWrite: boolean;
  canSubmit: boolean;
  hasExtension: boolean;
  extraMinutes: number | null;
  extraReason: string | null;
  extraEndsAt: number | null;
  serverNow: number | null;
  fromServer: boolean;
  awaitingOpen: boolean;
}

export interface ForgetLocalReport {
  recordings: number;
  drafts: number;
  recordingsKept: boolean;
  refused: boolean;
}

export interface Grant {
  applicationId: string;
  slot: string;
  slotLabel: string;
  grantExpiresAt: string;
  organization: string;
}

export interface HostInfo {
  platform: string;
}

export interface LocalDeletionReport {
  ownApplications: Array<string>;
  accountApplications: Array<string>;
  pendingStretches: number;
  pendingParts: number;
  strandedStretches: number;
  finishing: boolean;
  unchecked: Array<string>;
}

export interface Marks {
  raisedThrough: string | null;
  raisedId: string | null;
  seenAt: string | null;
  firstSeenAt: string | null;
}

export interface OlympiadEntry {
  organization: string;
  brand: string | null;
  name: string | null;
}

export interface OutboxListing {
  answers: Array<PendingAnswer>;
  unreadable: Array<string>;
  cut: Array<CutOffAnswer>;
}

export interface PairingCode {
  humanCode: string;
  qr: string;
  codeExpiresAt: string;
  expiresAt: string;
  slot: string;
  codeAddress: string | null;
}

export interface PendingAnswer {
  applicationId: string;
  questionId: string;
  value: string;
  organization: string | null;
  signature: string | null;
  at: number;
}

export interface PermissionItem {
  id: string;
  required: boolean;
  state: "granted" | "denied" | "undetermined" | "awaitingRelaunch" | "notApplicable";
  action: "request" | "openSettings" | "relaunch" | "none";
  title: string;
  why: string;
  sentence: string;
}

export interface PickedFile {
  handle: string | null;
  name: string;
  size: number;
  extension: string;
}

export interface RecorderSnapshot {
  slots: Array<SlotView>;
  ready: boolean;
  recordStarted: boolean;
  running: boolean;
  allSettled: boolean;
  applicationId: string | null;
  tier: string | null;
  score: number | null;
  unavailable: string | null;
  diskLow: boolean;
}

export interface RemovedReport {
  removed: number;
  bytes: number;
}

export interface ServerTimingInput {
  serverNow?: string | null;
  windowOpen?: string | null;
  windowClose?: string | null;
  effectiveEnd?: string | null;
  remainingMs?: number | null;
  canStart?: boolean | null;
  canWrite?: boolean | null;
  canSubmit?: boolean | null;
  hasExtension?: boolean | null;
  activeExtension?: ActiveExtensionInput | null;
}

export interface SessionInput {
  startTime?: string | null;
  tz?: string | null;
  examDurationCalculation?: string | null;
  date?: string | null;
}

export interface SessionStatus {
  signedIn: boolean;
  svoUserId: string | null;
  brand: string | null;
  organization: string | null;
  lastOlympiad: string | null;
  profile: unknown;
  unpersisted: boolean;
  hasStoredCredential: boolean;
}

export interface Settings {
  appearance: "system" | "light" | "dark";
  notifications: boolean;
  promotionalAccounts: Array<string>;
}

export type SignInReply = SessionStatus & { accountDeletion?: unknown };

export type SignInResult =
  | { status: "signedIn"; session: SessionStatus; notices: Array<string>; accountDeletion?: unknown; }
  | { status: "register"; provider: string; email: string; isPrivateEmail: boolean; emailRequired: boolean; firstName: string; lastName: string; nameSource: string; token: string; organization: string; linkToken?: string; linkExpiresAt?: string; }
  | { status: "existingAccount"; provider: string; reason: string; email: string; organization: string; signInOptions: Array<string>; linkToken?: string; linkExpiresAt?: string; }
  | { status: "link"; provider: string; email: string; isPrivateEmail: boolean; linkToken?: string; linkExpiresAt?: string; }
  | { status: "reauth"; ticket?: string; codeVerifier?: string; idToken?: string; }
  | { status: "cancelled"; };

export interface SlotProgress {
  status: string;
  bytes: number;
  parts: number;
  dropped: number;
  message?: string;
}

export type SlotState =
  | { state: "idle"; }
  | { state: "preparing"; }
  | { state: "starting"; }
  | { state: "recording"; }
  | { state: "draining"; }
  | { state: "paired"; connected: boolean; }
  | { state: "failed"; message: string; }
  | { state: "unavailable"; message: string; settings: string | null; }
  | { state: "skipped"; };

export interface SlotStatus {
  slot: string;
  connected: boolean;
  sourceKind: string | null;
  slotLabel: string | null;
  lastHeartbeatAt: string | null;
  active: ActiveStretch | null;
}

export interface SlotView {
  id: string;
  label: string;
  device: string | null;
  deviceId: string | null;
  required: boolean;
  state: SlotState;
  lastBytesAt: number;
  startedAt: number;
  canSkip: boolean;
  finalize?: SlotProgress;
  notice?: string;
  preferPhone: boolean;
}

export interface StorageReport {
  path: string;
  bytes: number;
  finishedBytes: number;
  finishedCount: number;
  unfinishedCount: number;
  unfinishedBytes: number;
  otherBytes: number;
  freeBytes: number | null;
  minFreeBytes: number;
}

export interface StripInput {
  remainingMs?: number | null;
  recording?: boolean;
  supportCode?: string | null;
  contact?: string | null;
  duringExam?: boolean;
}

export interface SurveyAnswer {
  field: string;
  answer: string;
}

export interface SurveyAnswerInput {
  field: string;
  answer: string;
}

export interface SurveyMarker {
  surveyId: string;
  applicationId: string;
  examId: string;
  answers: Array<SurveyAnswer>;
}

export interface SurveyMarkerInput {
  surveyId: string;
  applicationId: string;
  examId: string;
  answers?: Array<SurveyAnswerInput>;
}

export interface UpdateInfo {
  currentVersion: string;
  state: "idle" | "unconfigured" | "downloading" | "ready";
  version: string | null;
  notes: string | null;
  downloadedBytes: number;
  totalBytes: number | null;
  package: string;
  canInstall: boolean;
  closesTheApp: boolean;
  asksForPermission: boolean;
  packageNote: string;
  blocked: string | null;
}

export type UploadFailure =
  | { kind: "code"; code: string; details?: unknown; }
  | { kind: "client"; reason: string; }
  | { kind: "rejected"; reason: string; }
  | { kind: "api"; error: unknown; };

export interface UploadRow {
  id: string;
  fileId: string | null;
  challengeId: string;
  groupId: string;
  stepId: string;
  consent: boolean;
  name: string;
  size: number;
  sent: number;
  state: "queued" | "starting" | "uploading" | "completing" | "done" | "failed" | "cancelled" | "paused";
  error: UploadFailure | null;
  waiting: string | null;
  resumable: boolean;
  replaceFileId: string | null;
  rulesHandle: string | null;
  rulesRetry: boolean;
}

export interface UploadTotals {
  total: number;
  uploaded: number;
  pending: boolean;
  sweeping: boolean;
}

export interface VersionInfo {
  name: string;
  version: string;
  clientId: string;
  appVersion: string;
  os: string;
  buildNote?: string;
}

export interface WebRowInput {
  action: string;
  application?: string | null;
  details?: Record<string, unknown>;
  tabId: string;
  seq: number;
  enqueuedAt: number;
  handoff?: string | null;
}

export interface Will {
  v: number;
  app: string;
  user: string | null;
  tabId: string;
  deviceId: string;
  aliveAt: number;
  seq: number;
  q: number | null;
  phase: string;
  hidden: boolean;
  cleanExit: boolean;
  launchId: string;
  windowGen: number;
  exitReason?: string;
}

export interface WillTakeover {
  prev: Will | null;
  launchId: string;
  windowGen: number;
}

export interface WillTickInput {
  applicationId: string;
  tabId: string;
  seq?: number;
  q?: number | null;
  phase: string;
  hidden?: boolean;
}

export interface WindowAnswer {
  window: boolean;
}

export interface WindowRequestInput {
  session: SessionInput;
  exam: ExamInput;
  examStart?: string | null;
  countryTz?: string | null;
  countryIso2?: string | null;
  applyTestCountry: boolean;
  serverTiming?: ServerTimingInput | null;
}
