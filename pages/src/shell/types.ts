// The types of the shell's page-side interface, apart from host.ts so that the bridge's wrapper
// (native.ts) names them without importing the host that uses the wrapper. host.ts's header
// tells what each member does.

import type { CommandAnswers, CommandArgs, CommandName } from "./commands.gen";

export type Theme = "light" | "dark";

export interface ShellEvent<P = unknown> {
  event: string;
  payload: P;
}

export interface ListenOptions {
  target?: string;
}

export type Unlisten = () => void;

/** The injected global's shape (see host.ts's header). */
export interface CorvantisBridge {
  readonly label: string;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(
    event: string,
    handler: (e: ShellEvent) => void,
    options?: ListenOptions,
  ): Promise<Unlisten>;
  theme(): Theme | null;
  onThemeChanged(cb: (theme: Theme) => void): Unlisten;
  onFocusChanged(cb: (focused: boolean) => void): Unlisten;
  setTitle(title: string): Promise<void>;
}

/** What the page's client layer sees: the bridge, or its browser stand-in. Its commands are
 *  the command table's (./commands.gen.ts), each with its arguments and answer. */
export interface ShellHost extends Omit<CorvantisBridge, "label" | "invoke"> {
  invoke<K extends CommandName>(command: K, args: CommandArgs[K]): Promise<CommandAnswers[K]>;
  /** True when the page runs inside the desktop client. */
  readonly inShell: boolean;
  /** The window label, or null outside the shell. */
  readonly label: string | null;
}

declare global {
  interface Window {
    __corvantis?: CorvantisBridge;
  }
}
