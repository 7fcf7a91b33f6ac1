#pragma once

// The queues of proctoring log lines on disk: one compact JSON file per line, until the
// upload has delivered or dropped it.
//
//   <root>/outbox/<brand>/<user key or "_">/<tab>-<application>-<seq>.json
//
// Brand, user key and tab must be plain path segments (the tab at least 4 characters); an
// application id that is not one is replaced by "h" and 16 hexadecimal digits of its SHA-256,
// and a line without an application gets "_". A line that cannot be written is logged and
// kept in the exam log's memory instead, so the upload still sends it.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exam/log/exam_log_records.hpp"
#include "exam/log/telemetry.hpp"

namespace exam {

// The error text of a line whose brand, user key or tab cannot name a folder or file.
inline constexpr std::string_view kNotTelemetrySegment = "not a telemetry path segment";

// The file of a line under the root, or kNotTelemetrySegment.
std::expected<std::filesystem::path, std::string> line_file(const std::filesystem::path& root, const Row& row);

// The queue a line belongs to: brand "/" user key, "_" for a line without one.
std::string queue_key(const Row& row);

// Hands the line to the disk worker and returns without waiting. Never fails.
void write_line(const std::shared_ptr<ExamLog>& log, Row row);

// On the disk worker: writes the line to its file, or logs why it could not and keeps it in
// `memory_rows`.
void write_line_job(ExamLog& log, Row row);

struct QueuedLine {
  Row row;
  std::filesystem::path file;
};

// Every line that reads from the queues under `root`, in folder listing order. On the way
// it logs and deletes line files that do not parse, and deletes the other files of a queue
// folder once they are over an hour old (temporaries left by a crash). A file that cannot be
// read is skipped and kept for a later scan.
std::vector<QueuedLine> scan_queues(const std::filesystem::path& root);

// On the disk worker: writes `row` over its file when the file still exists and answers
// whether it did; a file that is gone is not made again. A failed write is ignored.
void write_row_job(const Row& row, const std::filesystem::path& file, Reply<bool> reply);

}  // namespace exam
