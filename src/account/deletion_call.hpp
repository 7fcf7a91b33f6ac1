#pragma once
// The two service calls of the account deletion flow, `account_deletion_status` (a read) and
// `account_deletion_request` (the request with the student's fresh proof of identity). The
// service's answers pass through unchanged; the core reads only their `status`, to keep the
// record of what this process saw of the deletion current. A request whose answer was lost
// counts as done once a later status read finds the deletion scheduled or the session revoked.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/api_client.hpp"
#include "net/net.hpp"

namespace account {

inline constexpr std::string_view kDeletionPath = "/api/user/my/account-deletion";
inline constexpr std::string_view kSignInFirst = "Sign in first.";

struct DeletionRequest {
  std::string method;  // only "POST" asks for the deletion; anything else reads the status
  std::optional<nlohmann::json> body;
};

// The call on the account service with the signed-in student's session.
boost::asio::awaitable<net::ApiResult> deletion_call(net::Net& net, DeletionRequest request);

// The signed-in student's account id, none when nobody is signed in (or the id is empty).
boost::asio::awaitable<std::optional<std::string>> current_account_id(net::Net& net);

}  // namespace account
