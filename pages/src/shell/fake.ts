// The fake shell: a stand-in for the injected bridge (see host.ts) used by the page tests and
// injected into the browser tests before the page loads. It answers commands from scripted
// handlers, records every call, and delivers events on request.
//
// Recording answers and "recording:state" payloads (./recording-records), and the answers of
// every other command the core writes from a record (./command-records), are held to the
// shapes the core writes: a scripted value of another
// shape is refused when it is scripted, a scripted function's answer when it is given, and an
// emitted payload ("recording:state", "settings:changed", "ogc:progress") when it is emitted.
//
// Self-contained apart from those two and their record files: the browser tests bundle this
// file into an init script, and the builders are exported here for their stages.

import type { CommandName } from "./commands.gen";
import type { CorvantisBridge, ListenOptions, ShellEvent, Theme, Unlisten } from "./host";
import { recordingAnswerProblems, recordingEventProblems } from "./recording-records";
import { commandAnswerProblems, commandEventProblems, hostInfo, versionInfo } from "./command-records";

export {
  cameraGrant, cameraItem, environmentReport, finishRecord, pairingCode, recorderSnapshot, slotStatus, pairStatusAnswer,
  slotView, uploadTotals,
} from "./recording-records";
export {
  clockOffset, deletionLocalReport, diagnosticsReport, essayDraft, examWindowAnswer, forgetLocalReport, hostInfo, notifyMarks,
  olympiadEntry, outboxListing, pendingAnswer, permissionItem, pickedFile, removedReport, sessionStatus, settingsAnswer,
  settingsOpenAnswer, signInResult, storageReport, surveyMarkerAnswer, updateStatus, uploadRowAnswer, versionInfo,
  willTakeover,
} from "./command-records";

const answerProblems = (command: string, answer: unknown) =>
  [...recordingAnswerProblems(command, answer), ...commandAnswerProblems(command, answer)];

/** A scripted answer: a value (answered as it is) or a function of the arguments. A function
 *  that throws or rejects makes the command fail with that value, unchanged. */
export type FakeHandler = ((args: Record<string, any>, shell: FakeShell) => unknown) | unknown;

export interface FakeCall {
  command: string;
  args: Record<string, any>;
}

export interface FakeShellOptions {
  label?: string;
  theme?: Theme | null;
  handlers?: Partial<Record<CommandName, FakeHandler>>;
  platform?: string;
}

interface Listener {
  event: string;
  handler: (e: ShellEvent) => void;
  target?: string;
}

/** Marks a scripted failure: `fail(x)` makes the command reject with x. */
class Failure {
  constructor(readonly value: unknown) {}
}

function unfaithful(problems: string[]): void {
  if (problems.length > 0) throw new Error(`fake shell: not what the core writes: ${problems.join("; ")}`);
}

function copy<T>(value: T): T {
  // The real bridge moves values as JSON; copying the same way keeps tests honest about it.
  // Bytes and text (bulk answers) travel as they are.
  if (value === undefined) return null as T;
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value) || typeof value === "string") return value;
  return JSON.parse(JSON.stringify(value));
}

export class FakeShell implements CorvantisBridge {
  label: string;
  calls: FakeCall[] = [];
  /** Lines written through report_error, in order. */
  reports: { scope: string; message: string }[] = [];
  titles: string[] = [];
  private handlers = new Map<string, FakeHandler>();
  private listeners: Listener[] = [];
  private themeNow: Theme | null;
  private themeCbs = new Set<(t: Theme) => void>();
  private focusCbs = new Set<(f: boolean) => void>();
  /** Commands whose answers are held until release(command) is called. */
  private held = new Map<string, (() => void)[]>();

  constructor(options: FakeShellOptions = {}) {
    this.label = options.label ?? "main";
    this.themeNow = options.theme === undefined ? "light" : options.theme;
    const platform = options.platform ?? "linux";
    this.handle("host", hostInfo(platform));
    this.handle("app_version", versionInfo());
    this.handle("report_error", (args: Record<string, any>) => {
      this.reports.push({ scope: String(args.scope), message: String(args.message) });
      return null;
    });
    for (const [command, handler] of Object.entries(options.handlers ?? {})) {
      this.handle(command as CommandName, handler);
    }
  }

