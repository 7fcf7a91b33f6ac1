#pragma once

// The one pending survey ("survey-pending.json" in the configuration directory, indented):
// the student's answers, kept until the service has taken them. Compact, it is the answer of
// `survey_marker_get`; it is also the argument `marker` of `survey_marker_set`.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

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
                              required("examId", &SurveyMarker::exam_id),
                              defaulted("answers", &SurveyMarker::answers));
}

inline constexpr std::string_view kSurveyFile = "survey-pending.json";

// None when there is no file; the reader's failure text when the file does not read as a
// marker (the caller deletes such a file) or cannot be read.
std::expected<std::optional<SurveyMarker>, std::string> load_survey_marker(const std::filesystem::path& file);

// Writes the file whole, through a temporary file and a rename.
std::expected<void, std::string> save_survey_marker(const std::filesystem::path& file, const SurveyMarker& marker);

}  // namespace exam
