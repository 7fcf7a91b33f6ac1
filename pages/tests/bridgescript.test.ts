// The page-side interface the core injects (src/platform/linux/bridge_script.js), run as the
// program runs it: which transport a call takes, and that both give the page the same answer.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it, vi } from "vitest";

const source = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), "../../src/platform/linux/bridge_script.js"),
  "utf8",
)
  .replace("__CORVANTIS_LABEL__", '"main"')
  .replace("__CORVANTIS_DISPATCHER__", '"__dispatch"')
  .replace("__CORVANTIS_THEME__", "null")
  .replace("__CORVANTIS_HANDLER__", '"corvantis"');

interface Bridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  setTitle(title: string): Promise<void>;
}

// What the core answers, as the bridge encodes it for either transport.
type CoreAnswer = { status: number; type: string; body: string | Uint8Array };

function asFetch(a: CoreAnswer) {
  const bytes = typeof a.body === "string" ? new TextEncoder().encode(a.body) : a.body;
  return {
    ok: a.status >= 200 && a.status < 300,
    status: a.status,
    headers: { get: (name: string) => (name.toLowerCase() === "content-type" ? a.type : null) },
    text: async () => new TextDecoder().decode(bytes),
    arrayBuffer: async () => bytes.slice().buffer,
  };
}

// The reply value the core returns over the message handler for the same answer.
function asMessage(a: CoreAnswer): unknown {
  const text = typeof a.body === "string" ? a.body : new TextDecoder().decode(a.body);
  if (a.status !== 200) return ["fail", text];
  if (a.type.startsWith("application/octet-stream"))
    return ["bytes", String.fromCharCode(...(a.body as Uint8Array))];
  if (a.type.startsWith("text/plain")) return ["text", text];
  return text;
}

function load(win: Record<string, unknown>, fetch: unknown): Bridge {
  new Function("window", "fetch", source)(win, fetch);
  return win.__corvantis as Bridge;
}

function withHandler(answer: (msg: unknown) => Promise<unknown>) {
  const postMessage = vi.fn(answer);
  const fetch = vi.fn();
  const bridge = load({ webkit: { messageHandlers: { corvantis: { postMessage } } } }, fetch);
  return { bridge, postMessage, fetch };
}

function withoutHandler(win: Record<string, unknown>, answer: CoreAnswer) {
  const fetch = vi.fn(async () => asFetch(answer));
  return { bridge: load(win, fetch), fetch };
}

const jsonNull: CoreAnswer = { status: 200, type: "application/json", body: "null" };

describe("the transport a call takes", () => {
  it.each([
    ["a small command", "host"],
    ["a task", "api"],
    ["an unknown name", "nope"],
  ])("%s goes as a script message when the window has the handler", async (_, command) => {
    const { bridge, postMessage, fetch } = withHandler(async () => "null");
    await bridge.invoke(command, { a: 1 });
    expect(postMessage).toHaveBeenCalledWith([command, '{"a":1}']);
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each(["viewer_doc", "gf_contract_pdf", "exam_draft_get", "exam_image", "recording_thumbnail"])(
    "the bulk command %s keeps the command scheme",
    async (command) => {
      const postMessage = vi.fn();
      const fetch = vi.fn(async () => asFetch(jsonNull));
      const bridge = load({ webkit: { messageHandlers: { corvantis: { postMessage } } } }, fetch);
      await bridge.invoke(command, {});
      expect(fetch).toHaveBeenCalledWith("ipc://localhost/" + command, { method: "POST", body: "{}" });
      expect(postMessage).not.toHaveBeenCalled();
    },
  );

  it.each([
    ["no webkit object (a browser)", {}],
    ["no handlers", { webkit: {} }],
    ["another handler only", { webkit: { messageHandlers: { other: { postMessage: () => null } } } }],
    ["a handler without postMessage", { webkit: { messageHandlers: { corvantis: {} } } }],
  ])("with %s every call goes over the command scheme", async (_, win) => {
    const { bridge, fetch } = withoutHandler(win as Record<string, unknown>, jsonNull);
    await bridge.invoke("a/b", undefined);
    expect(fetch).toHaveBeenCalledWith("ipc://localhost/a%2Fb", { method: "POST", body: "{}" });
  });

  it("the window's title goes the same way", async () => {
    const { bridge, postMessage } = withHandler(async () => "null");
    await expect(bridge.setTitle("T")).resolves.toBeUndefined();
    expect(postMessage).toHaveBeenCalledWith(["__window/set_title", '{"title":"T"}']);
  });
});

describe("both transports give the page the same answer", () => {
  const answers: [string, CoreAnswer][] = [
    ["a JSON value", { status: 200, type: "application/json", body: '{"platform":"linux"}' }],
    ["null", jsonNull],
    ["an empty answer", { status: 200, type: "application/json", body: "" }],
    ["text", { status: 200, type: "text/plain; charset=utf-8", body: 'line "one"\n\\ été' }],
    ["text that looks like JSON", { status: 200, type: "text/plain; charset=utf-8", body: "[1]" }],
    ["bytes", { status: 200, type: "application/octet-stream", body: new Uint8Array([0, 1, 2, 255]) }],
    ["a sentence", { status: 400, type: "application/json", body: '"Command nope not found"' }],
    ["an error record", { status: 400, type: "application/json", body: '{"kind":"server","message":"busy","retryable":true}' }],
    ["the refusal", { status: 403, type: "text/plain; charset=utf-8", body: "refused" }],
    ["too large", { status: 413, type: "application/json", body: "\"the call's arguments are too large\"" }],
  ];

  const settle = (p: Promise<unknown>) =>
    p.then(
      (v) => ({ ok: v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : v }),
      (e) => ({ err: e }),
    );

  it.each(answers)("%s", async (_, answer) => {
    const viaMessage = await settle(withHandler(async () => asMessage(answer)).bridge.invoke("x", {}));
    const viaFetch = await settle(withoutHandler({}, answer).bridge.invoke("x", {}));
    expect(viaMessage).toEqual(viaFetch);
  });

  it("a reply the page cannot read is a failure, not an answer", async () => {
    const { bridge } = withHandler(async () => ({ unexpected: true }));
    await expect(bridge.invoke("host", {})).rejects.toBe("the core's answer could not be read");
  });

  it("a call that reaches no core fails with the same sentence on both paths", async () => {
    const viaMessage = withHandler(async () => {
      throw new Error("gone");
    }).bridge.invoke("host", {});
    const fetch = vi.fn(async () => {
      throw new TypeError("gone");
    });
    const viaFetch = load({}, fetch).invoke("host", {});
    await expect(viaMessage).rejects.toBe("the call could not reach the core: gone");
    await expect(viaFetch).rejects.toBe("the call could not reach the core: gone");
  });
});
