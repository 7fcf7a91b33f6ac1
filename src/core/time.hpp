#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace core {

// Rounds to the nearest millisecond; a half millisecond rounds away from zero.
std::chrono::sys_time<std::chrono::milliseconds> round_millis(std::chrono::system_clock::time_point t);

// RFC 3339 in UTC, "YYYY-MM-DDTHH:MM:SS[.f|.ff|.fff]Z": the instant is rounded to the
// millisecond first, and the fraction appears only when it is not zero, without trailing
// zeros (45.120 s -> "45.12", 45.000 s -> "45").
std::string rfc3339_millis(std::chrono::system_clock::time_point t);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis(std::chrono::system_clock::time_point t);
std::int64_t unix_millis_now();

}  // namespace core
