#include "exam/log/telemetry_lines.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/path_segment.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "exam/log/telemetry_queue.hpp"
#include "exam/log/telemetry_upload.hpp"
#include "net/net.hpp"
#include "platform/host.hpp"
#include "platform/ui.hpp"
#include "platform/windows.hpp"
#include "shell/log.hpp"

namespace exam {

namespace {

// The olympiad entered now with its tenant user id, read under Net's session lock.
struct Identity {
  net::Brand brand = 0;
  std::string user_key;
};

boost::asio::awaitable<std::optional<Identity>> entered_olympiad(const std::shared_ptr<net::Net>& service) {
  if (!service) co_return std::nullopt;
  auto guard = co_await service->session_lock.read();
  const net::TenantSession* tenant = service->session.current_olympiad();
  if (!tenant) co_return std::nullopt;
  co_return Identity{tenant->brand, tenant->tenant_user_id};
}

// Queues the row; once the disk job has written it (or kept it in memory) it starts an
// upload run, which therefore finds it.
void queue_row(const std::shared_ptr<ExamLog>& log, Row row) {
  log->submit([log, row = std::move(row)]() mutable {
    write_line_job(*log, std::move(row));
    start_upload_run(log);
  });
}

// Raises last_core_at to at least `now` and answers the value it holds afterwards.
std::int64_t next_core_at(ExamLog& log, std::int64_t now) {
  std::int64_t seen = log.last_core_at.load();
  while (true) {
    std::int64_t next = std::max(seen, now);
    if (log.last_core_at.compare_exchange_weak(seen, next)) return next;
  }
}

boost::asio::awaitable<void> hand_over_line(std::shared_ptr<ExamLog> log, std::string ref) {
  std::int64_t wait = kClaimWaitMs;
  while (true) {
    co_await log->clock->sleep(std::chrono::milliseconds(wait));
    auto left = settle_handoff(log, ref);
    if (!left) co_return;
    wait = *left;
  }
}

}  // namespace

nlohmann::json client_details() { return nlohmann::json{{"platform", "desktop"}, {"os", platform::host_platform()}}; }

Details client_details_map() { return Details{{"platform", "desktop"}, {"os", platform::host_platform()}}; }

bool app_event_action(std::string_view action) {
  return action == "Exam page restored" || action == "Recording leftover found" ||
         action == "User returned to the exam" || action == "Session token refresh failed";
}

std::int64_t wall_now_ms() { return std::max<std::int64_t>(0, core::unix_millis_now()); }

std::string client_at_text(std::int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(unix_ms)};
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const int y = static_cast<int>(date.year());
  if (!date.ok() || y < 0 || y > 9999) return "";
  const hh_mm_ss<milliseconds> clock{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", y, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count(), clock.subseconds().count());
}

// --- the telemetry context -------------------------------------------------------------

std::optional<TelemetryContext> context_snapshot(ExamLog& log) { return log.context.copy(); }

void close_refresh_streaks(ExamLog& log) {
  log.refresh_streaks.with([](RefreshStreaks& s) { s = RefreshStreaks{}; });
}

void clear_telemetry_context(ExamLog& log) {
  log.context.with([](std::optional<TelemetryContext>& c) { c.reset(); });
}

bool is_application_id(std::string_view text) { return is_path_segment(text); }
bool is_tab_id(std::string_view text) { return text.size() >= 4 && is_path_segment(text); }

boost::asio::awaitable<void> set_telemetry_context(std::shared_ptr<ExamLog> log, std::optional<ContextIn> ctx) {
  std::optional<TelemetryContext> next;
  if (ctx && is_application_id(ctx->application_id) && is_tab_id(ctx->tab_id)) {
    TelemetryContext c;
    c.application = std::move(ctx->application_id);
    c.tab_id = std::move(ctx->tab_id);
    if (auto who = co_await entered_olympiad(log->net)) {
      c.brand = who->brand;
      c.user_key = std::move(who->user_key);
    }
    next = std::move(c);
  }
  auto current = context_snapshot(*log);
  if (next && current && current->application == next->application) next->q = current->q;
  const bool differ = current.has_value() != next.has_value() ||
                      (current && (current->application != next->application || current->tab_id != next->tab_id ||
                                   current->user_key != next->user_key));
  if (differ) close_refresh_streaks(*log);
  log->context.with([&](std::optional<TelemetryContext>& c) { c = std::move(next); });
}

// --- page lines --------------------------------------------------------------------------

boost::asio::awaitable<std::expected<void, std::string>> enqueue_page_line(std::shared_ptr<ExamLog> log, WebRow row) {
  if (!is_tab_id(row.tab_id) || row.seq == 0 || row.action.empty())
    co_return std::unexpected(std::string(kNotTelemetryLineText));

  // A sent-back line is looked at here but leaves the table only in the step that queues its
  // write (below): until then the exit step, which writes what the table holds, still finds it.
  std::optional<HandedLine> handed;
  if (row.handoff) {
    handed = log->handed_lines.with([&](auto& lines) -> std::optional<HandedLine> {
      auto it = lines.find(*row.handoff);
      if (it == lines.end()) return std::nullopt;
      return it->second;
    });
    if (!handed) {
      shell::log_line("telemetry", kCameBackText);
      co_return std::expected<void, std::string>{};
    }
  }

  // Whose queue: the context's olympiad for a line of its application, else the olympiad
  // entered now, else the maker of the handed line this is the return of.
  std::optional<net::Brand> brand;
  std::optional<std::string> user_key;
  if (row.application) {
    auto ctx = context_snapshot(*log);
    if (ctx && ctx->brand && ctx->application == *row.application) {
      brand = ctx->brand;
      user_key = ctx->user_key;
    }
  }
  if (!brand) {
    if (auto entered = co_await entered_olympiad(log->net)) {
      brand = entered->brand;
      user_key = std::move(entered->user_key);
    }
  }
  if (!brand && handed) {
    brand = handed->brand;
    user_key = handed->user_key;
  }
  if (!brand) co_return std::unexpected(std::string(kNoOlympiadText));

  const std::int64_t now = wall_now_ms();
  const bool near_now = row.enqueued_at >= now - kPageClockSlackMs && row.enqueued_at <= now + kPageClockSlackMs;
  Row out;
  out.brand = std::string(net::brand_slug(*brand));
  out.user_key = std::move(user_key);
  out.tab_id = std::move(row.tab_id);
  out.seq = row.seq;
  out.enqueued_at = near_now ? row.enqueued_at : now;
  out.action = std::move(row.action);
  out.application = std::move(row.application);
  out.details = std::move(row.details);
  out.details.try_emplace("deviceId", log->device_id);
  out.attempt = 0;
  out.launch = log->launch;
  out.mono_at = log->mono_ms();
  // The page forgets its copy once this answers, so the answer waits for the disk worker: the
  // line is then in its file (or, when the file could not be written, kept in memory).
  auto job = [log, out = std::move(out)](Reply<bool> reply) mutable {
    write_line_job(*log, std::move(out));
    start_upload_run(log);
    reply.send(true);
  };
  if (!row.handoff) {
    (void)co_await log->run_and_wait<bool>(std::move(job));
    co_return std::expected<void, std::string>{};
  }
  // As in settle_handoff: the line leaves the table and its write is queued in one step under
  // the table's lock. When the core wrote it meanwhile (its wait ran out, or the exit step took
  // it), the page's copy is the second one and is dropped.
  bool settled = false;
  auto queue = [&](DiskJob queued) {
    log->handed_lines.with([&](auto& lines) {
      auto it = lines.find(*row.handoff);
      if (it == lines.end()) {
        settled = true;
        return;
      }
      lines.erase(it);
      log->submit(std::move(queued));
    });
  };
  (void)co_await log->run_and_wait<bool>(std::move(job), std::move(queue));
  if (settled) shell::log_line("telemetry", kCameBackText);
  co_return std::expected<void, std::string>{};
}

// --- core-made lines ---------------------------------------------------------------------

void write_core_line(const std::shared_ptr<ExamLog>& log, net::Brand brand, std::optional<std::string> user_key,
                     std::optional<std::string> application, std::string action, Details details,
                     std::optional<LineStamps> stamps) {
  const std::string counter = application.value_or("");
  const std::uint64_t seq = log->core_seq.with([&](auto& seqs) { return ++seqs[counter]; });
  const std::int64_t enqueued_at = next_core_at(*log, wall_now_ms());
  const LineStamps used = stamps ? *stamps : LineStamps{enqueued_at, log->mono_ms()};

  details["tabId"] = log->launch_id;
  details["seq"] = seq;
  details["clientAt"] = client_at_text(used.at);
  details["mono"] = used.mono;
  details["deviceId"] = log->device_id;

  Row row;
  row.brand = std::string(net::brand_slug(brand));
  row.user_key = std::move(user_key);
  row.tab_id = log->launch_id;
  row.seq = seq;
  row.enqueued_at = enqueued_at;
  row.action = std::move(action);
  row.application = std::move(application);
  row.details = std::move(details);
  row.attempt = 0;
  row.launch = log->launch;
  row.mono_at = used.mono;
  queue_row(log, std::move(row));
}

void write_handed_line(const std::shared_ptr<ExamLog>& log, HandedLine line) {
  write_core_line(log, line.brand, std::move(line.user_key), std::move(line.application), std::move(line.action),
                  std::move(line.details), LineStamps{line.at, line.mono});
}

void build_line(const std::shared_ptr<ExamLog>& log, net::Brand brand, std::optional<std::string> user_key,
                std::optional<std::string> application, std::string action, Details details) {
  std::optional<TelemetryContext> ctx;
  if (application) {
    ctx = context_snapshot(*log);
    if (ctx && ctx->application != *application) ctx.reset();
  }
  auto sink = log->sink_copy();
  if (!sink || !*sink || !ctx) {
    write_core_line(log, brand, std::move(user_key), std::move(application), std::move(action), std::move(details));
    return;
  }

  std::string ref = core::uuid_v4_string();
  nlohmann::json payload{
      {"ref", ref}, {"action", action}, {"application", ctx->application}, {"details", nlohmann::json(details)}};
  HandedLine line;
  line.application = ctx->application;
  line.action = std::move(action);
  line.user_key = std::move(user_key);
  line.details = std::move(details);
  line.at = wall_now_ms();
  line.mono = log->mono_ms();
  line.brand = brand;
  log->handed_lines.with([&](auto& lines) { lines.insert_or_assign(ref, std::move(line)); });

  if (!(*sink)(payload)) {
    (void)settle_handoff(log, ref);
    return;
  }
  auto runtime = core::find_object<core::Runtime>();
  if (!runtime) {
    // Nothing could wait for the page: the core's copy goes now and a late return is dropped.
    (void)settle_handoff(log, ref, log->mono_ms() + kReturnWaitMs);
    return;
  }
  runtime->spawn(hand_over_line(log, std::move(ref)));
}

bool claim_handoff(ExamLog& log, std::string_view ref) { return claim_handoff(log, ref, log.mono_ms()); }

bool claim_handoff(ExamLog& log, std::string_view ref, std::int64_t mono_now) {
  return log.handed_lines.with([&](auto& lines) {
    auto it = lines.find(std::string(ref));
    if (it == lines.end()) return false;
    if (!it->second.claimed) {
      it->second.claimed = true;
      it->second.claimed_at = mono_now;
    }
    return true;
  });
}

std::optional<std::int64_t> settle_handoff(const std::shared_ptr<ExamLog>& log, const std::string& ref) {
  return settle_handoff(log, ref, log->mono_ms());
}

std::optional<std::int64_t> settle_handoff(const std::shared_ptr<ExamLog>& log, const std::string& ref,
                                           std::int64_t mono_now) {
  // The write is queued before the line leaves the table, both under the table's lock: at
  // every moment the line is in the table or in the disk queue, so the exit step, which writes
  // what the table still holds, can never miss it.
  return log->handed_lines.with([&](auto& lines) -> std::optional<std::int64_t> {
    auto it = lines.find(ref);
    if (it == lines.end()) return std::nullopt;
    if (it->second.claimed) {
      const std::int64_t remaining = it->second.claimed_at + kReturnWaitMs - mono_now;
      if (remaining > 0) return remaining;
    }
    write_handed_line(log, std::move(it->second));
    lines.erase(it);
    return std::nullopt;
  });
}

void write_handed_lines(const std::shared_ptr<ExamLog>& log) {
  // As in settle_handoff: every write is queued before the table lets go of its line.
  log->handed_lines.with([&](auto& lines) {
    std::vector<HandedLine*> ordered;
    ordered.reserve(lines.size());
    for (auto& [ref, line] : lines) ordered.push_back(&line);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const HandedLine* a, const HandedLine* b) { return a->mono < b->mono; });
    for (HandedLine* line : ordered) write_handed_line(log, std::move(*line));
    lines.clear();
  });
}

