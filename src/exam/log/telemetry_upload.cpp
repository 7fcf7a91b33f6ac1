#include "exam/log/telemetry_upload.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "core/saturating.hpp"
#include "core/time.hpp"
#include "exam/log/telemetry_queue.hpp"
#include "net/api_client.hpp"
#include "net/api_error.hpp"
#include "net/brand.hpp"
#include "net/net.hpp"
#include "net/tenant_renewal.hpp"
#include "shell/log.hpp"

namespace exam {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using net::ApiError;
using upload_detail::UploadLine;

namespace {

constexpr std::string_view kLogPath = "/api/utils/log/set";
constexpr std::string_view kNavigation = "User navigated to question ";
constexpr std::int64_t kMinLeadMs = 1'000;
constexpr std::int64_t kDeferMs = 15'000;
constexpr std::int64_t kRenewalGapMs = 60'000;
constexpr std::array<std::int64_t, 5> kBackOffMs = {5'000, 10'000, 20'000, 40'000, 60'000};
constexpr auto kSendTimeout = std::chrono::seconds(15);

void log_telemetry(const std::string& text) { shell::log_line("telemetry", text); }

// Starts a task on the shared runtime; without one (no runtime registered) nothing runs.
void spawn_task(awaitable<void> task) {
  if (auto rt = core::find_object<core::Runtime>()) rt->spawn(std::move(task));
}

ExamLog::LineId id_of(const Row& r) { return {r.brand, r.user_key, r.tab_id, r.application, r.seq}; }

std::int64_t wall_now_ms() { return std::max<std::int64_t>(0, core::unix_millis_now()); }

// --- per-queue waits ---------------------------------------------------------------------

ExamLog::QueueWait queue_due(ExamLog& log, const std::string& key) {
  return log.back_off.with([&](auto& m) {
    auto it = m.find(key);
    return it == m.end() ? ExamLog::QueueWait{} : it->second;
  });
}

std::int64_t defer_queue(ExamLog& log, const std::string& key) {
  const std::int64_t due = log.mono_ms() + kDeferMs;
  log.back_off.with([&](auto& m) { m[key] = {due, 0}; });
  return due;
}

std::int64_t back_off_queue(ExamLog& log, const std::string& key) {
  const std::int64_t now = log.mono_ms();
  return log.back_off.with([&](auto& m) {
    auto& wait = m[key];
    const std::int64_t due = now + kBackOffMs[std::min<std::uint32_t>(wait.attempts, 4)];
    wait = {due, wait.attempts + 1};
    return due;
  });
}

void clear_back_off(ExamLog& log, const std::string& key) {
  log.back_off.with([&](auto& m) { m.erase(key); });
}

// --- lines ----------------------------------------------------------------------------------

void forget_entry(ExamLog& log, const UploadLine& line) {
  const auto id = id_of(line.row);
  log.refused_for.with([&](auto& m) { m.erase(id); });
  if (!line.file) {
    log.memory_rows.with([&](auto& rows) { std::erase_if(rows, [&](const Row& r) { return id_of(r) == id; }); });
    return;
  }
  // Queued behind nothing but earlier jobs, so the next pass's scan never sees the file again.
  log.submit([file = *line.file] {
    std::error_code ec;
    fs::remove(file, ec);
  });
}

bool refused_for_user(ExamLog& log, const Row& row, const std::string& user) {
  return log.refused_for.with([&](auto& m) {
    auto it = m.find(id_of(row));
    return it != m.end() && it->second.contains(user);
  });
}

// Stores the attempt number with the line; false when the line is gone (sent or forgotten).
awaitable<bool> store_attempt(ExamLog& log, const UploadLine& line, std::uint32_t attempt) {
  if (!line.file) {
    const auto id = id_of(line.row);
    co_return log.memory_rows.with([&](auto& rows) {
      for (auto& r : rows) {
        if (id_of(r) != id) continue;
        r.attempt = attempt;
        return true;
      }
      return false;
    });
  }
  Row row = line.row;
  row.attempt = attempt;
  auto job = [row = std::move(row), file = *line.file](Reply<bool> reply) mutable {
    write_row_job(row, file, std::move(reply));
  };
  auto existed = co_await log.run_and_wait<bool>(std::move(job));
  co_return existed.value_or(false);
}

// --- renewal after a 401 -------------------------------------------------------------------

struct RefusedSession {
  std::string slug;
  std::string token;
  net::IdentitySnapshot identity;
  net::Brand brand = 0;
};

awaitable<void> renew_refused_session(std::shared_ptr<ExamLog> log, RefusedSession s) {
  net::Net& n = *log->net;
  std::optional<ApiError> failure;
  bool replaced_meanwhile = false;
  {
    auto guard = co_await n.session_lock.read();
    if (!n.session.same_identity(s.identity, s.slug)) {
      failure = net::session_replaced_text();
    } else if (auto it = n.session.tenants.find(s.slug);
               it != n.session.tenants.end() && it->second.access_token != s.token) {
      replaced_meanwhile = true;  // another renewal already holds a newer token
    }
  }
  if (!failure && !replaced_meanwhile) {
    auto renewed = co_await net::renew_tenant_session(n, s.slug, s.identity, s.brand);
    if (!renewed) failure = std::move(renewed.error());
  }
  if (failure) {
    log_telemetry("the session a log line was refused with could not be renewed: " + failure->fmt());
    co_return;
  }
  start_upload_run(log, true);
}

void request_renewal(const std::shared_ptr<ExamLog>& log, RefusedSession s) {
  const std::int64_t now = log->mono_ms();
  const bool ask = log->renewal_asked.with([&](auto& m) {
    auto it = m.find(s.slug);
    if (it != m.end() && now - it->second < kRenewalGapMs) return false;
    m[s.slug] = now;
    return true;
  });
  if (ask) spawn_task(renew_refused_session(log, std::move(s)));
}

// --- what an answer means for the line and its queue ----------------------------------------

enum class Verdict {
  not_owner,   // keep it for its own student, go on
  expired,     // defer, ask a renewal, stop
  transient,   // back off, stop
  no_session,  // defer, stop
  refused,     // forget the line, log, go on
};

Verdict verdict_of(const ApiError& e) {
  using K = ApiError::Kind;
  switch (e.kind) {
    case K::server:
      if (e.status == 409 && e.code == "LOG_NOT_OWNER") return Verdict::not_owner;
      if (e.status == 401) return Verdict::expired;
      if (e.status == 408 || e.status == 429 || e.status >= 500) return Verdict::transient;
      return Verdict::refused;
    case K::offline:
    case K::not_json:
      return Verdict::transient;
    case K::no_session:
    case K::no_olympiad:
    case K::storage:
      return Verdict::no_session;
    case K::client:
      // A portal that sends its requests elsewhere is often showing a maintenance page for a
      // while: the line waits like one that did not get through.
      if (e.redirected) return Verdict::transient;
      break;
  }
  return Verdict::refused;
}

struct SendSession {
  std::string slug;
  std::string token;
  net::IdentitySnapshot identity;
};

// The tenant session of the line's olympiad, when it still belongs to `user`.
awaitable<std::expected<SendSession, ApiError>> session_for(net::Net& n, const std::string& slug,
                                                            const std::string& user) {
  auto guard = co_await n.session_lock.read();
  auto it = n.session.tenants.find(slug);
  if (it == n.session.tenants.end())
    co_return std::unexpected(ApiError::no_session("No session of this olympiad on this computer."));
  if (it->second.tenant_user_id != user) co_return std::unexpected(net::session_replaced_text());
  co_return SendSession{slug, it->second.access_token, n.session.tenant_session(slug)};
}

// The queue's user: the tenant user of the session held for the olympiad, when the queue's
// lines are that student's (or nobody's).
awaitable<std::optional<std::string>> queue_user(ExamLog& log, const std::string& slug, const Row& first) {
  if (!log.net) co_return std::nullopt;
  net::Net& n = *log.net;
  auto guard = co_await n.session_lock.read();
  auto it = n.session.tenants.find(slug);
  if (it == n.session.tenants.end()) co_return std::nullopt;
  if (first.user_key && *first.user_key != it->second.tenant_user_id) co_return std::nullopt;
  co_return it->second.tenant_user_id;
}

// Sends one queue's lines in order; the due time to note when the queue has to wait.
awaitable<std::optional<std::int64_t>> send_queue(std::shared_ptr<ExamLog> log, std::string key,
                                                  std::vector<UploadLine> lines, bool force) {
  ExamLog& l = *log;
  const auto wait = queue_due(l, key);
  if (!force && wait.due > l.mono_ms()) co_return wait.due;

  const std::string slug = lines.front().row.brand;
  const auto brand = net::brand_from_slug(slug);
  if (!brand) {
    for (const auto& line : lines) forget_entry(l, line);
    clear_back_off(l, key);
    co_return std::nullopt;
  }

  auto user = co_await queue_user(l, slug, lines.front().row);
  if (!user) co_return defer_queue(l, key);

  for (const auto& line : lines) {
    if (l.exiting.load()) co_return std::nullopt;
    if (refused_for_user(l, line.row, *user)) continue;
    const std::uint32_t before = line.row.attempt;
    const std::uint32_t attempt = before + 1;
    if (!co_await store_attempt(l, line, attempt)) continue;

    const std::uint64_t dropped = l.dropped_counts.with([&](auto& m) {
      auto it = m.find(key);
      return it == m.end() ? std::uint64_t{0} : it->second;
    });
    bool carried = false;
    const auto age = upload_detail::row_age_ms(line.row, wall_now_ms(), l.mono_ms(), l.launch);
    auto body = upload_detail::line_body(line.row, attempt, age, dropped, carried);

    auto session = co_await session_for(*l.net, slug, *user);
    std::optional<ApiError> error;
    if (!session) {
      error = std::move(session.error());
    } else {
      net::ApiRequest request;
      request.method = "POST";
      request.client = net::HttpClientKind::general;
      request.host = l.net->hosts().brand_host(*brand);
      request.path = std::string(kLogPath);
      request.body = std::move(body);
      request.bearer = session->token;
      request.own_timeout = kSendTimeout;
      auto answer = co_await l.net->api().request(std::move(request));
      if (answer) {
        forget_entry(l, line);
        if (carried) l.dropped_counts.with([&](auto& m) { m.erase(key); });
        continue;
      }
      error = std::move(answer.error());
    }

    switch (verdict_of(*error)) {
      case Verdict::not_owner:
        (void)co_await store_attempt(l, line, before);
        l.refused_for.with([&](auto& m) { m[id_of(line.row)].insert(*user); });
        log_telemetry(fmt::format("'{}' is another student's line; kept for its own student", line.row.action));
        continue;
      case Verdict::refused:
        forget_entry(l, line);
        log_telemetry(fmt::format("'{}' was refused and dropped: {}", line.row.action, error->fmt()));
        continue;
      case Verdict::expired: {
        const auto due = defer_queue(l, key);
        if (session) request_renewal(log, RefusedSession{session->slug, session->token, session->identity, *brand});
        co_return due;
      }
      case Verdict::transient:
        co_return back_off_queue(l, key);
      case Verdict::no_session:
        co_return defer_queue(l, key);
    }
  }
  clear_back_off(l, key);
  co_return std::nullopt;
}

awaitable<void> upload_timer(std::shared_ptr<ExamLog> log, std::int64_t at, std::int64_t now) {
  co_await log->clock->sleep(std::chrono::milliseconds(std::max<std::int64_t>(0, at - now)));
  const bool mine = log->armed_due.with([&](auto& slot) {
    if (slot != at) return false;
    slot.reset();
    return true;
  });
  if (mine && !log->exiting.load()) co_await upload_detail::upload_runner(log, false);
}

}  // namespace

namespace upload_detail {

std::int64_t row_age_ms(const Row& row, std::int64_t wall_now, std::int64_t mono_now, std::string_view launch) {
  // The stamps come from files: a damaged one may hold any value, so the differences saturate.
  const std::int64_t wall_age = core::sat_sub(wall_now, row.enqueued_at);
  const std::int64_t mono_age =
      row.mono_at && row.launch && *row.launch == launch ? core::sat_sub(mono_now, *row.mono_at) : 0;
  return std::max<std::int64_t>({wall_age, mono_age, 0});
}

nlohmann::json line_body(const Row& row, std::uint32_t attempt, std::int64_t queued_ms, std::uint64_t dropped,
                         bool& carried) {
  nlohmann::json details = nlohmann::json::object();
  for (const auto& [k, v] : row.details) details[k] = v;
  details["queuedMs"] = queued_ms;
  details["attempt"] = attempt;
  carried = dropped != 0 && !details.contains("outboxDropped");
  if (carried) details["outboxDropped"] = dropped;
  return {{"action", row.action},
          {"application", row.application ? nlohmann::json(*row.application) : nlohmann::json(nullptr)},
          {"details", std::move(details)}};
}

Trimmed trim_queue(std::vector<UploadLine> lines, std::int64_t wall_now) {
  Trimmed out;
  for (auto& line : lines) {
    if (core::sat_sub(wall_now, line.row.enqueued_at) > kMaxAgeMs)
      out.dropped.push_back(std::move(line));
    else
      out.kept.push_back(std::move(line));
  }
  std::stable_sort(out.kept.begin(), out.kept.end(), [](const UploadLine& a, const UploadLine& b) {
    const Row& x = a.row;
    const Row& y = b.row;
    // std::optional orders "none" before every value, as the lines without an application go.
    return std::tie(x.enqueued_at, x.tab_id, x.seq, x.application) <
           std::tie(y.enqueued_at, y.tab_id, y.seq, y.application);
  });
  if (out.kept.size() <= kQueueCap) return out;

  std::size_t excess = out.kept.size() - kQueueCap;
  std::vector<UploadLine> kept;
  kept.reserve(out.kept.size());
  for (auto& line : out.kept) {
    if (excess > 0 && line.row.action.starts_with(kNavigation)) {
      out.dropped.push_back(std::move(line));
      --excess;
    } else {
      kept.push_back(std::move(line));
    }
  }
  for (std::size_t i = 0; i < excess; ++i) out.dropped.push_back(std::move(kept[i]));
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(excess));
  out.kept = std::move(kept);
  return out;
}

awaitable<std::optional<std::int64_t>> upload_loop(std::shared_ptr<ExamLog> log, bool force) {
  const std::int64_t wall_now = wall_now_ms();
  std::optional<std::int64_t> next;
  auto note = [&next](std::optional<std::int64_t> due) {
    if (due) next = next ? std::min(*next, *due) : *due;
  };

  std::vector<UploadLine> lines;
  auto read = [root = log->root](Reply<std::vector<QueuedLine>> reply) { reply.send(scan_queues(root)); };
  auto queued = co_await log->run_and_wait<std::vector<QueuedLine>>(std::move(read));
  if (queued)
    for (auto& q : *queued) lines.push_back({std::move(q.row), std::move(q.file)});
  for (auto& row : log->memory_rows.copy()) lines.push_back({std::move(row), std::nullopt});

  std::vector<std::string> order;
  std::map<std::string, std::vector<UploadLine>> groups;
  for (auto& line : lines) {
    auto key = queue_key(line.row);
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.push_back(std::move(line));
  }

  std::vector<std::pair<std::string, std::vector<UploadLine>>> queues;
  for (const auto& key : order) {
    auto trimmed = trim_queue(std::move(groups[key]), wall_now);
    if (!trimmed.dropped.empty()) {
      for (const auto& line : trimmed.dropped) forget_entry(*log, line);
      log->dropped_counts.with([&](auto& m) { m[key] += trimmed.dropped.size(); });
      log_telemetry(fmt::format("{} log line(s) dropped for {}: older than six hours or over the cap",
                                trimmed.dropped.size(), key));
    }
    if (!trimmed.kept.empty()) queues.emplace_back(key, std::move(trimmed.kept));
  }
  std::stable_sort(queues.begin(), queues.end(), [](const auto& a, const auto& b) {
    return a.second.front().row.enqueued_at < b.second.front().row.enqueued_at;
  });

  for (auto& [key, queue] : queues) note(co_await send_queue(log, key, std::move(queue), force));
  co_return next;
}

awaitable<void> upload_runner(std::shared_ptr<ExamLog> log, bool force) {
  if (force) log->force_requested.store(true);
  log->run_requested.store(true);
  for (;;) {
    // The permit has no try-take: a runner that finds it held ends here, and the holder runs
    // the pass it asked for. Two runners racing for a free permit only wait on each other.
    if (log->upload_permit.available() == 0) co_return;
    auto permit = co_await log->upload_permit.acquire();
    std::optional<std::int64_t> next;
    while (log->run_requested.exchange(false) && !log->exiting.load()) {
      const bool forced = log->force_requested.exchange(false);
      next = co_await upload_loop(log, forced);
    }
    permit.unlock();
    if (next) schedule_upload(log, *next);
    if (!log->run_requested.load()) co_return;
  }
}

}  // namespace upload_detail

void start_upload_run(std::shared_ptr<ExamLog> log, bool force) {
  if (!log || log->exiting.load()) return;
  spawn_task(upload_detail::upload_runner(std::move(log), force));
}

void upload_now() {
  if (auto log = core::find_object<ExamLog>()) start_upload_run(std::move(log), true);
}

void schedule_upload(const std::shared_ptr<ExamLog>& log, std::int64_t at) {
  if (log->exiting.load()) return;
  const std::int64_t now = log->mono_ms();
  at = std::max(at, now + kMinLeadMs);
  const bool arm = log->armed_due.with([&](auto& slot) {
    if (slot && *slot <= at) return false;
    slot = at;
    return true;
  });
  if (arm) spawn_task(upload_timer(log, at, now));
}

std::vector<shell::CommandRow> upload_commands() {
  return {shell::task("telemetry_flush", [](const shell::CommandContext&) -> awaitable<shell::Outcome> {
            upload_now();
            co_return shell::Outcome::ok();
          }).answers<shell::NoAnswer>()};
}

}  // namespace exam
