#pragma once

// The exam log: what the exam window must not lose when the client stops unexpectedly (the
// wills of exam tabs and the proctoring log lines waiting for the exam log service), kept in
// the folder "telemetry" of the data directory. One ExamLog exists per run, made at start-up
// when there is a data directory, registered as a shared object and found by everything else
// through core::find_object<exam::ExamLog>().
// Its files are read and written only by jobs on its disk worker "exam-log-disk".
//
// Every lock here is a plain lock held for short in-memory work, never while waiting for the
// disk worker; `upload_permit` is the one asynchronous lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/sync.hpp"
#include "exam/log/exam_log_records.hpp"
#include "exam/log/telemetry_worker.hpp"
#include "net/brand.hpp"

namespace net {
class Net;
}

namespace exam {

// A value behind a plain lock of its own.
template <typename T>
class Guarded {
 public:
  template <typename F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T copy() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// Hands one core-made line to the exam window: true when a window "exam" exists and the
// event carrying the line was sent to it.
using LineSink = std::function<bool(const nlohmann::json& line)>;

// --- proctoring log lines: the telemetry context, handed lines and renewal streaks ----------

// What the exam page is on, set by `telemetry_context`; `q` is written by will ticks.
struct TelemetryContext {
  std::optional<std::int64_t> q;
  std::string application;
  std::string tab_id;
  std::optional<std::string> user_key;  // tenant user id of the entered olympiad when set
  std::optional<net::Brand> brand;      // the entered olympiad when set
};

// A core-made line handed to the exam page and not yet back.
struct HandedLine {
  bool claimed = false;
  std::int64_t claimed_at = 0;  // mono_ms() of the first claim
  std::string application;
  std::string action;
  std::optional<std::string> user_key;
  Details details;
  std::int64_t at = 0;    // Unix ms when made
  std::int64_t mono = 0;  // mono_ms() when made
  net::Brand brand = 0;
};

// Consecutive failed session renewals of one realm.
struct RefreshStreak {
  std::optional<std::int64_t> since;  // Unix ms of the first failure; none when closed
  std::uint32_t attempts = 0;
};

struct RefreshStreaks {
  RefreshStreak hub;
  RefreshStreak tenant;
};

// --- end of proctoring log lines -----------------------------------------------------------

class ExamLog {
 public:
  // Builds the state with empty tables, no worker thread yet and no sink. `net` may be empty
  // only where no service client exists (tests); the device id is then empty.
  // Its waits (the page's hand-over, the upload runs) and its monotonic stamps run on `clock`.
  static std::shared_ptr<ExamLog> create(std::filesystem::path root, std::shared_ptr<net::Net> net, std::string launch,
                                         std::shared_ptr<const core::Clock> clock = core::system_clock());
  // The same with a worker slot whose thread is started by `start` (tests).
  static std::shared_ptr<ExamLog> create(std::filesystem::path root, std::shared_ptr<net::Net> net, std::string launch,
                                         ThreadStarter start,
                                         std::shared_ptr<const core::Clock> clock = core::system_clock());

  ExamLog(const ExamLog&) = delete;
  ExamLog& operator=(const ExamLog&) = delete;

  // A sending end of the job queue, starting the worker thread on first use.
  std::optional<JobSender> worker_sender() { return worker.sender(); }

  // Queues a job for the disk worker; runs it at once on this thread when the worker cannot
  // take it. Never waits for queued jobs.
  void submit(DiskJob job) { worker.submit(std::move(job)); }

  // Runs `job` (called with the Reply<T> it must answer on) on the disk worker and awaits its
  // answer; none when the job ended without answering (it threw). The caller's thread is not
  // blocked, except while a job runs in place because the worker cannot be had. Name the job
  // before awaiting: `auto job = [...](Reply<T> r) {...}; co_await log->run_and_wait<T>(std::move(job));`
  template <typename T, typename Job>
  requires std::invocable<Job&, Reply<T>> boost::asio::awaitable<std::optional<T>> run_and_wait(Job job);
  // The same, with the queueing left to `queue`, which is called at once with the job ready to
  // submit: it may submit it under a lock of its own, or drop it (the answer is then none).
  template <typename T, typename Job, typename Queue>
  requires std::invocable<Job&, Reply<T>> && std::invocable<Queue&, DiskJob> boost::asio::awaitable<std::optional<T>>
  run_and_wait(Job job, Queue queue);

  // Replaces the hand-over function of core-made lines.
  void install_sink(LineSink sink);
  // A copy of the hand-over function; null until one is installed.
  std::shared_ptr<const LineSink> sink_copy();

  // Whole milliseconds elapsed since `started` on `clock`: the exam log's monotonic clock.
  std::int64_t mono_ms() const;

  const std::filesystem::path root;  // the folder "telemetry" in the data directory
  const std::string launch;          // this run's launch text (a UUID)
  const std::string launch_id;       // its first 16 hexadecimal digits: the tab of core-made lines
  const std::string device_id;       // the device id of the service client at creation
  const std::shared_ptr<const core::Clock> clock;
  const std::chrono::steady_clock::time_point started;
  const std::shared_ptr<net::Net> net;

