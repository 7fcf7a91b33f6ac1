#include "notify/marks.hpp"

#include "core/atomic_file.hpp"

namespace notify {

Marks LoadedMarks::of(const std::string& student_key) const {
  if (auto it = file.students.find(student_key); it != file.students.end()) return it->second;
  if (older) return *older;
  return {};
}

LoadedMarks load_marks(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  if (!text) return {};
  auto value = core::json::parse(*text);
  if (!value) return {};
  if (value->is_object() && value->contains("students")) {
    auto read = core::json::from_value<MarksFile>(*value);
    if (!read) return {};
    return {std::move(*read), std::nullopt};
  }
  auto older = core::json::from_value<Marks>(*value);
  if (!older) return {};
  return {{}, std::move(*older)};
}

std::expected<void, std::string> save_marks(const std::filesystem::path& file, const MarksFile& marks) {
  return core::write_file_atomic(file, core::json::to_text(marks, core::json::Layout::indented));
}

}  // namespace notify
