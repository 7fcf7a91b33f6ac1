#pragma once

// The renewal of a tenant session after its access token was answered 401: the tenant refresh
// token presented to the olympiad's portal, retried with the same token at 2 s, 6 s and 15 s
// after a lost answer while less than 25 s have passed, and, when that gives no usable
// session, a fresh exchange of the main access token (open_tenant_session). Renewals of tenant
// sessions are not serialised: two that run together each store their result, the later one
// stays. An answer that arrives after the student changed is dropped.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/api_error.hpp"
#include "net/net.hpp"

namespace net {

// The new access token of the organization's tenant session, already stored; `snapshot` is who
// sent the request that got the 401, `brand` the olympiad's brand as the caller knows it.
boost::asio::awaitable<std::expected<std::string, ApiError>> renew_tenant_session(Net& net, std::string organization,
                                                                                  IdentitySnapshot snapshot,
                                                                                  Brand brand);

}  // namespace net
