#pragma once

// The pages' commands of the notifications: `notify_start` (a fresh look now),
// `notify_marks` (the student's marks, for the unread count) and `notify_mark_seen` (the
// student has seen the list).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "notify/marks.hpp"
#include "shell/bridge.hpp"

namespace net {
class Net;
}

namespace notify {

inline constexpr std::string_view kNoStampFolder = "no config directory for the notification stamps";
inline constexpr std::string_view kNothingToMark =
    "There is no olympiad open on this computer, so there is nothing to mark as read.";

// The current student's marks; four nones without a marks file or a student. Never fails.
boost::asio::awaitable<Marks> marks_of_student(std::shared_ptr<net::Net> net,
                                               std::optional<std::filesystem::path> path);

// Stamps the current student's read time and answers the marks as written, or the sentence
// or the system's error text.
boost::asio::awaitable<std::expected<Marks, std::string>> mark_seen(std::shared_ptr<net::Net> net,
                                                                    std::optional<std::filesystem::path> path);

// The rows of `notify_start` (at once), `notify_marks` and `notify_mark_seen` (tasks); none
// takes arguments.
std::vector<shell::CommandRow> notify_commands();

}  // namespace notify
