#include "platform/linux/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace platform {

namespace {
// Placeholders are replaced with JSON literals, so no page value can break out of them.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const label = @LABEL@;
  const dispatcherName = @DISPATCHER@;
  let theme = @THEME@;
  const listeners = new Map();
  const themeCallbacks = new Set();
  const focusCallbacks = new Set();

  async function send(path, args) {
    let response;
    try {
      response = await fetch("ipc://localhost/" + path, {
        method: "POST",
        body: JSON.stringify(args === undefined ? {} : args),
      });
    } catch (e) {
      throw "the call could not reach the core: " + String((e && e.message) || e);
    }
    const type = response.headers.get("content-type") || "";
    if (response.ok) {
      if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
      if (type.startsWith("text/plain")) return await response.text();
      const text = await response.text();
      return text === "" ? null : JSON.parse(text);
    }
    const text = await response.text();
    let failure;
    try { failure = JSON.parse(text); } catch (_) { failure = text; }
    throw failure;
  }

  function invoke(command, args) {
    return send(encodeURIComponent(String(command)), args);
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
)JS";

void replace(std::string& s, std::string_view what, const std::string& with) {
  if (auto at = s.find(what); at != std::string::npos) s.replace(at, what.size(), with);
}
}  // namespace

std::string bridge_script(std::string_view label, std::string_view dispatcher,
                          std::string_view theme) {
  std::string s(kScript);
  replace(s, "@LABEL@", nlohmann::json(label).dump());
  replace(s, "@DISPATCHER@", nlohmann::json(dispatcher).dump());
  replace(s, "@THEME@", theme.empty() ? std::string("null") : nlohmann::json(theme).dump());
  return s;
}

}  // namespace platform
