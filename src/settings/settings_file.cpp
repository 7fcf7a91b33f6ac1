#include "settings/settings_file.hpp"

#include "core/atomic_file.hpp"

namespace settings {

Settings load_settings(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  if (!text) return {};
  auto read = core::json::from_text<Settings>(*text);
  if (!read) return {};
  return std::move(*read);
}

std::expected<void, std::string> save_settings(const std::filesystem::path& file, const Settings& settings) {
  return core::write_file_atomic(file, core::json::to_text(settings, core::json::Layout::indented));
}

}  // namespace settings
