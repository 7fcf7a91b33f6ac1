#pragma once
// A stand-in for the window and menu services: records every call so commands, menus and
// guards can be tested without a display.
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/menu.hpp"
#include "platform/windows.hpp"

namespace fakes {

class FakeWindows : public platform::Windows {
 public:
  struct Emitted {
    std::string event;
    nlohmann::json payload;
    std::string target;
    std::string text;  // the payload as it was written
  };
  std::set<std::string, std::less<>> open;
  std::vector<std::string> calls;  // "show main", "focus main", …
  std::vector<Emitted> emitted;
  std::string emit_error;                                   // when set, emit fails with it
  std::string create_error;                                 // when set, create fails with it
  std::map<std::string, std::string, std::less<>> failing;  // "set_fullscreen" -> its error
  std::vector<platform::WindowSpec> created;
  std::map<std::string, platform::WindowEventHandler, std::less<>> handlers;
  std::map<std::string, std::vector<platform::MenuEntry>, std::less<>> menus;
  // The theme last set on each window (none: following the desktop); a label in
  // theme_errors refuses its theme with that error.
  std::map<std::string, std::optional<platform::Theme>, std::less<>> themes;
  std::map<std::string, std::string, std::less<>> theme_errors;
  // The address each window shows; a created window starts on its address or its page (on
  // the program's own origin). A label in address_errors cannot be read; navigate_error,
  // when set, refuses every navigation.
  std::map<std::string, std::string, std::less<>> addresses;
  std::map<std::string, std::string, std::less<>> address_errors;
  std::string navigate_error;
  std::map<std::string, platform::PageLoadHandler, std::less<>> page_loads;
  // The scripts run by evaluate, in order, with the label: "tool: <body>".
  std::vector<std::string> evaluated;
  std::string evaluate_error;  // when set, evaluate fails with it

  bool exists(std::string_view label) const override { return open.contains(label); }
  std::vector<std::string> labels() const override { return {open.begin(), open.end()}; }
  std::expected<void, std::string> unminimize(std::string_view l) override { return record("unminimize", l); }
  std::expected<void, std::string> show(std::string_view l) override { return record("show", l); }
  std::expected<void, std::string> focus(std::string_view l) override { return record("focus", l); }
  std::expected<void, std::string> center(std::string_view l) override { return record("center", l); }
  std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload,
                                        std::string_view target) override {
    calls.push_back("emit " + std::string(event));
    if (!emit_error.empty()) return std::unexpected(emit_error);
    emitted.push_back({std::string(event), payload, std::string(target), payload.dump()});
    return {};
  }
  std::expected<void, std::string> emit_text(std::string_view event, std::string payload_text,
                                             std::string_view target) override {
    calls.push_back("emit " + std::string(event));
    if (!emit_error.empty()) return std::unexpected(emit_error);
    emitted.push_back({std::string(event), nlohmann::json::parse(payload_text, nullptr, false), std::string(target),
                       std::move(payload_text)});
    return {};
  }
  std::expected<void, std::string> create(const platform::WindowSpec& spec) override {
    calls.push_back("create " + spec.label);
    if (!create_error.empty()) return std::unexpected(create_error);
    if (exists(spec.label)) return std::unexpected("a window labelled " + spec.label + " already exists");
    open.insert(spec.label);
    created.push_back(spec);
    addresses[spec.label] =
        spec.address.empty() ? std::string(platform::own_pages_origin()) + "/" + spec.page : spec.address;
    return {};
  }
  std::expected<void, std::string> hide(std::string_view l) override { return record("hide", l); }
  void show_ending_notice(std::string_view text) override { calls.push_back("ending notice " + std::string(text)); }
  std::expected<void, std::string> close(std::string_view l) override { return record("close", l); }
  // Destroys at once and delivers the Destroyed event, as the shell does after the window went.
  std::expected<void, std::string> destroy(std::string_view l) override {
    if (auto r = record("destroy", l); !r) return r;
    open.erase(open.find(l));
    addresses.erase(std::string(l));
    page_loads.erase(std::string(l));
    auto it = handlers.find(l);
    if (it != handlers.end()) {
      auto handler = std::move(it->second);
      handlers.erase(it);
      platform::WindowEvent e{platform::WindowEvent::Kind::Destroyed};
      handler(e);
    }
    return {};
  }
  std::expected<void, std::string> set_menu(std::string_view l, const std::vector<platform::MenuEntry>& m) override {
    if (auto r = record("set_menu", l); !r) return r;
    menus[std::string(l)] = m;
    return {};
  }
  std::expected<void, std::string> set_event_handler(std::string_view l, platform::WindowEventHandler h) override {
    if (auto r = record("set_event_handler", l); !r) return r;
    handlers[std::string(l)] = std::move(h);
    return {};
  }
  std::expected<void, std::string> set_page_load_handler(std::string_view l, platform::PageLoadHandler h) override {
    if (auto r = record("set_page_load_handler", l); !r) return r;
    page_loads[std::string(l)] = std::move(h);
    return {};
  }
  std::expected<std::string, std::string> address(std::string_view l) const override {
    if (auto it = address_errors.find(l); it != address_errors.end()) return std::unexpected(it->second);
    if (!exists(l)) return std::unexpected("no window " + std::string(l));
    auto it = addresses.find(l);
    return it == addresses.end() ? std::string() : it->second;
  }
  std::expected<void, std::string> navigate(std::string_view l, std::string_view to) override {
    if (auto r = record("navigate", l); !r) return r;
    if (!navigate_error.empty()) return std::unexpected(navigate_error);
    addresses[std::string(l)] = std::string(to);
    return {};
  }
  std::expected<void, std::string> harden(std::string_view l) override { return record("harden", l); }
  std::expected<void, std::string> set_fullscreen(std::string_view l, bool on) override {
    return change("set_fullscreen", l, on);
  }
  std::expected<void, std::string> set_always_on_top(std::string_view l, bool on) override {
    return change("set_always_on_top", l, on);
  }
  std::expected<void, std::string> set_closable(std::string_view l, bool on) override {
    return change("set_closable", l, on);
  }
  std::expected<void, std::string> set_minimizable(std::string_view l, bool on) override {
    return change("set_minimizable", l, on);
  }
  std::expected<void, std::string> set_resizable(std::string_view l, bool on) override {
    return change("set_resizable", l, on);
  }
  std::expected<void, std::string> set_theme(std::string_view l, std::optional<platform::Theme> theme) override {
    using T = platform::Theme;
    calls.push_back("set_theme " + std::string(l) + (!theme ? " none" : *theme == T::dark ? " dark" : " light"));
    if (auto it = theme_errors.find(l); it != theme_errors.end()) return std::unexpected(it->second);
    if (!exists(l)) return std::unexpected("no window " + std::string(l));
    themes[std::string(l)] = theme;
    return {};
  }
  void evaluate(std::string_view l, std::string body, platform::ScriptDone done,
                platform::ScriptWorld world = platform::ScriptWorld::page) override {
    calls.push_back(std::string(world == platform::ScriptWorld::isolated ? "evaluate-isolated " : "evaluate ") +
                    std::string(l));
    evaluated.push_back(std::string(l) + ": " + body);
    if (!evaluate_error.empty()) return done(std::unexpected(evaluate_error));
    done(nlohmann::json(nullptr));
  }

