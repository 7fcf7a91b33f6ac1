#pragma once

// Proctoring log lines: how a line comes into being and reaches its queue.
//
// The exam page writes its own lines (`telemetry_enqueue`); the core completes each with the
// olympiad and the student of its queue. The core makes lines of its own through
// `build_line`; while the exam page of the line's application is open, such a line is first
// handed to that page with the event "telemetry:own-line" so that it goes back as a line of
// the page's own tab. A handed line that is not claimed within 3 s, or not sent back within
// 30,000 ms of its first claim, is written by the core itself. Either way it lands in its
// queue once: every path that takes a handed line out decides under the `handed_lines` lock.
//
// Every lock here is a plain one held for in-memory work only; no two are held together.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "exam/log/exam_log_records.hpp"
#include "exam/log/telemetry.hpp"
#include "net/brand.hpp"
#include "shell/bridge.hpp"

namespace platform {
class Windows;
}

namespace exam {

inline constexpr std::string_view kNoExamLogText = "the exam log is not available on this computer";
inline constexpr std::string_view kNotTelemetryLineText = "not a telemetry line";
inline constexpr std::string_view kNoOlympiadText = "no olympiad to send this line to";
inline constexpr std::string_view kCameBackText =
    "a handed-over line came back after this process had written it; kept once";
inline constexpr std::string_view kOwnLineEvent = "telemetry:own-line";
inline constexpr std::string_view kExamWindowLabel = "exam";

// How long a handed line waits for a claim, and for its return after the first claim.
inline constexpr std::int64_t kClaimWaitMs = 3000;
inline constexpr std::int64_t kReturnWaitMs = 30000;
// How far a page's own time stamp may lie from now before it is replaced by now.
inline constexpr std::int64_t kPageClockSlackMs = 86400000;

// {"platform": "desktop", "os": <this desktop>}: "windows" on Windows, "linux" here — the
// description says what is true where the client runs, as the shell's `host` answer does.
nlohmann::json client_details();
Details client_details_map();

// True exactly for the four actions the core reports itself, byte for byte.
bool app_event_action(std::string_view action);

// Wall clock in Unix ms, 0 before 1970.
std::int64_t wall_now_ms();
// "2026-12-14T07:20:23.045Z" (UTC, always three fraction digits); "" for a year outside 0..9999.
std::string client_at_text(std::int64_t unix_ms);

// --- the telemetry context -------------------------------------------------------------

std::optional<TelemetryContext> context_snapshot(ExamLog& log);
// Sets both renewal streaks closed.
void close_refresh_streaks(ExamLog& log);
// The exam window went: the context becomes none.
void clear_telemetry_context(ExamLog& log);

// Whether a text may be an application id (1 to 64 path-segment characters) or a tab id (4 to 64).
bool is_application_id(std::string_view text);
bool is_tab_id(std::string_view text);

// `telemetry_context`: a valid `ctx` sets the context with the entered olympiad's brand and
// tenant user id; null or invalid clears it. A change of application, tab or student closes
// the renewal streaks.
boost::asio::awaitable<void> set_telemetry_context(std::shared_ptr<ExamLog> log, std::optional<ContextIn> ctx);

// --- page lines --------------------------------------------------------------------------

// `telemetry_enqueue`: checks, completes and queues one line of the page; a sent-back line
// whose hand-over was settled already is dropped (logged) and answers success.
boost::asio::awaitable<std::expected<void, std::string>> enqueue_page_line(std::shared_ptr<ExamLog> log, WebRow row);

// --- core-made lines ---------------------------------------------------------------------

// The one way to report a core-made line. Never fails and never waits for the disk or the page.
void build_line(const std::shared_ptr<ExamLog>& log, net::Brand brand, std::optional<std::string> user_key,
                std::optional<std::string> application, std::string action, Details details);

struct LineStamps {
  std::int64_t at = 0;    // wall clock, Unix ms
  std::int64_t mono = 0;  // ms since the exam log started
};

// Completes a core-made line (sequence, time, tab, device) and queues it.
void write_core_line(const std::shared_ptr<ExamLog>& log, net::Brand brand, std::optional<std::string> user_key,
                     std::optional<std::string> application, std::string action, Details details,
                     std::optional<LineStamps> stamps = std::nullopt);
// A handed line, with the stamps of the moment it was made.
void write_handed_line(const std::shared_ptr<ExamLog>& log, HandedLine line);

// True when the ref names a handed line; the first claim starts its return window.
bool claim_handoff(ExamLog& log, std::string_view ref);
bool claim_handoff(ExamLog& log, std::string_view ref, std::int64_t mono_now);
// Writes the handed line when its time is up and answers nothing; while a claimed line is
// still within its return window, answers the milliseconds left. Nothing for an unknown ref.
std::optional<std::int64_t> settle_handoff(const std::shared_ptr<ExamLog>& log, const std::string& ref);
std::optional<std::int64_t> settle_handoff(const std::shared_ptr<ExamLog>& log, const std::string& ref,
                                           std::int64_t mono_now);

// The exit step: takes every handed line still out with the page and writes each, oldest
// first, to its queue (jobs on the disk worker, so they precede whatever is queued next).
void write_handed_lines(const std::shared_ptr<ExamLog>& log);

// --- the hand-over to the exam window ------------------------------------------------------

// On the main thread: sends "telemetry:own-line" with the payload to the window "exam" only;
// false when there is no such window or the event could not be sent.
bool emit_own_line(platform::Windows& windows, const nlohmann::json& payload);

// The exam log's sink for `ExamLog::install_sink`. On the main thread it answers
// emit_own_line; from another thread it posts the emission to the main thread and answers
// true, and a line the window then cannot take is written at once from there. `windows`
// must outlive the exam log.
LineSink own_line_sink(platform::Windows& windows, std::weak_ptr<ExamLog> log);

// --- command rows ----------------------------------------------------------------------------

// `telemetry_context`, `telemetry_enqueue`, `telemetry_claim`, on the registered ExamLog.
std::vector<shell::CommandRow> telemetry_line_commands();

}  // namespace exam
