#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace shell {

// Writes one line "<time> [<scope>] <text>\n" to standard error and, once the log directory
// is known, appends it to "corvantis.log" there. Credentials are masked over the whole line
// first. Callable from any thread; never fails toward the caller and never throws.
void log_line(std::string_view scope, std::string_view text) noexcept;

// As log_line, but only the first time this run that the same scope and text come: for a
// fault found by a reader that runs again and again (a state file that does not read).
void log_once(std::string_view scope, std::string_view text) noexcept;

// As log_line, but a cause already written within `hold_off` is not written again: for the
// failures of calls a page repeats (one polling through a captive portal would otherwise fill
// the log). A cause is the scope and the masked text with every run of digits taken as one, so
// the timings and positions in a transport's or a parser's text do not make a new cause. The
// hold-off runs on the log's clock. A text longer than 2,048 bytes is written as its head and
// its whole length.
void log_held(std::string_view scope, std::string_view text,
              std::chrono::nanoseconds hold_off = std::chrono::minutes(10)) noexcept;

// Sets the log directory once per process. A second call (or an empty path) changes nothing
// and answers false.
bool set_log_dir(std::filesystem::path dir);

// Replaces the values of credentials in a line with "[redacted]": the values after
// "access_token=", "X-Amz-Signature=", "x-amz-signature=" and "X-Amz-Security-Token=" (any
// case), the "code" and "token" query parameters, the "refreshToken", "accessToken",
// "tenantRefreshToken", "grantSecret", "linkToken", "password", "idToken", "codeVerifier",
// "client_secret" and "code_verifier" fields or parameters, the JSON fields "token",
// "access_token", "refresh_token" and "id_token", the credential of an "Authorization" header
// or field (its scheme kept) and the value of an "x-recording-token" one (both names in any
// case), and tokens that begin with the services' token prefix. A field's value in quotes runs
// to its closing quote.
std::string mask_secrets(std::string line);

namespace log_detail {

inline constexpr std::string_view file_name = "corvantis.log";
inline constexpr std::string_view older_file_name = "corvantis.log.1";
inline constexpr std::uintmax_t rotate_at = 5'242'880;

// Replaces the clock the line's time and log_held's hold-off come from; none restores the
// system's.
void set_clock(std::shared_ptr<const core::Clock> clock);

// Forgets the log directory and the causes held off, so a test can set another one and start
// afresh. Tests only.
void reset_log_dir();

}  // namespace log_detail
}  // namespace shell
