#pragma once

// One row of the notifications service's list as the poller uses it, read by a lenient
// reader that refuses nothing: an unusable value takes its fallback, a row without a usable
// `_id` is left out. The page form goes to the main window in "notify:new".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace notify {

struct Notification {
  std::string id;  // the service's `_id`
  std::string title = "Notification";
  std::optional<std::string> short_text;  // trimmed
  std::optional<std::string> created_at;  // as received; parsed where compared
  bool promotional = false;
  friend bool operator==(const Notification&, const Notification&) = default;
};

// None when the row is not an object or its `_id` is not a string.
std::optional<Notification> read_notification(const nlohmann::json& row);

// The rows under `result` that read, in order; none when `result` is missing or not an array.
std::vector<Notification> read_notifications(const nlohmann::json& answer);

// {createdAt, id, short, title}: built as a value, keys in byte order, promotional left out.
nlohmann::json page_form(const Notification& n);
nlohmann::json page_form(const std::vector<Notification>& list);

// A moment of a row, as parsed from its text; compared, never shown.
using RowTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// An RFC 3339 timestamp with its offset or "Z" ("2026-03-01T10:00:00.25+01:00"); fractions
// beyond nanoseconds are cut. None for anything else, also for a date that does not exist.
std::optional<RowTime> parse_time(std::string_view text);

// The row's `createdAt` parsed; none when it is missing or does not parse.
std::optional<RowTime> row_time(const Notification& n);

// Both ends trimmed of Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace notify
