#pragma once
// A stand-in for the window and menu services: records every call so commands, menus and
// guards can be tested without a display.
#include <set>
#include <string>
#include <vector>

#include "platform/menu.hpp"
#include "platform/windows.hpp"

namespace fakes {

class FakeWindows : public platform::Windows {
 public:
  struct Emitted {
    std::string event;
    nlohmann::json payload;
    std::string target;
  };
  std::set<std::string, std::less<>> open;
  std::vector<std::string> calls;  // "show main", "focus main", …
  std::vector<Emitted> emitted;
  std::string emit_error;  // when set, emit fails with it

  bool exists(std::string_view label) const override { return open.contains(label); }
  std::expected<void, std::string> unminimize(std::string_view l) override { return record("unminimize", l); }
  std::expected<void, std::string> show(std::string_view l) override { return record("show", l); }
  std::expected<void, std::string> focus(std::string_view l) override { return record("focus", l); }
  std::expected<void, std::string> center(std::string_view l) override { return record("center", l); }
  std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload,
                                        std::string_view target) override {
    calls.push_back("emit " + std::string(event));
    if (!emit_error.empty()) return std::unexpected(emit_error);
    emitted.push_back({std::string(event), payload, std::string(target)});
    return {};
  }

 private:
  std::expected<void, std::string> record(const char* what, std::string_view label) {
    calls.push_back(std::string(what) + " " + std::string(label));
    if (!exists(label)) return std::unexpected("no window " + std::string(label));
    return {};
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
