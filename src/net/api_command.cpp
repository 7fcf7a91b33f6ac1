/*
 * Checks the path, packs the page's arguments into a TargetRequest and returns what
 * request_for_target answers, value or error, unchanged.
 */
#include "net/api_command.hpp"

#include "net/authorised.hpp"

namespace net {

boost::asio::awaitable<ApiResult> api(std::shared_ptr<Net> net, Target target, std::string method, std::string path,
                                      std::optional<nlohmann::json> query, std::optional<nlohmann::json> body,
                                      std::optional<bool> patient) {
  if (path.empty() || path.front() != '/') co_return std::unexpected(ApiError::client("a path must start with /"));
  TargetRequest request;
  request.target = target;
  request.method = std::move(method);
  request.path = std::move(path);
  request.query = std::move(query);
  request.body = std::move(body);
  // An absent choice means not patient.
  request.patient = patient.value_or(false);
  // net is held by value in the coroutine, which keeps the Net alive while the awaited call uses
  // it by reference.
  co_return co_await request_for_target(*net, std::move(request));
}

}  // namespace net
