/*
 * Posts credentials or a registration record to the sign-in host and hands a successful answer to
 * adopt_sign_in, which yields the session status. A failed request returns its error before that
 * step.
 */
#include "net/auth.hpp"

#include "net/session.hpp"

namespace net {

// The shared pointer is taken by value, so the coroutine's frame keeps the Net alive across every
// suspension.
boost::asio::awaitable<std::expected<SignInReply, ApiError>> password_sign_in(std::shared_ptr<Net> net,
                                                                              std::string username,
                                                                              std::string password, bool remember) {
  ApiRequest request;
  request.method = "POST";
  request.host = net->hosts().sign_in;
  request.path = "/api/user/auth/signin/local";
  request.body = nlohmann::json{{"username", std::move(username)}, {"password", std::move(password)}};
  auto answer = co_await net->api().read_answer(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // This must be read before the next line moves the answer away. It is returned only when the
  // adoption succeeds too.
  auto account_deletion = account_deletion_of(*answer);
  auto status = co_await adopt_sign_in(*net, std::move(*answer), remember);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return SignInReply{std::move(*status), std::move(account_deletion)};
}

boost::asio::awaitable<std::expected<SessionStatus, ApiError>> register_student(std::shared_ptr<Net> net,
                                                                                nlohmann::json body, bool remember) {
  ApiRequest request;
  request.method = "POST";
  request.host = net->hosts().sign_in;
  request.path = "/api/user/auth/register/student";
  request.body = std::move(body);
  auto answer = co_await net->api().send_with_timeout(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return co_await adopt_sign_in(*net, std::move(*answer), remember);
}

}  // namespace net