  // Delivers a page-load notification the way the shell would (both stages of a load come
  // through here one by one).
  // A failed load is the view's error page under the address.
  void load(std::string_view label, std::string address,
            platform::PageLoad::Stage stage = platform::PageLoad::Stage::Committed, bool failed = false) {
    addresses[std::string(label)] = address;
    auto it = page_loads.find(label);
    if (it == page_loads.end()) return;
    auto handler = it->second;
    handler(platform::PageLoad{stage, std::move(address), failed});
  }

  // Delivers a window event the way the shell would; answers whether a close was prevented.
  bool deliver(std::string_view label, platform::WindowEvent::Kind kind) {
    auto it = handlers.find(label);
    if (it == handlers.end()) return false;
    platform::WindowEvent e{kind};
    auto handler = it->second;
    handler(e);
    return e.prevent_close;
  }

 private:
  std::expected<void, std::string> record(const char* what, std::string_view label) {
    calls.push_back(std::string(what) + " " + std::string(label));
    if (!exists(label)) return std::unexpected("no window " + std::string(label));
    return {};
  }
  std::expected<void, std::string> change(const char* what, std::string_view label, bool on) {
    calls.push_back(std::string(what) + " " + std::string(label) + (on ? " on" : " off"));
    if (auto it = failing.find(what); it != failing.end()) return std::unexpected(it->second);
    if (!exists(label)) return std::unexpected("no window " + std::string(label));
    return {};
  }
};

// Records the program's exit requests.
class FakeLifecycle : public platform::Lifecycle {
 public:
  std::atomic<int> requests{0};
  std::atomic<int> last_code{-1};
  void request_exit(int code) override {
    last_code = code;
    ++requests;
  }
};

class FakeMenus : public platform::Menus {
 public:
  std::vector<platform::MenuEntry> installed;
  std::string install_error;
  std::set<std::string, std::less<>> failing;  // ids whose switch fails
  std::vector<std::string> switched;           // "item about off", "submenu help on"

  std::expected<void, std::string> install_app_menu(const std::vector<platform::MenuEntry>& m) override {
    if (!install_error.empty()) return std::unexpected(install_error);
    installed = m;
    return {};
  }
  std::expected<void, std::string> set_item_enabled(std::string_view id, bool on) override {
    return record("item", id, on);
  }
  std::expected<void, std::string> set_submenu_enabled(std::string_view id, bool on) override {
    return record("submenu", id, on);
  }

 private:
  std::expected<void, std::string> record(const char* kind, std::string_view id, bool on) {
    if (failing.contains(id)) return std::unexpected("cannot switch " + std::string(id));
    switched.push_back(std::string(kind) + " " + std::string(id) + (on ? " on" : " off"));
    return {};
  }
};

}  // namespace fakes
