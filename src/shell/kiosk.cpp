#include "shell/kiosk.hpp"

#include "core/registry.hpp"
#include "shell/app_menu.hpp"
#include "shell/exam_window.hpp"
#include "shell/main_thread.hpp"

namespace shell {

namespace {

using Change = std::expected<void, std::string> (platform::Windows::*)(std::string_view, bool);

struct Step {
  const char* name;  // as the failure text names it
  Change change;
  bool on;
};

std::expected<void, std::string> run_steps(platform::Windows& windows, std::string_view label, const Step (&steps)[5]) {
  for (const auto& step : steps)
    if (auto r = (windows.*step.change)(label, step.on); !r)
      return std::unexpected(std::string(step.name) + ": " + r.error());
  return {};
}

}  // namespace

std::shared_ptr<KioskGuard> kiosk_state() {
  if (auto guard = core::find_object<KioskGuard>()) return guard;
  core::register_object(std::make_shared<KioskGuard>());
  return core::find_object<KioskGuard>();  // the first registration wins a race
}

bool take_kiosk_flag() {
  auto guard = core::find_object<KioskGuard>();
  return !guard || guard->on.exchange(false);
}

std::expected<void, std::string> kiosk_apply(platform::Windows& windows, std::string_view label) {
  using W = platform::Windows;
  static const Step steps[5] = {
      {"simple fullscreen", &W::set_fullscreen, true}, {"always on top", &W::set_always_on_top, true},
      {"closable", &W::set_closable, false},           {"minimizable", &W::set_minimizable, false},
      {"resizable", &W::set_resizable, false},
  };
  // A failed change leaves the earlier ones, the menu and the guard as they are.
  if (auto r = run_steps(windows, label, steps); !r) return r;
  set_menu_enabled(false);
  close_settings_window_for_exam(windows);
  kiosk_state()->on.store(true);
  return {};
}

std::expected<void, std::string> kiosk_release(platform::Windows& windows, std::string_view label) {
  using W = platform::Windows;
  static const Step steps[5] = {
      {"always on top", &W::set_always_on_top, false},
      {"simple fullscreen", &W::set_fullscreen, false},
      {"closable", &W::set_closable, true},
      {"minimizable", &W::set_minimizable, true},
      {"resizable", &W::set_resizable, true},
  };
  // The menu and the guard come back first, so a failing window change cannot leave
  // Settings and About disabled.
  set_menu_enabled(true);
  kiosk_state()->on.store(false);
  return run_steps(windows, label, steps);
}

boost::asio::awaitable<std::expected<void, std::string>> kiosk_enter(platform::Windows& windows, std::string window) {
  if (window != kExamLabel) co_return std::unexpected(std::string(kKioskEnterRefused));
  auto apply = [&windows] { return kiosk_apply(windows, kExamLabel); };
  co_return co_await on_main(std::move(apply));
}

boost::asio::awaitable<std::expected<void, std::string>> kiosk_exit(platform::Windows& windows, std::string window) {
  if (window != kExamLabel) co_return std::unexpected(std::string(kKioskExitRefused));
  auto release = [&windows] { return kiosk_release(windows, kExamLabel); };
  co_return co_await on_main(std::move(release));
}

}  // namespace shell
