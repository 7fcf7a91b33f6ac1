#include "exam/exam_window_command.hpp"

#include <memory>

#include "core/time.hpp"
#include "exam/time_window.hpp"
#include "net/net.hpp"

namespace exam {

std::int64_t services_now_ms(const net::Net& net) {
  return corrected_now(core::unix_millis_now(), net::clock_offset_ms(net).offset_ms);
}

std::vector<shell::CommandRow> exam_window_commands() {
  using shell::Outcome;
  // Pure work over the request: nothing to wait for, nothing that can fail once `req` reads.
  auto work = [](const shell::CommandContext&, std::shared_ptr<net::Net> n,
                 WindowRequest req) -> boost::asio::awaitable<Outcome> {
    co_return Outcome::record(compute_exam_window(req, services_now_ms(*n)));
  };
  return {shell::task("exam_window", work, shell::shared<net::Net>("net"), shell::arg<WindowRequest>("req"))
              .answers<ExamWindow>()};
}

}  // namespace exam
