#pragma once

// The command `api`: the pages' one road to the services with the student's credentials. The
// page names target, method and path (and optionally query, body and patience); the core
// picks host and token, sends, renews an expired session once, and answers the service's JSON.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/api_client.hpp"
#include "net/hosts.hpp"
#include "net/net.hpp"

namespace net {

// An empty path or one not beginning with "/" fails first, with kind "client" and
// "a path must start with /"; nothing is sent.
boost::asio::awaitable<ApiResult> api(std::shared_ptr<Net> net, Target target, std::string method, std::string path,
                                      std::optional<nlohmann::json> query, std::optional<nlohmann::json> body,
                                      std::optional<bool> patient);

}  // namespace net
