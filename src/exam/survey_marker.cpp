/*
 * Loads and saves the one marker file as JSON text, passing read, parse and write failures back as
 * strings.
 */
#include "exam/survey_marker.hpp"

#include <system_error>

#include "core/atomic_file.hpp"

namespace exam {

std::expected<std::optional<SurveyMarker>, std::string> load_survey_marker(const std::filesystem::path& file) {
  std::error_code ec;
  // Only a clean "not there" counts as no marker; when the check itself fails, control goes on to
  // read_file.
  if (!std::filesystem::exists(file, ec) && !ec) return std::optional<SurveyMarker>{};
  auto text = core::read_file(file);
  if (!text) return std::unexpected(text.error());
  auto marker = core::json::from_text<SurveyMarker>(*text);
  if (!marker) return std::unexpected(marker.error().text());
  return std::optional<SurveyMarker>{std::move(*marker)};
}

std::expected<void, std::string> save_survey_marker(const std::filesystem::path& file, const SurveyMarker& marker) {
  return core::write_file_atomic(file, core::json::to_text(marker, core::json::Layout::indented));
}

}  // namespace exam
