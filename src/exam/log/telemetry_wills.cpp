#include "exam/log/telemetry_wills.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include "core/crash_points.hpp"
#include "core/json/json.hpp"
#include "core/path_segment.hpp"
#include "core/saturating.hpp"
#include "exam/log/telemetry_lines.hpp"
#include "exam/log/telemetry_will_files.hpp"
#include "net/net.hpp"
#include "shell/log.hpp"

namespace exam {

namespace fs = std::filesystem;

namespace {

bool known_phase(std::string_view phase) { return phase == "active" || phase == "preparing"; }

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// Rewrites every readable will that `pick` marks (it may change the will); write errors are
// ignored and the next file is handled. The caller holds store_lock.
template <typename Pick>
void mark_each(ExamLog& log, Pick pick) {
  for (auto& listed : list_wills(log.root)) {
    if (!listed.will) continue;
    if (pick(*listed.will)) (void)write_will(listed.file, *listed.will);
  }
}

// The student a will belongs to: the telemetry context's user key when the context is on this
// application, else the tenant user of the entered olympiad.
boost::asio::awaitable<std::optional<std::string>> telemetry_context_for_will(const std::shared_ptr<ExamLog>& log,
                                                                              const std::string& application_id) {
  auto context = context_snapshot(*log);
  if (context && context->application == application_id && context->user_key) co_return context->user_key;
  if (!log->net) co_return std::nullopt;
  auto guard = co_await log->net->session_lock.read();
  std::optional<std::string> student;
  if (const auto* tenant = log->net->session.current_olympiad()) student = tenant->tenant_user_id;
  co_return student;
}

}  // namespace

std::optional<fs::path> will_path(const fs::path& folder, std::string_view application_id) {
  if (!is_path_segment(application_id)) return std::nullopt;
  return folder / ("will-" + std::string(application_id) + ".json");
}

bool will_take_over_test(const Will& stored, const std::optional<std::string>& student, std::string_view device_id,
                         std::string_view tab_id, std::int64_t now) {
  if (!stored.user || !student || *stored.user != *student) return false;
  if (stored.device_id != device_id) return false;
  if (stored.tab_id == tab_id) return false;
  // Saturating: a file may hold any 64-bit stamp.
  if (core::sat_sub(now, stored.alive_at) > kWillLifetimeMs) return false;
  return known_phase(stored.phase);
}

std::expected<void, std::string> write_will(const fs::path& file, const Will& will) {
  // A crash test's kill with the new will whole beside the old one, not yet in its place.
  return write_file_atomic(file, core::json::to_text(will), [] { core::crash_points::reached("will-written"); });
}

std::optional<Will> take_over_will(ExamLog& log, const fs::path& file, const std::string& tab_id,
                                   const std::optional<std::string>& student, std::int64_t now,
                                   std::uint64_t window_gen) {
  std::lock_guard lock(log.store_lock);
  auto stored = read_will_file(file);
  if (!stored || !will_take_over_test(*stored, student, log.device_id, tab_id, now)) return std::nullopt;
  Will next = *stored;
  next.tab_id = tab_id;
  next.user = student;
  next.launch_id = log.launch;
  next.alive_at = now;
  next.seq = 0;
  next.window_gen = window_gen;
  next.hidden = false;
  next.clean_exit = false;
  next.exit_reason.reset();
  if (auto written = write_will(file, next); !written)
    shell::log_line("telemetry", "the exam's will could not be taken over: " + written.error());
  return std::move(*stored);
}

std::optional<std::string> tick_will(ExamLog& log, const fs::path& file, const Will& will) {
  const bool closed = log.closed_tabs.with([&](auto& tabs) { return tabs.contains(will.tab_id); });
  if (closed) return std::nullopt;
  std::lock_guard lock(log.store_lock);
  if (auto written = write_will(file, will); !written) return written.error();
  return std::nullopt;
}

void sweep_wills_job(ExamLog& log, std::int64_t now) {
  std::lock_guard lock(log.store_lock);
  // The sweep is the run's first will job, so every will temporary is a crash's leftover.
  for (auto& temporary : will_temporaries(log.root)) remove_quietly(temporary);
  for (auto& listed : list_wills(log.root)) {
    if (!listed.will) {
      // A will a crash cut short tells nothing any more; it goes, but never without a word.
      shell::log_line("telemetry", "the will file " + listed.file.string() +
                                       " would not read and was removed: " + listed.will.error());
      remove_quietly(listed.file);
    } else if (core::sat_sub(now, listed.will->alive_at) > kWillLifetimeMs) {
      remove_quietly(listed.file);
    }
  }
}

void mark_window_wills_clean_job(ExamLog& log, std::uint64_t gen) {
  std::vector<std::string> tabs;
  {
    std::lock_guard lock(log.store_lock);
    mark_each(log, [&](Will& w) {
      if (w.launch_id != log.launch || w.window_gen != gen) return false;
      w.clean_exit = true;
      tabs.push_back(w.tab_id);
      return true;
    });
  }
  // Taken only after store_lock is released: a late tick from the gone window must not
  // rewrite the mark.
  log.closed_tabs.with([&](auto& closed) { closed.insert(tabs.begin(), tabs.end()); });
}

void mark_clean_exit_job(ExamLog& log) {
  std::lock_guard lock(log.store_lock);
  mark_each(log, [&](Will& w) {
    if (w.launch_id != log.launch || w.clean_exit) return false;
    w.clean_exit = true;
    return true;
  });
}

void sweep_wills(const std::shared_ptr<ExamLog>& log) {
  const std::int64_t now = wall_now_ms();
  log->submit([log, now] { sweep_wills_job(*log, now); });
}

void mark_window_wills_clean(const std::shared_ptr<ExamLog>& log) {
  const std::uint64_t gen = log->window_gen.fetch_add(1);
  clear_telemetry_context(*log);
  close_refresh_streaks(*log);
  log->submit([log, gen] { mark_window_wills_clean_job(*log, gen); });
}

void forget_user_wills(const std::shared_ptr<ExamLog>& log, std::vector<std::string> user_ids) {
  if (user_ids.empty()) return;
  log->submit([log, ids = std::set<std::string>(user_ids.begin(), user_ids.end())] {
    std::lock_guard lock(log->store_lock);
    for (auto& listed : list_wills(log->root)) {
      if (listed.will && listed.will->user && ids.contains(*listed.will->user)) remove_quietly(listed.file);
    }
  });
}

void mark_clean_exit(const std::shared_ptr<ExamLog>& log, std::move_only_function<void()> done) {
  log->submit([log, done = std::move(done)]() mutable {
    mark_clean_exit_job(*log);
    done();
  });
}

boost::asio::awaitable<std::expected<WillTakeover, std::string>> exam_will_take(std::shared_ptr<ExamLog> log,
                                                                                std::string application_id,
                                                                                std::string tab_id) {
  if (!log) co_return std::unexpected(std::string(kNoExamLogText));
  auto file = will_path(log->root, application_id);
  if (!file) co_return std::unexpected(std::string(kNotAnApplicationId));
  auto student = co_await telemetry_context_for_will(log, application_id);
  const std::int64_t now = wall_now_ms();
  const std::uint64_t gen = log->window_gen.load();
  auto job = [log, file = std::move(*file), tab_id = std::move(tab_id), student = std::move(student), now,
              gen](Reply<std::optional<Will>> reply) {
    auto prev = take_over_will(*log, file, tab_id, student, now, gen);
    reply.send(std::move(prev));
  };
  auto prev = co_await log->run_and_wait<std::optional<Will>>(std::move(job));
  // A job that never answered counts as no will found.
  co_return WillTakeover{prev ? std::move(*prev) : std::nullopt, log->launch, gen};
}

boost::asio::awaitable<std::expected<void, std::string>> exam_will_tick(std::shared_ptr<ExamLog> log, WillTick tick) {
  if (!log) co_return std::unexpected(std::string(kNoExamLogText));
  if (!known_phase(tick.phase) || !is_tab_id(tick.tab_id)) co_return std::expected<void, std::string>{};
  auto file = will_path(log->root, tick.application_id);
  if (!file) co_return std::unexpected(std::string(kNotAnApplicationId));
  auto student = co_await telemetry_context_for_will(log, tick.application_id);
  log->context.with([&](auto& context) {
    if (context && context->application == tick.application_id) context->q = tick.q;
  });
  Will will;
  will.v = 1;
  will.app = tick.application_id;
  will.user = std::move(student);
  will.tab_id = tick.tab_id;
  will.device_id = log->device_id;
  will.alive_at = wall_now_ms();
  will.seq = tick.seq;
  will.q = tick.q;
  will.phase = tick.phase;
  will.hidden = tick.hidden;
  will.clean_exit = false;
  will.launch_id = log->launch;
  will.window_gen = log->window_gen.load();
  auto job = [log, file = std::move(*file), will = std::move(will)](Reply<std::optional<std::string>> reply) {
    reply.send(tick_will(*log, file, will));
  };
  auto failed = co_await log->run_and_wait<std::optional<std::string>>(std::move(job));
  if (failed && *failed) co_return std::unexpected(std::move(**failed));
  co_return std::expected<void, std::string>{};
}

std::expected<void, std::string> exam_will_exit(const std::shared_ptr<ExamLog>& log, std::string application_id,
                                                std::string tab_id) {
  if (!log) return std::unexpected(std::string(kNoExamLogText));
  log->submit([log, app = std::move(application_id), tab = std::move(tab_id)] {
    std::lock_guard lock(log->store_lock);
    mark_each(*log, [&](Will& w) {
      if (w.app != app || w.tab_id != tab || w.clean_exit) return false;
      w.clean_exit = true;
      return true;
    });
  });
  return {};
}

std::expected<void, std::string> exam_will_clear(const std::shared_ptr<ExamLog>& log, std::string_view application_id) {
  if (!log) return std::unexpected(std::string(kNoExamLogText));
  if (auto file = will_path(log->root, application_id)) {
    log->submit([log, file = std::move(*file)] {
      std::lock_guard lock(log->store_lock);
      remove_quietly(file);
    });
  }
  return {};
}

std::vector<shell::CommandRow> will_commands(ExamLogFinder find) {
  using shell::arg;
  using shell::CommandContext;
  using shell::Outcome;
  auto null_or_failure = [](const std::expected<void, std::string>& r) {
    return r ? Outcome::ok() : Outcome::fail(r.error());
  };
  return {
      shell::task(
          "exam_will_take",
          [find](const CommandContext&, std::string application_id,
                 std::string tab_id) -> boost::asio::awaitable<Outcome> {
            auto log = find();
            auto taken = co_await exam_will_take(std::move(log), std::move(application_id), std::move(tab_id));
            co_return taken ? Outcome::record(*taken) : Outcome::fail(taken.error());
          },
          arg<std::string>("applicationId"), arg<std::string>("tabId"))
          .answers<WillTakeover>(),
      shell::task(
          "exam_will_tick",
          [find, null_or_failure](const CommandContext&, WillTick tick) -> boost::asio::awaitable<Outcome> {
            auto log = find();
            auto ticked = co_await exam_will_tick(std::move(log), std::move(tick));
            co_return null_or_failure(ticked);
          },
          arg<WillTick>("will"))
          .answers<shell::NoAnswer>(),
      shell::task(
          "exam_will_exit",
          [find, null_or_failure](const CommandContext&, std::string application_id,
                                  std::string tab_id) -> boost::asio::awaitable<Outcome> {
            co_return null_or_failure(exam_will_exit(find(), std::move(application_id), std::move(tab_id)));
          },
          arg<std::string>("applicationId"), arg<std::string>("tabId"))
          .answers<shell::NoAnswer>(),
      shell::task(
          "exam_will_clear",
          [find, null_or_failure](const CommandContext&,
                                  std::string application_id) -> boost::asio::awaitable<Outcome> {
            co_return null_or_failure(exam_will_clear(find(), application_id));
          },
          arg<std::string>("applicationId"))
          .answers<shell::NoAnswer>(),
  };
}

}  // namespace exam
