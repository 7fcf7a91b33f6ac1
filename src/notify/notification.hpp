#pragma once

// One row of the notifications service's list as the poller uses it, read by a lenient
// reader that refuses nothing: an unusable value takes its fallback, a row without a usable
// `_id` is left out. The page form goes to the main window in "notify:new".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace notify {

struct Notification {
  std::string id;                         // the service's `_id`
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

// Both ends trimmed of Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace notify
