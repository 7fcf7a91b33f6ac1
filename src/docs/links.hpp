#pragma once

// Links the pages hand to the system browser: the entered olympiad's portal, and any other
// outside site except the programming providers, which open only in the provider window.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "docs/provider_records.hpp"
#include "net/net.hpp"

namespace docs {

// Hands an address to the system browser; only success or failure counts.
using OpenAddress = std::function<boost::asio::awaitable<std::expected<void, std::string>>(std::string address)>;

// The system's opener, run as a blocking job.
OpenAddress system_open_address();

// `open_brand_site`: "https://" + the entered olympiad's portal host + the path (only a path
// that begins with "/" and holds no "//"; else the start page).
boost::asio::awaitable<std::expected<void, std::string>> open_brand_site(std::shared_ptr<net::Net> net,
                                                                         OpenAddress open,
                                                                         std::optional<std::string> path);

// `open_external`: an http or https address of any site but the providers'.
boost::asio::awaitable<std::expected<void, std::string>> open_external(OpenAddress open, std::string url,
                                                                       std::optional<LinkSource> source);

}  // namespace docs
