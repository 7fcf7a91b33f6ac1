#pragma once

// The sender of the proctoring log lines: a background pass of the exam log that reads every
// queue (files and the lines kept in memory), trims it to six hours and 400 lines, and posts
// each line to "/api/utils/log/set" on the portal of its olympiad with that olympiad's tenant
// session, deleting what the service has taken. One pass runs at a time; triggers that arrive
// during a pass fold into one further pass. Queues that must wait (no session yet, a transient
// failure) are retried by the upload's own timer.
//
// The tasks run on the shared runtime registered at start-up; without one nothing is started.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "exam/log/telemetry.hpp"
#include "shell/bridge.hpp"

namespace exam {

// Starts one upload run on the shared runtime and returns without waiting: a pass now unless
// one is running, which then runs once more. `force` makes that pass ignore the queues' waits.
// The line writer calls it with force false after every line it wrote or kept in memory.
// Once the exit step has begun (ExamLog::exiting) it starts nothing, and neither does the timer.
void start_upload_run(std::shared_ptr<ExamLog> log, bool force = false);

// A forced run of the process-wide exam log, when there is one; otherwise nothing.
void upload_now();

// Arms the upload timer for `at` (on ExamLog::mono_ms()), never less than 1 s ahead; an
// armed timer that fires no later than `at` is kept instead. Start-up calls it with now + 15 s.
void schedule_upload(const std::shared_ptr<ExamLog>& log, std::int64_t at);

// The command `telemetry_flush`: a forced run when the exam log exists; answers null.
std::vector<shell::CommandRow> upload_commands();

namespace upload_detail {

// One queued line in a pass, with its file; none for a line kept in memory.
struct UploadLine {
  Row row;
  std::optional<std::filesystem::path> file;
};

struct Trimmed {
  std::vector<UploadLine> kept;  // in sending order
  std::vector<UploadLine> dropped;
};

inline constexpr std::int64_t kMaxAgeMs = 21'600'000;  // six hours
inline constexpr std::size_t kQueueCap = 400;

// Drops the lines over six hours old, orders the rest (enqueuedAt, tab, seq, application) and
// keeps at most 400 of them, navigation lines going first.
Trimmed trim_queue(std::vector<UploadLine> lines, std::int64_t wall_now);

// The larger of the wall age and, for a line of this run, the age on the exam log's clock.
std::int64_t row_age_ms(const Row& row, std::int64_t wall_now, std::int64_t mono_now, std::string_view launch);

// The posted body {"action","application","details"}; the details get "attempt", "queuedMs"
// and, when `dropped` is not 0 and the page put none there, "outboxDropped". `carried` tells
// whether the queue's count went with it.
nlohmann::json line_body(const Row& row, std::uint32_t attempt, std::int64_t queued_ms, std::uint64_t dropped,
                         bool& carried);

// One pass over every queue; the next due time of a queue that has to wait, if any.
boost::asio::awaitable<std::optional<std::int64_t>> upload_loop(std::shared_ptr<ExamLog> log, bool force);

// Runs passes while they are asked for, holding the upload permit, then arms the timer.
boost::asio::awaitable<void> upload_runner(std::shared_ptr<ExamLog> log, bool force);

}  // namespace upload_detail

}  // namespace exam
