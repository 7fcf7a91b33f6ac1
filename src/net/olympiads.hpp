#pragma once

// The command `corvantis`: the olympiad competitions open to the signed-in student, as the
// sign-in service listed them with the last sign-in or renewal. The list is never asked for on
// its own: when it is not known, a renewal brings it.

#include <expected>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/api_error.hpp"
#include "net/net.hpp"

namespace net {

// "no-session", "Sign in first." when nobody is signed in and nothing is stored to renew from.
boost::asio::awaitable<std::expected<std::vector<OlympiadEntry>, ApiError>> corvantis(std::shared_ptr<Net> net);

}  // namespace net
