#pragma once
// Kiosk mode of the exam window: full screen, always in front, and not closable,
// minimisable or resizable through the window frame; the Help menu with About and Settings
// is disabled meanwhile. Only the exam window may enter or leave it.
#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/windows.hpp"

namespace shell {

inline constexpr std::string_view kKioskEnterRefused = "only the exam window may enter the kiosk";
inline constexpr std::string_view kKioskExitRefused = "only the exam window may leave the kiosk";

// Registered on first use of a kiosk command; true while kiosk mode is on.
struct KioskGuard {
  std::atomic<bool> on{false};
};

// The registered guard, registering a cleared one first when there is none.
std::shared_ptr<KioskGuard> kiosk_state();

// Whether the menu entries must be re-enabled as kiosk mode ends without kiosk_exit (the
// exam window destroyed, the program's exit): true when no guard was ever registered or
// its flag was set; the flag is cleared in the same step.
bool take_kiosk_flag();

// The window changes on the main thread, in order; the first failure stops them.
std::expected<void, std::string> kiosk_apply(platform::Windows& windows, std::string_view label);
std::expected<void, std::string> kiosk_release(platform::Windows& windows, std::string_view label);

// The commands: `window` is the calling window's label.
boost::asio::awaitable<std::expected<void, std::string>> kiosk_enter(platform::Windows& windows, std::string window);
boost::asio::awaitable<std::expected<void, std::string>> kiosk_exit(platform::Windows& windows, std::string window);

}  // namespace shell
