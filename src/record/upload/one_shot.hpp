#pragma once

// A one-shot channel between two tasks: the sender hands over at most one value; the receiver
// gets it, or none once the sender has gone without sending. A send to a receiver that has
// gone fails at once instead of waiting.

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace record::upload {

template <typename T>
using OneShotChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

template <typename T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<OneShotChannel<T>> channel) : channel_(std::move(channel)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // False when the receiver has gone (or this sender was used or empty).
  bool send(T value) {
    if (!channel_) return false;
    auto channel = std::move(channel_);
    const bool sent = channel->try_send(boost::system::error_code{}, std::move(value));
    if (!sent) channel->close();
    return sent;
  }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  void drop() {
    if (channel_) std::exchange(channel_, nullptr)->close();
  }
  std::shared_ptr<OneShotChannel<T>> channel_;
};

template <typename T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<OneShotChannel<T>> channel) : channel_(std::move(channel)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (channel_) channel_->close();
  }

  // The value, or none when the sender went without one.
  boost::asio::awaitable<std::optional<T>> receive() {
    if (!channel_) co_return std::nullopt;
    auto [ec, value] = co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

 private:
  std::shared_ptr<OneShotChannel<T>> channel_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot(const boost::asio::any_io_executor& executor) {
  auto channel = std::make_shared<OneShotChannel<T>>(executor, 1);
  return {OneShotSender<T>(channel), OneShotReceiver<T>(channel)};
}

}  // namespace record::upload
