#pragma once

// The wills of exam tabs: "will-<application>.json" in the exam log's folder, one per
// application, saying which tab last held the exam, for which student, in which phase, when it
// was last alive, in which run and exam window, and whether that tab ended in an orderly way.
// A tab that (re)starts an exam takes the will over and learns what the earlier tab left; a
// crash, a second exam window or a second tab can be told apart from the answer.
//
// Every read or write of a will file is a job on the exam log's disk worker holding
// `store_lock` for the whole of its file work; the page commands wait for their job without
// holding any lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/registry.hpp"
#include "exam/log/exam_log_records.hpp"
#include "exam/log/telemetry.hpp"
#include "shell/bridge.hpp"

namespace exam {

inline constexpr std::string_view kNotAnApplicationId = "not an application id";
// A will older than this is no longer taken over, and the start-up sweep removes it.
inline constexpr std::int64_t kWillLifetimeMs = 21'600'000;

// folder / "will-<id>.json", or none when the id is not a path segment.
std::optional<std::filesystem::path> will_path(const std::filesystem::path& folder, std::string_view application_id);

// Whether a tab may take over `stored`: the same known student, this computer, another tab, at
// most six hours old (a will stamped in the future passes) and in phase "active" or "preparing".
bool will_take_over_test(const Will& stored, const std::optional<std::string>& student, std::string_view device_id,
                         std::string_view tab_id, std::int64_t now);

// Writes a will whole through a temporary file beside it.
std::expected<void, std::string> write_will(const std::filesystem::path& file, const Will& will);

// --- disk jobs (run on the worker; each holds store_lock for its file work) -----------------

// The take-over: the stored will when the test passes (and the file is rewritten for the new
// tab), else none and nothing written.
std::optional<Will> take_over_will(ExamLog& log, const std::filesystem::path& file, const std::string& tab_id,
                                   const std::optional<std::string>& student, std::int64_t now,
                                   std::uint64_t window_gen);
// Writes a tick's will unless its tab's exam window was destroyed; the write error's text, or none.
std::optional<std::string> tick_will(ExamLog& log, const std::filesystem::path& file, const Will& will);
// Removes every will that does not read or is more than six hours older than `now`.
void sweep_wills_job(ExamLog& log, std::int64_t now);
// Marks this run's wills of exam-window generation `gen` clean and closes their tabs for ticks.
void mark_window_wills_clean_job(ExamLog& log, std::uint64_t gen);
// Marks this run's wills clean.
void mark_clean_exit_job(ExamLog& log);

// --- operations for the rest of the program -------------------------------------------------

// Hands the start-up sweep to the worker; the first will job of a run.
void sweep_wills(const std::shared_ptr<ExamLog>& log);
// The exam window was destroyed: raises the window generation, clears the telemetry context,
// closes the renewal streaks and hands the window's marks to the worker. Returns at once.
void mark_window_wills_clean(const std::shared_ptr<ExamLog>& log);
// Deletes (without waiting) the wills of the given students; nothing when the list is empty.
void forget_user_wills(const std::shared_ptr<ExamLog>& log, std::vector<std::string> user_ids);
// Hands the worker the clean-exit mark of this run's wills; `done` runs after it, on the worker.
void mark_clean_exit(const std::shared_ptr<ExamLog>& log, std::move_only_function<void()> done);

// --- the page commands (a null log fails with "the exam log is not available on this computer")
// -----------------------------------

boost::asio::awaitable<std::expected<WillTakeover, std::string>> exam_will_take(std::shared_ptr<ExamLog> log,
                                                                                std::string application_id,
                                                                                std::string tab_id);
boost::asio::awaitable<std::expected<void, std::string>> exam_will_tick(std::shared_ptr<ExamLog> log, WillTick tick);
std::expected<void, std::string> exam_will_exit(const std::shared_ptr<ExamLog>& log, std::string application_id,
                                                std::string tab_id);
std::expected<void, std::string> exam_will_clear(const std::shared_ptr<ExamLog>& log, std::string_view application_id);

// `exam_will_take`, `exam_will_tick`, `exam_will_exit`, `exam_will_clear` on the exam log that
// `find` gives (the registered one unless a test says otherwise).
using ExamLogFinder = std::function<std::shared_ptr<ExamLog>()>;
std::vector<shell::CommandRow> will_commands(ExamLogFinder find = &core::find_object<ExamLog>);

}  // namespace exam
