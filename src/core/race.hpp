#pragma once
// Two operations side by side, the first to end wins and the other is cancelled: `a || b` of
// Boost.Asio's awaitable operators, run on a strand of its own. The runtime has several
// threads, and without one strand a branch that ends on one thread can be freed while the
// cancellation its rival's end sends reaches into it from another.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

namespace race_detail {
using namespace boost::asio::experimental::awaitable_operators;
template <typename A, typename B>
using Raced = decltype(std::declval<boost::asio::awaitable<A>>() || std::declval<boost::asio::awaitable<B>>());
template <typename A, typename B>
Raced<A, B> either(boost::asio::awaitable<A> a, boost::asio::awaitable<B> b) {
  return std::move(a) || std::move(b);
}
}  // namespace race_detail

// Answers what `a || b` answers: the index of the one that ended first, with its value.
template <typename A, typename B>
race_detail::Raced<A, B> race(boost::asio::awaitable<A> a, boost::asio::awaitable<B> b) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, race_detail::either(std::move(a), std::move(b)),
                                           boost::asio::use_awaitable);
}

}  // namespace core
