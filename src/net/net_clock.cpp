#include "net/net_clock.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace net {

boost::asio::awaitable<void> NetClock::sleep(std::chrono::nanoseconds duration) const {
  if (duration <= std::chrono::nanoseconds::zero()) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

std::shared_ptr<const NetClock> system_net_clock() {
  static const std::shared_ptr<const NetClock> clock = std::make_shared<NetClock>();
  return clock;
}

}  // namespace net
