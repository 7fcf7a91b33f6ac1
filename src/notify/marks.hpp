#pragma once

// Which desktop notifications have been raised and seen, per student and olympiad
// ("notifications.json", indented, in the application configuration directory). `Marks`
// alone, compact, answers `notify_marks` and `notify_mark_seen`.
//
// The file is written whole through a temporary file and a rename like every other file of
// the client: a crash while it is written leaves the old marks, never a cut file that would
// throw away every student's read time.
//
// The poller and the two commands each read the whole file, change one student's entry and
// write it back; `update_marks` does that under one process-wide lock, so a read time
// stamped by the student while the poller waits for the services is never written over.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "notify/notification.hpp"

namespace notify {

// All four are date-time texts (or an id) kept as received or made.
struct Marks {
  std::optional<std::string> raised_through;  // createdAt of the newest notification raised or passed over
  std::optional<std::string> raised_id;       // its _id
  std::optional<std::string> seen_at;         // when the student last marked them seen
  std::optional<std::string> first_seen_at;   // when the poller first looked
  friend bool operator==(const Marks&, const Marks&) = default;
};

constexpr auto json_fields(core::json::tag<Marks>) {
  using namespace core::json;
  return fields<Marks>("Marks", optional("raisedThrough", &Marks::raised_through),
                       optional("raisedId", &Marks::raised_id), optional("seenAt", &Marks::seen_at),
                       optional("firstSeenAt", &Marks::first_seen_at));
}

struct MarksFile {
  // By student key ("<account id>/<organization>").
  std::map<std::string, Marks> students;
  friend bool operator==(const MarksFile&, const MarksFile&) = default;
};

constexpr auto json_fields(core::json::tag<MarksFile>) {
  using namespace core::json;
  return fields<MarksFile>("MarksFile", defaulted("students", &MarksFile::students));
}

// The marks as loaded: the file's entries, and the marks of an older file that held one
// record at the top level (they stand for every student without an entry and are never
// written back).
struct LoadedMarks {
  MarksFile file;
  std::optional<Marks> older;

  // The student's entry, else the older marks, else four nones.
  Marks of(const std::string& student_key) const;
};

inline constexpr std::string_view kMarksFile = "notifications.json";

// "notifications.json" in the application configuration directory; none when that
// directory cannot be found (or the shell's paths are not known).
std::optional<std::filesystem::path> notifications_path();

// Never fails: a file that cannot be read, does not parse or does not read as marks gives no
// marks for anybody, and is logged under "notify" with its name and the reader's error, once
// a run.
LoadedMarks read_marks(const std::filesystem::path& file);

Marks marks_for(const LoadedMarks& loaded, const std::string& student_key);

// Stores the student's marks and drops the older top-level marks.
void set_marks(LoadedMarks& loaded, const std::string& student_key, Marks marks);

// Writes `students` only, creating missing folders; the error is the system's text.
std::expected<void, std::string> write_marks(const std::filesystem::path& file, const LoadedMarks& loaded);

// write_marks; a failure is logged ("could not write notifications.json: …") and goes no further.
void save_marks(const std::filesystem::path& file, const LoadedMarks& loaded);

// Under the process-wide lock of the file: reads it, hands the student's marks to `change`,
// stores and writes them. Answers the marks written, or the write's error. Blocks: call it
// from a blocking job.
std::expected<Marks, std::string> update_marks(const std::filesystem::path& file, const std::string& student_key,
                                               const std::function<void(Marks&)>& change);

// Moves the marks forward to the row: a row without a time changes nothing, nor does one
// older than `raisedThrough` (the marks never move back); an equal or later time takes the
// row's `createdAt` and `_id`. Answers whether they moved.
bool advance_to(Marks& marks, const Notification& row);

// The moment as the marks hold it: UTC to the millisecond, RFC 3339 with "Z".
std::string now_text(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// This computer's time moved by the services' clock offset, so that a stamp compared with the
// services' own times (a row's createdAt) is on their clock. The offset comes from answers'
// Date headers: one beyond ten years either way is treated as that bound.
std::chrono::system_clock::time_point service_time(std::chrono::system_clock::time_point wall, std::int64_t offset_ms);

}  // namespace notify
