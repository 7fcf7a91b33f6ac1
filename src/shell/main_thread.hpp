#pragma once
// Window work from a task: runs a function on the main thread (where every window call
// happens) and resumes the awaiting task on its own executor with the result.
//
//   auto open = [&windows, spec] { return windows.create(spec); };
//   auto created = co_await shell::on_main(std::move(open));
//
// Name the function first: g++ 12 destroys the captures of a lambda written inside a
// co_await expression twice.
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/ui.hpp"

namespace shell {

template <typename F>
requires(!std::is_void_v<std::invoke_result_t<F&>>) boost::asio::awaitable<std::invoke_result_t<F&>> on_main(F fn) {
  using R = std::invoke_result_t<F&>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
      [](auto handler, F f) {
        using Handler = decltype(handler);
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        auto h = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto job = std::make_shared<F>(std::move(f));
        platform::ui::post([h, job, work]() mutable {
          R result = (*job)();
          boost::asio::post(work.get_executor(), [h, r = std::move(result)]() mutable {
            auto handler = std::move(**h);
            h->reset();
            std::move(handler)(std::move(r));
          });
        });
      },
      boost::asio::use_awaitable, std::move(fn));
}

}  // namespace shell
