#pragma once

// The one pending survey ("survey-pending.json" in the configuration directory, indented):
// the student's answers, kept until the service has taken them. Compact, it is the answer of
// `survey_marker_get`; it is also the argument `marker` of `survey_marker_set`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "shell/bridge.hpp"

namespace platform {
class PathResolver;
}

namespace exam {

struct SurveyAnswer {
  std::string field;
  std::string answer;
  friend bool operator==(const SurveyAnswer&, const SurveyAnswer&) = default;
};

struct SurveyMarker {
  std::string survey_id;
  std::string application_id;
  std::string exam_id;  // may be empty
  std::vector<SurveyAnswer> answers;
  friend bool operator==(const SurveyMarker&, const SurveyMarker&) = default;
};

constexpr auto json_fields(core::json::tag<SurveyAnswer>) {
  using namespace core::json;
  return fields<SurveyAnswer>("SurveyAnswer", required("field", &SurveyAnswer::field),
                              required("answer", &SurveyAnswer::answer));
}

constexpr auto json_fields(core::json::tag<SurveyMarker>) {
  using namespace core::json;
  return fields<SurveyMarker>("SurveyMarker", required("surveyId", &SurveyMarker::survey_id),
                              required("applicationId", &SurveyMarker::application_id),
                              required("examId", &SurveyMarker::exam_id), defaulted("answers", &SurveyMarker::answers));
}

inline constexpr std::string_view kSurveyFile = "survey-pending.json";

// The configuration directory's "survey-pending.json", or "no config directory for the survey
// marker: " and the resolver's text.
std::expected<std::filesystem::path, std::string> survey_marker_path(const platform::PathResolver& paths);

// The stored marker; none when there is no file. A file that does not read as a marker is
// logged under "survey", deleted and counts as none.
std::expected<std::optional<SurveyMarker>, std::string> survey_marker_read(const std::filesystem::path& file);

// Writes the file whole in the indented form through "survey-pending.json.tmp", creating the
// folders above it; a failure leaves the earlier marker as it was. `call` orders the changes
// of the marker (files::change_in_order). Flushes to the disk: never on a runtime worker.
std::expected<void, std::string> survey_marker_write(const std::filesystem::path& file, const SurveyMarker& marker,
                                                     std::uint64_t call = 0);

// Deletes the file; a missing one is no failure.
std::expected<void, std::string> survey_marker_remove(const std::filesystem::path& file, std::uint64_t call = 0);

// None when there is no file; the reader's failure text when the file does not read as a
// marker or cannot be read. It neither logs nor deletes.
std::expected<std::optional<SurveyMarker>, std::string> load_survey_marker(const std::filesystem::path& file);

// The same write as survey_marker_write.
std::expected<void, std::string> save_survey_marker(const std::filesystem::path& file, const SurveyMarker& marker);

// `survey_marker_get`, `survey_marker_set`, `survey_marker_clear`. The resolver must outlive
// the rows.
std::vector<shell::CommandRow> survey_commands(const platform::PathResolver& paths);

}  // namespace exam
