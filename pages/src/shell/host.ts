/**
 * The shell's page-side interface: the one contract between the pages and the desktop core.
 *
 * INSIDE THE CLIENT the core injects a user script, before any script of the page runs, into
 * every page of the application's own origin in a window whose creator let it talk to the core
 * (the window's description says so; the pages keep no list of such windows). A page knows it
 * may by finding the script's global; a window without it (the Grand Final payment, the provider
 * strip) has none. That script defines exactly one global, a plain object, non-writable and
 * non-configurable:
 *
 *   window.__corvantis: CorvantisBridge
 *
 *   interface CorvantisBridge {
 *     // The label of the window this page is shown in: "main", "exam", "settings", "checkout",
 *     // "checkout-gf", "tool" or "viewer". Fixed for the life of the page.
 *     readonly label: string;
 *
 *     // Calls one command of the command table. `args` is always a JSON object with camelCase keys
 *     // ({} when the command takes none); the script sends it as the request body of
 *     // POST ipc://localhost/<command>.
 *     // Resolves with the command's answer: the JSON value decoded (null for a command that
 *     // answers nothing), an ArrayBuffer when the core answered raw bytes (viewer_doc,
 *     // gf_contract_pdf), or a string when it answered text (exam_image,
 *     // instruction_image, rich_image, gf_image, recording_thumbnail), which reaches the page
 *     // without a JSON parse.
 *     // Rejects with the failure value exactly as the core encoded it, decoded from JSON and
 *     // otherwise unchanged: either a string (a sentence or a short technical text, including
 *     // the bridge's own "Command <name> not found" and argument failures) or an ApiError object
 *     // ({kind, message, retryable, status?, code?, details?, retryAfterMs?, contentType?,
 *     // serverMessage?}). When the request itself fails (no answer at all) it rejects with a
 *     // string that describes that failure. It never rejects with an Error object for a failure
 *     // the core answered.
 *     invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
 *
 *     // Subscribes to a named core event. The handler is called once per delivery with
 *     // {event: <the event name>, payload: <the JSON payload, null when the core sent none>}.
 *     // Without options.target the handler hears every delivery of that event to this page.
 *     // With options.target = a window label it hears only deliveries the core addressed to that
 *     // label or to every window (an event the core sent to "main" only is not heard by a
 *     // handler that asked for target "exam").
 *     // Resolves to an unlisten function; calling it removes that one handler and calling it
 *     // again does nothing. Handlers of one event run in the order they were registered; a
 *     // handler that throws does not stop the others.
 *     listen(
 *       event: string,
 *       handler: (e: { event: string; payload: unknown }) => void,
 *       options?: { target?: string },
 *     ): Promise<() => void>;
 *
 *     // The current window's theme as the window system reports it now: "light" or "dark", or
 *     // null when it is not known. Synchronous.
 *     theme(): "light" | "dark" | null;
 *
 *     // Calls cb("light" | "dark") whenever the current window's theme changes. Returns a
 *     // function that ends the subscription.
 *     onThemeChanged(cb: (theme: "light" | "dark") => void): () => void;
 *
 *     // Calls cb(true) when the current window gains the focus and cb(false) when it loses it.
 *     // Returns a function that ends the subscription.
 *     onFocusChanged(cb: (focused: boolean) => void): () => void;
 *
 *     // Sets the current window's title. Resolves when done; rejects with a string on failure.
 *     setTitle(title: string): Promise<void>;
 *   }
 *
 * How the injected script receives the core's events internally (the dispatcher the core
 * evaluates in each target window) is the script's own business; pages use only the members
 * above.
 *
 * IN A PLAIN BROWSER (a development server, a test page) the global is absent. The pages then
 * behave as the main window on the "macos" look: every command fails with "no bridge", a
 * subscription resolves to a function that does nothing (nothing will ever arrive), there is no
 * theme and setting the title changes only the document's title.
 *
 * Screens never touch window.__corvantis or fetch: they go through call/api/listen
 * (src/client), which go through getHost() below. The host's commands are typed by
 * ./commands.gen.ts, which the command table writes (scripts/command-types): a name the table
 * lacks, an argument it does not take or an answer read in another shape fails the type check. Tests install the fake of ./fake.ts as
 * window.__corvantis, so the very same path is exercised.
 */

import { nativeHost } from "./native";
import type { ShellHost } from "./types";

export type { CorvantisBridge, ListenOptions, ShellEvent, ShellHost, Theme, Unlisten } from "./types";

export const NO_BRIDGE = "no bridge";

const browserHost: ShellHost = {
  inShell: false,
  label: null,
  invoke: () => Promise.reject(NO_BRIDGE),
  listen: () => Promise.resolve(() => {}),
  theme: () => null,
  onThemeChanged: () => () => {},
  onFocusChanged: () => () => {},
  setTitle: (title: string) => {
    document.title = title;
    return Promise.resolve();
  },
};

/** The host of this page: the wrapped bridge when the shell injected one, else the stand-in. */
export function getHost(): ShellHost {
  const bridge = typeof window === "undefined" ? undefined : window.__corvantis;
  return bridge ? nativeHost(bridge) : browserHost;
}

/** The window label, null when absent or unreadable. */
export function windowLabel(): string | null {
  try {
    const label = getHost().label;
    return typeof label === "string" ? label : null;
  } catch {
    return null;
  }
}

/** A page counts as the main window when its label is absent, unreadable or "main". */
export function isMainWindow(): boolean {
  const label = windowLabel();
  return label === null || label === "main";
}

export function inShell(): boolean {
  return getHost().inShell;
}
