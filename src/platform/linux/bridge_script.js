// The page-side interface of the program's own windows, injected at the start of every page
// of the program's origin in a window that talks to the core. The core replaces the
// __CORVANTIS_…__ names with JSON literals, so no page value can break out of them.
(() => {
  "use strict";
  const label = __CORVANTIS_LABEL__;
  const dispatcherName = __CORVANTIS_DISPATCHER__;
  let theme = __CORVANTIS_THEME__;
  const listeners = new Map();
  const themeCallbacks = new Set();
  const focusCallbacks = new Set();

  // The message channel with a reply is the cheapest round trip of the web view; only the
  // program's own windows have it. It is taken before any script of the page runs.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers[__CORVANTIS_HANDLER__] : undefined;
  const post = channel && typeof channel.postMessage === "function" ? channel.postMessage.bind(channel) : null;
  // Commands whose answers travel raw (bytes, or text read without a JSON parse), or may be
  // megabytes (an essay's draft), keep the command scheme: its answer reaches the page without a
  // copy into a script value.
  const bulk = new Set([
    "viewer_doc", "gf_contract_pdf", "exam_draft_get", "exam_image", "instruction_image",
    "rich_image", "gf_image", "recording_thumbnail",
  ]);

  function unreachable(e) {
    return "the call could not reach the core: " + String((e && e.message) || e);
  }

  function failureOf(text) {
    try { return JSON.parse(text); } catch (_) { return text; }
  }

  async function viaFetch(path, body) {
    let response;
    try {
      response = await fetch("ipc://localhost/" + path, { method: "POST", body });
    } catch (e) {
      throw unreachable(e);
    }
    const type = response.headers.get("content-type") || "";
    if (response.ok) {
      if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
      if (type.startsWith("text/plain")) return await response.text();
      const text = await response.text();
      return text === "" ? null : JSON.parse(text);
    }
    throw failureOf(await response.text());
  }

  // The core answers a JSON text as a string, and text, raw bytes or a failure as
  // ["text", text], ["bytes", one character per byte] or ["fail", the failure's JSON text].
  async function viaMessage(command, body) {
    let answer;
    try {
      answer = await post([command, body]);
    } catch (e) {
      throw unreachable(e);
    }
    if (typeof answer === "string") return answer === "" ? null : JSON.parse(answer);
    if (Array.isArray(answer) && answer.length === 2 && typeof answer[1] === "string") {
      if (answer[0] === "text") return answer[1];
      if (answer[0] === "bytes") {
        const chars = answer[1];
        const bytes = new Uint8Array(chars.length);
        for (let i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
        return bytes.buffer;
      }
      if (answer[0] === "fail") throw failureOf(answer[1]);
    }
    throw "the core's answer could not be read";
  }

  function send(command, args) {
    const body = JSON.stringify(args === undefined ? {} : args);
    if (post && !bulk.has(command)) return viaMessage(command, body);
    return viaFetch(encodeURIComponent(command), body);
  }

  function invoke(command, args) {
    return send(String(command), args);
  }

  function listen(event, handler, options) {
    const target = options && typeof options.target === "string" ? options.target : null;
    const entry = { handler, target };
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(entry);
    let done = false;
    return Promise.resolve(() => {
      if (done) return;
      done = true;
      const list = listeners.get(name);
      const i = list ? list.indexOf(entry) : -1;
      if (i >= 0) list.splice(i, 1);
    });
  }

  function subscribe(set, cb) {
    set.add(cb);
    return () => { set.delete(cb); };
  }

  function deliver(kind, a, b, c) {
    if (kind === "event") {
      const list = (listeners.get(a) || []).slice();
      for (const { handler, target } of list) {
        if (target !== null && c !== "" && c !== target) continue;
        try { handler({ event: a, payload: b === undefined ? null : b }); }
        catch (e) { setTimeout(() => { throw e; }); }
      }
    } else if (kind === "theme") {
      theme = a;
      for (const cb of Array.from(themeCallbacks)) { try { cb(a); } catch (_) {} }
    } else if (kind === "focus") {
      for (const cb of Array.from(focusCallbacks)) { try { cb(a); } catch (_) {} }
    }
  }

  Object.defineProperty(window, dispatcherName, { value: deliver });
  Object.defineProperty(window, "__corvantis", {
    value: Object.freeze({
      label,
      invoke,
      listen,
      theme: () => theme,
      onThemeChanged: (cb) => subscribe(themeCallbacks, cb),
      onFocusChanged: (cb) => subscribe(focusCallbacks, cb),
      setTitle: (title) => send("__window/set_title", { title: String(title) }).then(() => undefined),
    }),
  });
})();
