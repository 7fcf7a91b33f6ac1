// The failure records the pages handle: the core's ApiError, plus the kind "client" that the
// command client makes for every other failure.

export type ApiErrorKind =
  | "offline"
  | "unreachable"
  | "interrupted"
  | "timeout"
  | "untrusted"
  | "server"
  | "not-json"
  | "too-large"
  | "no-session"
  | "no-olympiad"
  | "storage"
  | "client";

export interface ApiError {
  kind: ApiErrorKind | string;
  message: string;
  retryable: boolean;
  status?: number;
  code?: string;
  details?: unknown;
  retryAfterMs?: number;
  contentType?: string;
  serverMessage?: string;
}

/** Any object that carries both `kind` and `retryable` is a failure record. */
export function isApiError(value: unknown): value is ApiError {
  return typeof value === "object" && value !== null && "kind" in value && "retryable" in value;
}

/** The kinds of a service that could not be talked to: no network ("offline"), the server not
 *  reached, the connection cut after the request went out, no answer in time, or a connection
 *  whose certificate was refused (a network that wants its own sign-in first, say). */
const NETWORK_KINDS: ReadonlySet<string> = new Set(["offline", "unreachable", "interrupted", "timeout", "untrusted"]);

/** Whether the failure is one of not getting through to the service at all (worth another
 *  try later), whichever way it happened. */
export function isNetworkFailure(failure: unknown): boolean {
  return isApiError(failure) && NETWORK_KINDS.has(String(failure.kind));
}

/** The failure as one line of text for a "client" record's message. */
export function failureMessage(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  try {
    const json = JSON.stringify(failure);
    if (json !== undefined) return json;
  } catch {
    /* fall through */
  }
  return String(failure);
}

/** The failure as log text: an error with its name, message and stack; a string as it is;
 *  anything else as JSON, else its message, else its string form. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) {
    const head = `${failure.name}: ${failure.message}`;
    return failure.stack ? `${head}\n${failure.stack}` : head;
  }
  if (typeof failure === "string") return failure;
  try {
    const json = JSON.stringify(failure);
    if (json !== undefined) return json;
  } catch {
    const message = (failure as { message?: unknown } | null)?.message;
    if (typeof message === "string") return message;
  }
  return String(failure);
}
