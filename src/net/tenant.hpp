#pragma once

// Olympiad entry and tenant sessions. Every olympiad portal takes a session of its own, which
// the sign-in service mints in exchange for the main access token; Net keeps one per
// organization, and the entered olympiad's is the one every "tenant" request uses.
//
// No lock is held across an exchange: each operation checks, before it keeps anything, that
// the student it started for is still the one signed in, and drops a late answer.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/account_records.hpp"
#include "net/api_error.hpp"
#include "net/net.hpp"

namespace net {

// POST "/api/user/oauth/tenant-session" on the sign-in service with {"organization"} and the
// main access token as bearer, on the general client.
boost::asio::awaitable<std::expected<nlohmann::json, ApiError>> tenant_session_exchange(const Net& net,
                                                                                        std::string main_access_token,
                                                                                        std::string organization);

// Mints and keeps a fresh tenant session for the organization (one of the brand slugs). With a
// snapshot (the tenant renewal's fallback) the session must still belong to the same tenant
// user. A 401 to the exchange renews the main session once and exchanges again.
boost::asio::awaitable<std::expected<TenantSession, ApiError>> open_tenant_session(
    Net& net, std::string organization, std::optional<IdentitySnapshot> snapshot);

// The command `enter_olympiad`: a fresh tenant session, then the organization becomes the
// entered olympiad and (while keep-signed-in is on) the device's last olympiad. A failure
// changes neither.
boost::asio::awaitable<std::expected<SessionStatus, ApiError>> enter_olympiad(std::shared_ptr<Net> net,
                                                                              std::string organization);

}  // namespace net