// --- the hand-over to the exam window ------------------------------------------------------

bool emit_own_line(platform::Windows& windows, const nlohmann::json& payload) {
  if (!windows.exists(kExamWindowLabel)) return false;
  return windows.emit(kOwnLineEvent, payload, kExamWindowLabel).has_value();
}

LineSink own_line_sink(platform::Windows& windows, std::weak_ptr<ExamLog> log) {
  platform::Windows* w = &windows;
  return [w, log = std::move(log)](const nlohmann::json& payload) {
    if (platform::ui::on_main_thread()) return emit_own_line(*w, payload);
    platform::ui::post([w, log, payload] {
      if (emit_own_line(*w, payload)) return;
      auto held = log.lock();
      const auto ref = payload.find("ref");
      if (held && ref != payload.end() && ref->is_string()) (void)settle_handoff(held, ref->get<std::string>());
    });
    return true;
  };
}

// --- command rows ----------------------------------------------------------------------------

std::vector<shell::CommandRow> telemetry_line_commands() {
  using shell::arg;
  using shell::CommandContext;
  using shell::opt;
  using shell::Outcome;
  return {
      shell::task(
          "telemetry_context",
          [](const CommandContext&, std::optional<ContextIn> ctx) -> boost::asio::awaitable<Outcome> {
            auto log = core::find_object<ExamLog>();
            if (!log) co_return Outcome::fail(std::string(kNoExamLogText));
            co_await set_telemetry_context(std::move(log), std::move(ctx));
            co_return Outcome::ok();
          },
          opt<ContextIn>("ctx"))
          .answers<shell::NoAnswer>(),
      shell::task(
          "telemetry_enqueue",
          [](const CommandContext&, WebRow row) -> boost::asio::awaitable<Outcome> {
            auto log = core::find_object<ExamLog>();
            if (!log) co_return Outcome::fail(std::string(kNoExamLogText));
            auto done = co_await enqueue_page_line(std::move(log), std::move(row));
            if (!done) co_return Outcome::fail(done.error());
            co_return Outcome::ok();
          },
          arg<WebRow>("row"))
          .answers<shell::NoAnswer>(),
      shell::task(
          "telemetry_claim",
          [](const CommandContext&, std::string handoff) -> boost::asio::awaitable<Outcome> {
            auto log = core::find_object<ExamLog>();
            if (!log) co_return Outcome::fail(std::string(kNoExamLogText));
            co_return Outcome::ok(claim_handoff(*log, handoff));
          },
          arg<std::string>("handoff"))
          .answers<bool>(),
  };
}

}  // namespace exam
