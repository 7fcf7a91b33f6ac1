#pragma once

// The provider window "tool": an outside programming platform's own https site with the
// program's tool strip injected on top of every page (name, clock, recording mark, trouble
// panel, "Hide bar", a two-step "I have finished"). A watchdog replaces a provider page that
// never arrives with the program's own trouble page "tool.html".

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "docs/provider_records.hpp"
#include "platform/windows.hpp"

namespace docs {

inline constexpr std::string_view kToolLabel = "tool";

std::string_view display_name(Provider provider);

// The strip's input: provider, remainingMs, recording, supportCode, contact, duringExam,
// finishUrl, as JSON text.
std::string strip_configuration(Provider provider, const std::optional<Strip>& strip, std::string_view finish_url);

// The injected strip script for a configuration text.
std::string tool_bar_script(std::string_view configuration);

// page_origin + "/tool.html?event=finished&nonce=" + the window's mark: where the strip's
// confirmed finish sends the window.
std::string finish_url(std::string_view page_origin, std::string_view nonce);

// page_origin + "/tool.html?event=blocked&nonce=" + the window's mark, with the trimmed support
// code and contact when not blank.
std::string blocked_url(std::string_view page_origin, const std::optional<Strip>& strip, std::string_view nonce);

// A report of the window's own "tool.html": the event of its first "event" pair and the mark
// of its first "nonce" pair (empty when it has none).
struct ToolPageReport {
  ToolEvent event;
  std::string nonce;
  friend bool operator==(const ToolPageReport&, const ToolPageReport&) = default;
};

// The report of an own "tool.html" address whose first "event" pair names "finished" or
// "blocked"; none for any other address.
std::optional<ToolPageReport> tool_page_event(std::string_view address);

// The window's handlers (main thread).
bool tool_navigation(std::string_view address);
void tool_window_events(platform::Windows& windows, const platform::PageLoad& load);
void tool_window_closed(platform::Windows& windows, std::uint64_t number, const platform::WindowEvent& event);

// How long a new window waits for a provider page before the trouble page; 25 s unless a
// test changes it.
void set_provider_watchdog_delay(std::chrono::milliseconds delay);

// `open_provider_window`.
boost::asio::awaitable<std::expected<void, std::string>> open_provider_window(platform::Windows& windows,
                                                                              std::string url, Provider provider,
                                                                              std::optional<Strip> strip);

// Main thread. `tool_update`: hands the clock and the recording mark to the open window's strip.
std::expected<void, std::string> tool_update(platform::Windows& windows, const Strip& strip);
// Main thread. `close_provider_window`.
void close_provider_window(platform::Windows& windows);

}  // namespace docs
