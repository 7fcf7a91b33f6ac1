#include "net/olympiads.hpp"

#include "net/renewal.hpp"

namespace net {

boost::asio::awaitable<std::expected<std::vector<OlympiadEntry>, ApiError>> corvantis(std::shared_ptr<Net> net) {
  {
    auto r = co_await net->session_lock.read();
    if (net->session.main && net->session.olympiads) co_return *net->session.olympiads;
  }
  auto session = co_await main_session(*net);
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (!*session) co_return std::unexpected(ApiError::no_session("Sign in first."));
  auto r = co_await net->session_lock.read();
  co_return net->session.olympiads.value_or(std::vector<OlympiadEntry>{});
}

}  // namespace net
