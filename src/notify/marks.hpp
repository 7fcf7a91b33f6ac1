#pragma once

// Which desktop notifications have been raised and seen, per student and olympiad
// ("notifications.json", indented). `Marks` alone, compact, answers `notify_marks` and
// `notify_mark_seen`.
//
// The file is written whole through a temporary file and a rename like every other file of
// the client: a crash while it is written leaves the old marks, never a cut file that would
// make every student's notifications count as new.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/json/json.hpp"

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
  // By student key ("<two texts joined by />").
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

// Never fails: a file that cannot be read, does not parse or does not read as marks gives no
// marks for anybody.
LoadedMarks load_marks(const std::filesystem::path& file);

// Writes `students` only (older top-level marks are dropped).
std::expected<void, std::string> save_marks(const std::filesystem::path& file, const MarksFile& marks);

}  // namespace notify
