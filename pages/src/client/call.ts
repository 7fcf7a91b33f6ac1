// The command client: the only way a page invokes a command, reaches a service or hears an
// event, and the page log.

import { getHost, type ListenOptions, type ShellEvent, type Unlisten } from "../shell/host";
import type { CommandAnswers, CommandArgs, CommandName } from "../shell/commands.gen";
import { failureMessage, failureText, isApiError, type ApiError } from "./failure";

/** Writes a failure to the console and, through report_error, to the program log. Never fails. */
export function reportError(scope: string, failure: unknown): Promise<void> {
  const text = failureText(failure);
  try {
    console.error(`[${scope}] ${text}`);
  } catch {
    /* a console that throws changes nothing */
  }
  let sent: Promise<unknown>;
  try {
    sent = getHost().invoke("report_error", { scope, message: text });
  } catch {
    return Promise.resolve();
  }
  return sent.then(
    () => undefined,
    () => undefined,
  );
}

export type { CommandAnswers, CommandArgs, CommandName };

/** A command's arguments: left out when it takes none or may be sent none. */
export type ArgsOf<K extends CommandName> =
  Record<string, never> extends CommandArgs[K] ? [args?: CommandArgs[K]] : [args: CommandArgs[K]];

/**
 * Invokes one command of the command table with its arguments; answers what that command
 * answers. A failure record from the core is thrown on unchanged; any other failure is logged
 * under "invoke.<command>" and thrown as a "client" record.
 */
export async function call<K extends CommandName>(command: K, ...given: ArgsOf<K>): Promise<CommandAnswers[K]> {
  const args = (given[0] ?? {}) as CommandArgs[K];
  try {
    return await getHost().invoke(command, args);
  } catch (failure) {
    if (isApiError(failure)) throw failure;
    void reportError(`invoke.${command}`, failure);
    const record: ApiError = { kind: "client", message: failureMessage(failure), retryable: false };
    throw record;
  }
}

export type Target = "svo" | "tenant" | "gf";
export type Method = "GET" | "POST" | "PUT" | "DELETE";

export interface ApiOptions {
  query?: Record<string, string> | null;
  body?: unknown;
  patient?: boolean;
}

/** One request to the organiser's services through the core. */
export function api<T = unknown>(
  target: Target,
  method: Method,
  path: string,
  options: ApiOptions = {},
): Promise<T> {
  return call("api", {
    target,
    method,
    path,
    query: options.query ?? null,
    body: options.body ?? null,
    patient: options.patient ?? false,
  }) as Promise<T>;
}

/** Subscribes to a core event; resolves to the function that unsubscribes. */
export function listen<P = unknown>(
  event: string,
  handler: (e: ShellEvent<P>) => void,
  options?: ListenOptions,
): Promise<Unlisten> {
  try {
    return getHost().listen(event, handler as (e: ShellEvent) => void, options);
  } catch (failure) {
    return Promise.reject(failure);
  }
}

let captureInstalled = false;

/** Reports every uncaught page error and unhandled rejection. Installed once per page. */
export function installErrorCapture(target: Window = window): void {
  if (captureInstalled) return;
  captureInstalled = true;
  target.addEventListener("error", (e: ErrorEvent) => {
    void reportError("window.error", e.error ?? e.message);
  });
  target.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => {
    void reportError("unhandled-rejection", e.reason);
  });
}
