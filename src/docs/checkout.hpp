#pragma once

// The olympiad payment window "checkout": the portal's own payment page, shown until it comes
// back to the portal's return address. Whether the exam was paid is not decided here.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/net.hpp"
#include "platform/windows.hpp"

namespace docs {

inline constexpr std::string_view kCheckoutLabel = "checkout";
// Makes the page's confirmation dialogs answer no and its alerts show nothing.
inline constexpr std::string_view kNoDialogsScript =
    "window.confirm=function(){return false};window.alert=function(){};";

// Whether a loaded address is the portal's return from its payment page: https on the
// expected host, with "payment-success=" in its query or the path "/velthra/payment-failed".
bool parse_checkout_return(std::string_view address, const std::optional<std::string>& expected_host);

// The window's navigation filter: the program's pages and https; other refusals are logged.
bool checkout_navigation(std::string_view address);

// Main thread. The window's page-load and window-event handlers.
void checkout_window_events(platform::Windows& windows, const platform::PageLoad& load);
void checkout_window_closed(platform::Windows& windows, const platform::WindowEvent& event);

// `open_checkout_window`.
boost::asio::awaitable<std::expected<void, std::string>> open_checkout_window(platform::Windows& windows,
                                                                              std::shared_ptr<net::Net> net,
                                                                              std::string url);

}  // namespace docs
