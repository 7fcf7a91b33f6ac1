#include "net/session_commands.hpp"

#include "net/renewal.hpp"
#include "net/session.hpp"

namespace net {

boost::asio::awaitable<SessionStatus> session(std::shared_ptr<Net> net) { co_return co_await session_status(*net); }

boost::asio::awaitable<std::expected<SessionStatus, ApiError>> restore(std::shared_ptr<Net> net) {
  auto restored = co_await restore_stored(*net);
  if (!restored) co_return std::unexpected(std::move(restored.error()));
  co_return co_await session_status(*net);
}

boost::asio::awaitable<std::expected<SessionStatus, ApiError>> refresh_session(std::shared_ptr<Net> net) {
  auto renewed = co_await main_session(*net);
  if (!renewed) co_return std::unexpected(std::move(renewed.error()));
  co_return co_await session_status(*net);
}

boost::asio::awaitable<std::string> arena_signature(std::shared_ptr<Net> net) {
  auto r = co_await net->identity_lock.read();
  co_return net->identity.signature;
}

}  // namespace net
