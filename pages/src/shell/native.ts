// Wraps the bridge object the core injects (see host.ts) into the page's ShellHost. The wrapper
// keeps the bridge's answers and failures as they are; it only guards against a bridge that
// throws synchronously, so every failure reaches the caller as a rejected promise.

import type { CommandAnswers, CommandArgs, CommandName } from "./commands.gen";
import type { CorvantisBridge, ShellHost, Theme, Unlisten } from "./types";

const wrapped = new WeakMap<CorvantisBridge, ShellHost>();

function settle<T>(run: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(run());
  } catch (failure) {
    return Promise.reject(failure);
  }
}

export function nativeHost(bridge: CorvantisBridge): ShellHost {
  const known = wrapped.get(bridge);
  if (known) return known;
  const host: ShellHost = {
    inShell: true,
    get label() {
      return bridge.label;
    },
    invoke: <K extends CommandName>(command: K, args: CommandArgs[K]) =>
      settle(() => bridge.invoke(command, args ?? {}) as Promise<CommandAnswers[K]>),
    listen: (event, handler, options) =>
      settle<Unlisten>(() => bridge.listen(event, handler, options)),
    theme: (): Theme | null => {
      const t = bridge.theme();
      return t === "light" || t === "dark" ? t : null;
    },
    onThemeChanged: (cb) => bridge.onThemeChanged(cb),
    onFocusChanged: (cb) => bridge.onFocusChanged(cb),
    setTitle: (title) => settle(() => bridge.setTitle(title)),
  };
  wrapped.set(bridge, host);
  return host;
}
