#pragma once

// The small file work of the exam page's own files (essay drafts, unsent answers, the
// pending-survey marker), done inline by their command tasks. Failures are the texts the
// pages show: the system's description of the error and its code, "Permission denied
// (os error 13)", or a text of our own where there is no code.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace exam::files {

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// "<description> (os error <code>)" for an errno value.
std::string os_error_text(int code);

// The text in double quotes, with a backslash before a quote or a backslash inside and escapes
// for control characters: a"b -> "a\"b", a line feed -> "\n", U+0001 -> "\u{1}".
std::string quoted(std::string_view text);

bool is_utf8(std::string_view bytes);

// The whole file as UTF-8 text; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& file);

// Creates the folder and every missing folder above it.
std::expected<void, std::string> make_folders(const std::filesystem::path& folder);

// Writes `bytes` to `temporary` (created or truncated), flushes it to the disk, renames it over
// `target` and flushes the folder, so a power cut leaves the old content or the new, never an
// empty file. A failure leaves the target as it was and may leave the temporary behind; the
// next write replaces it.
std::expected<void, std::string> replace_through(const std::filesystem::path& target,
                                                 const std::filesystem::path& temporary, std::string_view bytes);

// As replace_through, but the temporary is made anew (a leftover is deleted first); a failure
// before the rename deletes it.
std::expected<void, std::string> replace_flushed(const std::filesystem::path& target,
                                                 const std::filesystem::path& temporary, std::string_view bytes);

// Deletes a file; a missing one is no failure.
std::expected<void, std::string> remove_file(const std::filesystem::path& file);

// Deletes a folder with everything in it; a missing one is no failure.
std::expected<void, std::string> remove_folder(const std::filesystem::path& folder);

// The writes of one file share its fixed temporary name, so two of them must not overlap (their
// bytes would mix). A writer holds this lock for the target around its synchronous file work,
// never across a suspension.
std::unique_lock<std::mutex> lock_writes_of(const std::filesystem::path& target);

}  // namespace exam::files
