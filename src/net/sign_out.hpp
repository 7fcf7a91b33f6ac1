#pragma once

// The command `sign_out`: ends the student's sign-in on this computer and removes what belongs
// to the leaving student. Every step runs whatever the earlier ones gave; it always answers
// the session status read after the clean-up.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "net/account_records.hpp"
#include "net/net.hpp"

namespace net {

// `local_only` (missing counts as false): no request asks the service to end the session.
boost::asio::awaitable<SessionStatus> sign_out(std::shared_ptr<Net> net, std::optional<bool> local_only);

}  // namespace net
