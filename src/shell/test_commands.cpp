#include "shell/test_commands.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/ui.hpp"

namespace shell {

std::vector<CommandRow> test_commands(platform::Windows& windows) {
  platform::Windows* win = &windows;
  return {
      at_once("test_bytes", [](const CommandContext&) { return Outcome::raw(std::string("\0\x01\x02\xff", 4)); }),
      at_once("test_api_error",
              [](const CommandContext&) {
                return Outcome::fail({{"kind", "server"},
                                      {"message", "The service is busy."},
                                      {"retryable", true},
                                      {"status", 503}});
              }),
      at_once("test_main_thread", [](const CommandContext&) { return Outcome::ok(platform::ui::on_main_thread()); }),
      task(
          "test_wait",
          [](const CommandContext&, std::uint32_t ms) -> boost::asio::awaitable<Outcome> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
            timer.expires_after(std::chrono::milliseconds(ms));
            co_await timer.async_wait(boost::asio::use_awaitable);
            co_return Outcome::ok(nlohmann::json{{"waited", ms}, {"mainThread", platform::ui::on_main_thread()}});
          },
          arg<std::uint32_t>("ms")),
      at_once(
          "test_emit",
          [win](const CommandContext&, std::string event, nlohmann::json payload, std::optional<std::string> target) {
            if (auto r = win->emit(event, payload, target.value_or("")); !r) return Outcome::fail(r.error());
            return Outcome::ok();
          },
          arg<std::string>("event"), arg<nlohmann::json>("payload"), opt<std::string>("target")),
  };
}

}  // namespace shell
