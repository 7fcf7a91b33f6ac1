#pragma once

// Authorised requests: the client's own calls by brand (send_authorised, request) and the
// requests by target of the pages and other features (request_for_target). A 401 to a request
// that carried a token counts as an expired session: the student who sent it must still be the
// one signed in, the target's session is renewed once (the main session under the renewal
// lock, a tenant session without it), the student is checked again and the request goes once
// more with the new token; the answer to that second send is final.
//
// No lock is held while a request travels.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/api_client.hpp"
#include "net/api_error.hpp"
#include "net/hosts.hpp"
#include "net/net.hpp"

namespace net {

// The method upper-cased when it is an HTTP method token; else kind "client", the method text
// as given followed by " is not an HTTP method".
std::expected<std::string, ApiError> checked_method(std::string_view method);

// The same-student check after a 401: nothing when the snapshot still matches, else the line
// "a 401 came back after the student who sent the request left this computer; not retried" and
// the expired-session error.
boost::asio::awaitable<std::expected<void, ApiError>> on_401_student_left(Net& net, IdentitySnapshot snapshot,
                                                                          std::optional<std::string> organization);

struct TargetRequest {
  Target target = Target::svo;
  std::string method;
  std::string path;  // begins with "/", checked by the caller
  std::optional<nlohmann::json> query;
  std::optional<nlohmann::json> body;
  bool patient = false;  // an own time-out of 120 s instead of the general client's 30 s
};

boost::asio::awaitable<ApiResult> request_for_target(Net& net, TargetRequest request);

struct BrandRequest {
  Brand brand = kSvoBrand;
  std::string method;
  std::string path;
  std::optional<nlohmann::json> query;
  std::optional<nlohmann::json> body;
  std::optional<std::string> recording_token;  // sent instead of a bearer token; never renewed
  bool patient = false;
};

// To the brand's host with the access token of a tenant session of that brand, when one is
// kept. Only such a request is renewed on 401.
boost::asio::awaitable<ApiResult> send_authorised(Net& net, BrandRequest request);
// send_authorised without patience.
boost::asio::awaitable<ApiResult> request(Net& net, BrandRequest request);

}  // namespace net
