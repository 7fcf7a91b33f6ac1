// An upload row as the core reports it, and the file a student picked before it is sent.

export type UploadState = "queued" | "starting" | "uploading" | "completing" | "paused" | "done" | "failed" | "cancelled";

export type UploadFailure =
  | { kind: "code"; code: string; details?: unknown }
  | { kind: "client"; reason: string }
  | { kind: "rejected"; reason: string }
  | { kind: "api"; error: unknown }
  | { kind: string; [key: string]: unknown };

export interface UploadRow {
  id: string;
  fileId: string | null;
  challengeId: string;
  groupId: string;
  stepId: string | null;
  consent: boolean;
  name: string;
  size: number;
  sent: number;
  waiting?: "offline" | "retrying" | null;
  resumable: boolean;
  replaceFileId: string | null;
  rulesHandle?: string | null;
  rulesRetry?: boolean;
  error?: UploadFailure | null;
  state: UploadState;
}

export interface PickedFile {
  /** None when the file is not of a kind the step takes. */
  handle: string | null;
  name: string;
  size: number;
  extension: string;
}

const TERMINAL: readonly UploadState[] = ["done", "failed", "cancelled"];
export const isTerminal = (row: Pick<UploadRow, "state">) => TERMINAL.includes(row.state);
