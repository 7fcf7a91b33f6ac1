#include "notify/marks.hpp"

#include <algorithm>
#include <mutex>

#include "core/atomic_file.hpp"
#include "core/registry.hpp"
#include "core/time.hpp"
#include "platform/paths.hpp"
#include "shell/log.hpp"

namespace notify {

namespace {
std::mutex& file_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

Marks LoadedMarks::of(const std::string& student_key) const {
  if (auto it = file.students.find(student_key); it != file.students.end()) return it->second;
  if (older) return *older;
  return {};
}

std::optional<std::filesystem::path> notifications_path() {
  auto paths = core::find_object<platform::PathResolver>();
  if (!paths) return std::nullopt;
  auto dir = paths->config_dir();
  if (!dir) return std::nullopt;
  return *dir / kMarksFile;
}

LoadedMarks read_marks(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) return {};
  // Counts as no marks (the next save writes a whole new file), but never without a word.
  auto unreadable = [&](const std::string& why) {
    shell::log_once("notify", file.string() + " does not read as notification marks, so none count: " + why);
    return LoadedMarks{};
  };
  auto text = core::read_file(file);
  if (!text) return unreadable(text.error());
  auto value = core::json::parse(*text);
  if (!value) return unreadable(value.error().text());
  if (value->is_object() && value->contains("students")) {
    auto read = core::json::from_value<MarksFile>(*value);
    if (!read) return unreadable(read.error().text());
    return {std::move(*read), std::nullopt};
  }
  auto older = core::json::from_value<Marks>(*value);
  if (!older) return unreadable(older.error().text());
  return {{}, std::move(*older)};
}

Marks marks_for(const LoadedMarks& loaded, const std::string& student_key) { return loaded.of(student_key); }

void set_marks(LoadedMarks& loaded, const std::string& student_key, Marks marks) {
  loaded.file.students[student_key] = std::move(marks);
  loaded.older.reset();
}

std::expected<void, std::string> write_marks(const std::filesystem::path& file, const LoadedMarks& loaded) {
  if (auto folder = file.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  return core::write_file_atomic(file, core::json::to_text(loaded.file, core::json::Layout::indented));
}

void save_marks(const std::filesystem::path& file, const LoadedMarks& loaded) {
  if (auto written = write_marks(file, loaded); !written)
    shell::log_line("notify", "could not write notifications.json: " + written.error());
}

std::expected<Marks, std::string> update_marks(const std::filesystem::path& file, const std::string& student_key,
                                               const std::function<void(Marks&)>& change) {
  std::lock_guard lock(file_lock());
  LoadedMarks loaded = read_marks(file);
  Marks marks = marks_for(loaded, student_key);
  change(marks);
  set_marks(loaded, student_key, marks);
  if (auto written = write_marks(file, loaded); !written) return std::unexpected(written.error());
  return marks;
}

bool advance_to(Marks& marks, const Notification& row) {
  auto at = row_time(row);
  if (!at) return false;
  if (marks.raised_through) {
    if (auto through = parse_time(*marks.raised_through); through && *at < *through) return false;
  }
  marks.raised_through = row.created_at;
  marks.raised_id = row.id;
  return true;
}

std::string now_text(std::chrono::system_clock::time_point now) { return core::rfc3339_millis(now); }

std::chrono::system_clock::time_point service_time(std::chrono::system_clock::time_point wall, std::int64_t offset_ms) {
  constexpr std::int64_t kBound = 10LL * 366 * 24 * 3600 * 1000;
  return wall + std::chrono::milliseconds(std::clamp(offset_ms, -kBound, kBound));
}

}  // namespace notify
