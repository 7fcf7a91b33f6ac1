#pragma once

// The small commands that hand the pages what the core keeps about the sign-in: `session`
// (the status), `restore` (bring back the student who stayed signed in, at start),
// `refresh_session` (renew on demand, after something in the token's claims changed) and
// `arena_signature` (this device's fixed signature for the exam service).

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/account_records.hpp"
#include "net/api_error.hpp"
#include "net/net.hpp"

namespace net {

boost::asio::awaitable<SessionStatus> session(std::shared_ptr<Net> net);

// Fails only with the renewal's or the credential store's failure (a refused stored session:
// "no-session", the session cleared and the entry removed).
boost::asio::awaitable<std::expected<SessionStatus, ApiError>> restore(std::shared_ptr<Net> net);

// One renewal of the main session (shared with calls made together), then the fresh status.
boost::asio::awaitable<std::expected<SessionStatus, ApiError>> refresh_session(std::shared_ptr<Net> net);

boost::asio::awaitable<std::string> arena_signature(std::shared_ptr<Net> net);

}  // namespace net
