// A small scripted portal behind the fake shell's `api` command: answers by method and path,
// records every request.
import type { FakeShell } from "../../src/shell/fake";

export type PortalHandler = (req: { method: string; path: string; query: any; body: any }) => unknown;

export class Portal {
  routes = new Map<string, PortalHandler | unknown>();
  requests: { method: string; path: string; query: any; body: any }[] = [];

  constructor(shell: FakeShell) {
    shell.handle("api", (args: Record<string, any>) => {
      const req = { method: args.method, path: args.path, query: args.query, body: args.body };
      this.requests.push(req);
      const key = `${req.method} ${req.path}`;
      if (!this.routes.has(key)) throw { kind: "server", message: `no route ${key}`, retryable: false, status: 404 };
      const h = this.routes.get(key);
      return typeof h === "function" ? (h as PortalHandler)(req) : h;
    });
  }

  on(method: string, path: string, handler: PortalHandler | unknown): this {
    this.routes.set(`${method} ${path}`, handler);
    return this;
  }

  sent(method: string, path: string) {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }
}

/** Lets every settled promise chain run on (works with faked timers too). */
export const flush = async (n = 60) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

export const refusal = (serverMessage: string, more: Record<string, unknown> = {}) => ({
  kind: "server", message: "The server refused this.", retryable: false, status: 400, serverMessage, ...more,
});