  Guarded<std::map<std::string, std::uint64_t>> core_seq;        // last core line number per application
  std::atomic<std::int64_t> last_core_at{0};                     // largest wall stamp of a core line
  std::atomic<std::uint64_t> window_gen{0};                      // exam windows destroyed in this run
  Guarded<std::vector<Row>> memory_rows;                         // lines whose file could not be written
  Guarded<std::map<std::string, std::uint64_t>> dropped_counts;  // trimmed lines not yet reported, per queue
  core::AsyncSemaphore upload_permit{1};                         // held by the one running upload pass
  Guarded<std::optional<std::int64_t>> armed_due;                // the armed upload timer, on mono_ms()
  Guarded<std::set<std::string>> closed_tabs;                    // tabs whose exam window was destroyed
  // Held by every job that reads or writes will files for the whole of its disk work, and by
  // the clean-up jobs of account deletion; guards nothing but the order of that work.
  std::mutex store_lock;
  std::atomic<bool> run_requested{false};
  std::atomic<bool> force_requested{false};
  // Set by the exit step before it queues its last lines: from then on no upload pass starts
  // and a running one sends nothing more, so nothing reaches the service after the process
  // has let go of its lines (they go at the next launch).
  std::atomic<bool> exiting{false};

  // --- log-line upload: per-queue waits, renewals asked after a 401, refused lines ----------
  struct QueueWait {
    std::int64_t due = 0;  // on mono_ms()
    std::uint32_t attempts = 0;
  };
  // brand, user key, tab, application and seq: two lines with equal values are the same line.
  struct LineId {
    std::string brand;
    std::optional<std::string> user_key;
    std::string tab_id;
    std::optional<std::string> application;
    std::uint64_t seq = 0;
    friend auto operator<=>(const LineId&, const LineId&) = default;
  };
  Guarded<std::map<std::string, QueueWait>> back_off;            // by queue key; none: due at once
  Guarded<std::map<std::string, std::int64_t>> renewal_asked;    // brand slug to mono_ms() of the ask
  Guarded<std::map<LineId, std::set<std::string>>> refused_for;  // tenant users that refused the line
  // --- end of log-line upload ---------------------------------------------------------------

  DiskWorker worker;

  // --- proctoring log lines --------------------------------------------------------------
  Guarded<std::optional<TelemetryContext>> context;         // none until the page sets one
  Guarded<std::map<std::string, HandedLine>> handed_lines;  // by ref
  Guarded<RefreshStreaks> refresh_streaks;                  // both closed at start
  // --- end of proctoring log lines ---------------------------------------------------------

 private:
  ExamLog(std::filesystem::path root, std::shared_ptr<net::Net> net, std::string launch, ThreadStarter start,
          std::shared_ptr<const core::Clock> clock);

  Guarded<std::shared_ptr<const LineSink>> sink_;
};

// The run's launch text: a random version 4 UUID, lower case and hyphenated, made on first
// use and kept for the rest of the run.
const std::string& launch_uuid();
// Fixes the launch text if nothing has made it yet.
void launch_identity_init();
// The launch id of a launch text: its first 16 hexadecimal digits, or "launch0000000000"
// when it has fewer than 4.
std::string launch_id_of(std::string_view launch);

// The hexadecimal digits of `text` in order and case as they stand, at most `limit` of them.
std::string keep_hex_digits(std::string_view text, std::size_t limit);

// Writes a whole exam-log file: creates the missing folders above `target`, then writes
// through a temporary file beside it that is renamed over it (core::write_file_atomic). On
// failure the target keeps its earlier contents and the error is a lower-case text. `whole`
// runs once the temporary is whole, before the rename.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const std::function<void()>& whole = {});

// --- implementation ---------------------------------------------------------------------

template <typename T, typename Job>
requires std::invocable<Job&, Reply<T>> boost::asio::awaitable<std::optional<T>> ExamLog::run_and_wait(Job job) {
  return run_and_wait<T>(std::move(job), [this](DiskJob queued) { submit(std::move(queued)); });
}

template <typename T, typename Job, typename Queue>
requires std::invocable<Job&, Reply<T>> && std::invocable<Queue&, DiskJob> boost::asio::awaitable<std::optional<T>>
ExamLog::run_and_wait(Job job, Queue queue) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::optional<T>)>(
      [](auto handler, Queue queue, Job job) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        // The answer always resumes the caller through its executor, never inline on the worker.
        Reply<T> reply([handler = std::move(handler), work = std::move(work)](std::optional<T> answer) mutable {
          // The work guard travels with the answer and ends on the caller's thread: ending it
          // here could touch a runtime that the resumed caller has already taken down.
          auto ex = work.get_executor();
          boost::asio::post(
              ex, [handler = std::move(handler), answer = std::move(answer), work = std::move(work)]() mutable {
                std::move(handler)(std::move(answer));
                work.reset();
              });
        });
        queue(DiskJob([job = std::move(job), reply = std::move(reply)]() mutable { job(std::move(reply)); }));
      },
      boost::asio::use_awaitable, std::move(queue), std::move(job));
}

}  // namespace exam
