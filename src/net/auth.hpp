#pragma once

// Password sign-in and registration. Both are sent to the sign-in service without a token
// and outside the renewal on 401 (a refusal comes back as it is), and end in adopt_sign_in.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/account_records.hpp"
#include "net/api_error.hpp"
#include "net/net.hpp"

namespace net {

// The command `sign_in` (net::sign_in names the provider results): POST "/api/user/auth/signin/local" with {"username",
// "password"} as given; the answer's "accountDeletion" object rides along in the reply.
boost::asio::awaitable<std::expected<SignInReply, ApiError>> password_sign_in(std::shared_ptr<Net> net,
                                                                              std::string username,
                                                                              std::string password, bool remember);

// The command `register_student`: the page's record sent unchanged to
// "/api/user/auth/register/student", with an own time-out of 120 s.
boost::asio::awaitable<std::expected<SessionStatus, ApiError>> register_student(std::shared_ptr<Net> net,
                                                                                nlohmann::json body, bool remember);

}  // namespace net
