#include "exam/log/telemetry_queue.hpp"

#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/crypto.hpp"
#include "core/json/json.hpp"
#include "core/path_segment.hpp"
#include "shell/log.hpp"

namespace exam {

namespace fs = std::filesystem;

namespace {

constexpr auto kStaleAfter = std::chrono::seconds(3600);

bool is_tab_segment(std::string_view tab) { return tab.size() >= 4 && is_path_segment(tab); }

std::string app_segment(const std::optional<std::string>& application) {
  if (!application) return "_";
  if (is_path_segment(*application)) return *application;
  auto digest = core::sha256(*application);
  return "h" + core::to_hex(std::span(digest).first(8));
}

// "json" exactly, after the last dot of the name.
bool has_json_extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "json") == 0;
}

// Entries of a folder; none when it cannot be listed.
std::vector<fs::directory_entry> entries_of(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

// Removes a leftover that is not a line file once it is over an hour old.
void remove_if_stale(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_directory(ec)) return;
  auto modified = fs::last_write_time(entry.path(), ec);
  if (ec) return;
  if (fs::file_time_type::clock::now() - modified > kStaleAfter) fs::remove(entry.path(), ec);
}

}  // namespace

std::expected<fs::path, std::string> line_file(const fs::path& root, const Row& row) {
  if (!is_path_segment(row.brand)) return std::unexpected(std::string(kNotTelemetrySegment));
  if (row.user_key && !is_path_segment(*row.user_key)) return std::unexpected(std::string(kNotTelemetrySegment));
  if (!is_tab_segment(row.tab_id)) return std::unexpected(std::string(kNotTelemetrySegment));
  const std::string user = row.user_key.value_or("_");
  return root / "outbox" / row.brand / user /
         fmt::format("{}-{}-{}.json", row.tab_id, app_segment(row.application), row.seq);
}

std::string queue_key(const Row& row) { return row.brand + "/" + row.user_key.value_or("_"); }

void write_line(const std::shared_ptr<ExamLog>& log, Row row) {
  log->submit([log, row = std::move(row)]() mutable { write_line_job(*log, std::move(row)); });
}

void write_line_job(ExamLog& log, Row row) {
  auto file = line_file(log.root, row);
  std::expected<void, std::string> written =
      file ? write_file_atomic(*file, core::json::to_text(row)) : std::unexpected(file.error());
  if (written) return;
  shell::log_line("telemetry",
                  fmt::format("a log line could not be written to disk ({}); kept in memory", written.error()));
  log.memory_rows.with([&](auto& rows) { rows.push_back(std::move(row)); });
}

std::vector<QueuedLine> scan_queues(const fs::path& root) {
  std::vector<QueuedLine> lines;
  for (const auto& brand : entries_of(root / "outbox")) {
    for (const auto& user : entries_of(brand.path())) {
      for (const auto& entry : entries_of(user.path())) {
        const fs::path& file = entry.path();
        if (!has_json_extension(file.filename().string())) {
          remove_if_stale(entry);
          continue;
        }
        auto bytes = core::read_file(file);
        if (!bytes) continue;  // kept: a later scan tries again
        auto row = core::json::from_text<Row>(*bytes);
        if (!row) {
          shell::log_line("telemetry", fmt::format("a queued log line at {} would not parse and was dropped: {}",
                                                   file.string(), row.error().text()));
          std::error_code ec;
          fs::remove(file, ec);
          continue;
        }
        lines.push_back({std::move(*row), file});
      }
    }
  }
  return lines;
}

void write_row_job(const Row& row, const fs::path& file, Reply<bool> reply) {
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) {
    reply.send(false);
    return;
  }
  (void)write_file_atomic(file, core::json::to_text(row));
  reply.send(true);
}

}  // namespace exam
