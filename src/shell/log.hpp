#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace shell {

// Writes one line "<time> [<scope>] <text>\n" to standard error and, once the log directory
// is known, appends it to "corvantis.log" there. Credentials are masked over the whole line
// first (mask_secrets). Callable from any thread; never fails toward the caller and never
// throws.
void log_line(std::string_view scope, std::string_view text) noexcept;

// As log_line, but only the first time this run that the same scope and text come: for a
// fault found by a reader that runs again and again (a state file that does not read).
void log_once(std::string_view scope, std::string_view text) noexcept;

// As log_line, but a cause already written within `hold_off` is not written again: for the
// failures of calls a page repeats (one polling through a captive portal would otherwise fill
// the log). A cause is the scope and the masked text with every run of digits taken as one, so
// the timings and positions in a transport's or a parser's text do not make a new cause. Texts
// that differ otherwise (an id in letters) are new causes, so a scope writes at most
// log_detail::held_lines_per_scope lines in one hold-off, counted from its first line; the
// lines past them are counted, and the count is written under the scope as "<N> more held" by
// the first line of the log (of any scope) after that hold-off, or by write_held_counts. The hold-off runs on the log's clock. A text
// longer than 2,048 bytes is written as its head and its whole length.
void log_held(std::string_view scope, std::string_view text,
              std::chrono::nanoseconds hold_off = std::chrono::minutes(10)) noexcept;

// Writes now, under each scope, the count of the lines log_held held back in its current
// hold-off, and starts every scope afresh: for the program's end, which no later line follows.
void write_held_counts() noexcept;

// Sets the log directory once per process. A second call (or an empty path) changes nothing
// and answers false.
bool set_log_dir(std::filesystem::path dir);

namespace log_detail {

inline constexpr std::string_view file_name = "corvantis.log";
inline constexpr std::string_view older_file_name = "corvantis.log.1";
inline constexpr std::uintmax_t rotate_at = 5'242'880;
// The lines log_held writes under one scope in one hold-off.
inline constexpr std::size_t held_lines_per_scope = 20;

// Replaces the clock the line's time and log_held's hold-off come from; none restores the
// system's.
void set_clock(std::shared_ptr<const core::Clock> clock);

// Forgets the log directory and the causes held off, so a test can set another one and start
// afresh. Tests only.
void reset_log_dir();

}  // namespace log_detail
}  // namespace shell
