/*
 * Answers three page commands: one starts the task and wakes it, one reads the current student's
 * marks, one stamps the read time. The two mark commands await the student key first, then give
 * the file work to core::spawn_blocking in a job that owns its path and key. Without a student the
 * reader answers empty marks, while the stamper answers an error.
 */
#include "notify/notify_commands.hpp"

#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "net/net.hpp"
#include "notify/notify_task.hpp"
#include "notify/student_key.hpp"

namespace notify {

boost::asio::awaitable<Marks> marks_of_student(std::shared_ptr<net::Net> net,
                                               std::optional<std::filesystem::path> path) {
  if (!net || !path) co_return Marks{};
  auto key = co_await notify_student_key(*net);
  if (!key) co_return Marks{};
  auto job = [path = std::move(*path), key = std::move(key->key)] { return marks_for(read_marks(path), key); };
  auto read = co_await core::spawn_blocking(std::move(job));
  co_return read ? std::move(*read) : Marks{};
}

boost::asio::awaitable<std::expected<Marks, std::string>> mark_seen(std::shared_ptr<net::Net> net,
                                                                    std::optional<std::filesystem::path> path) {
  if (!path) co_return std::unexpected(std::string(kNoStampFolder));
  // Stays none without a service client, so that case and a missing student end in the same
  // sentence.
  std::optional<StudentKey> key;
  if (net) key = co_await notify_student_key(*net);
  if (!key) co_return std::unexpected(std::string(kNothingToMark));
  // The time is taken here, before the job is handed over, so a delay in running it does not make
  // the stamp later.
  auto job = [path = std::move(*path), key = std::move(key->key), now = now_text()] {
    return update_marks(path, key, [&now](Marks& m) { m.seen_at = now; });
  };
  // The outer result says whether the job ran; the inner one is update_marks' own answer.
  auto written = co_await core::spawn_blocking(std::move(job));
  if (!written) co_return std::unexpected(written.error().message);
  co_return std::move(*written);
}

std::vector<shell::CommandRow> notify_commands() {
  return {
      shell::at_once("notify_start",
                     [](const shell::CommandContext&) {
                       // Starting comes first because it may be what registers the notifier that
                       // the next line looks up.
                       start_notification_task();
                       if (auto notifier = core::find_object<Notifier>()) notifier->wake();
                       return shell::Outcome::ok(nullptr);
                     })
          .answers<shell::NoAnswer>(),
      shell::task("notify_marks",
                  [](const shell::CommandContext&) -> boost::asio::awaitable<shell::Outcome> {
                    Marks marks = co_await marks_of_student(core::find_object<net::Net>(), notifications_path());
                    co_return shell::Outcome::record(marks);
                  })
          .answers<Marks>(),
      shell::task("notify_mark_seen",
                  [](const shell::CommandContext&) -> boost::asio::awaitable<shell::Outcome> {
                    auto marks = co_await mark_seen(core::find_object<net::Net>(), notifications_path());
                    if (!marks) co_return shell::Outcome::fail(marks.error());
                    co_return shell::Outcome::record(*marks);
                  })
          .answers<Marks>(),
  };
}

}  // namespace notify