  /** Scripts the answer of a command (replacing an earlier script). */
  handle(command: CommandName, handler: FakeHandler): this {
    if (typeof handler !== "function") unfaithful(answerProblems(command, copy(handler)));
    this.handlers.set(command, handler);
    return this;
  }

  /** Scripts a failure: the command rejects with `value` as it is. */
  fail(command: CommandName, value: unknown): this {
    this.handlers.set(command, new Failure(value));
    return this;
  }

  /** Holds the answers of a command until release(); lets a test look at a call in flight. */
  hold(command: CommandName): this {
    if (!this.held.has(command)) this.held.set(command, []);
    return this;
  }

  /** Lets held calls of a command go on (all of them) and stops holding it. */
  release(command: CommandName): void {
    const waiting = this.held.get(command) ?? [];
    this.held.delete(command);
    for (const go of waiting) go();
  }

  callsOf(command: CommandName): FakeCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const record: FakeCall = { command, args: copy(args ?? {}) as Record<string, any> };
    this.calls.push(record);
    const run = async (): Promise<unknown> => {
      const waiting = this.held.get(command);
      if (waiting) await new Promise<void>((go) => waiting.push(go));
      if (!this.handlers.has(command)) throw `Command ${command} not found`;
      const handler = this.handlers.get(command);
      if (handler instanceof Failure) throw copy(handler.value);
      let answer: unknown;
      try {
        answer = typeof handler === "function" ? await handler(record.args, this) : handler;
      } catch (failure) {
        throw failure instanceof Error ? failure.message : copy(failure);
      }
      const problems = answerProblems(command, copy(answer));
      if (problems.length > 0) {
        // The test itself is wrong: fail it from outside the page's own failure handling.
        queueMicrotask(() => unfaithful(problems));
        throw `fake shell: ${problems.join("; ")}`;
      }
      return copy(answer);
    };
    return run();
  }

  listen(
    event: string,
    handler: (e: ShellEvent) => void,
    options?: ListenOptions,
  ): Promise<Unlisten> {
    const entry: Listener = { event, handler, target: options?.target };
    this.listeners.push(entry);
    return Promise.resolve(() => {
      this.listeners = this.listeners.filter((l) => l !== entry);
    });
  }

  /**
   * Delivers an event as the core would: `target` undefined means every window; a label means
   * that window only (nothing arrives when it is not this page's label). Answers how many
   * handlers heard it.
   */
  emit(event: string, payload: unknown = null, target?: string): number {
    unfaithful([...recordingEventProblems(event, copy(payload)), ...commandEventProblems(event, copy(payload))]);
    if (target !== undefined && target !== this.label) return 0;
    let heard = 0;
    for (const l of [...this.listeners]) {
      if (l.event !== event) continue;
      if (l.target !== undefined && target !== undefined && l.target !== target) continue;
      heard++;
      try {
        l.handler({ event, payload: copy(payload) });
      } catch (e) {
        console.error("[fake-shell] handler threw", e);
      }
    }
    return heard;
  }

  listenerCount(event: string): number {
    return this.listeners.filter((l) => l.event === event).length;
  }

  theme(): Theme | null {
    return this.themeNow;
  }

  setTheme(theme: Theme): void {
    this.themeNow = theme;
    for (const cb of [...this.themeCbs]) cb(theme);
  }

  onThemeChanged(cb: (theme: Theme) => void): Unlisten {
    this.themeCbs.add(cb);
    return () => this.themeCbs.delete(cb);
  }

  setFocus(focused: boolean): void {
    for (const cb of [...this.focusCbs]) cb(focused);
  }

  onFocusChanged(cb: (focused: boolean) => void): Unlisten {
    this.focusCbs.add(cb);
    return () => this.focusCbs.delete(cb);
  }

  setTitle(title: string): Promise<void> {
    this.titles.push(title);
    return Promise.resolve();
  }

  /** Puts this fake in place of the injected bridge. */
  install(win: Window = window): this {
    (win as any).__corvantis = this;
    return this;
  }
}

export function installFakeShell(options: FakeShellOptions = {}): FakeShell {
  return new FakeShell(options).install();
}

export function removeFakeShell(win: Window = window): void {
  delete (win as any).__corvantis;
}
