// The pending survey and the unsent answers.

#include <gtest/gtest.h>

#include "core/json/read_helpers.hpp"
#include "exam/files/pending_answer.hpp"
#include "exam/files/survey_marker.hpp"
#include "record/temp_dir.hpp"

namespace exam {
namespace {

using core::json::Layout;
using sample::Case;
using sample::via_text;
using sample::via_value;

// Pins the exact text in both layouts, so a change of key order, indent or spacing fails here even
// if the marker would still read back.
TEST(SurveyMarkerText, Golden) {
  SurveyMarker full{"s1", "app-1", "e1", {{"q1", "Yes"}, {"q2", "Fine"}}};
  EXPECT_EQ(core::json::to_text(full, Layout::indented),
            "{\n"
            "  \"surveyId\": \"s1\",\n"
            "  \"applicationId\": \"app-1\",\n"
            "  \"examId\": \"e1\",\n"
            "  \"answers\": [\n"
            "    {\n"
            "      \"field\": \"q1\",\n"
            "      \"answer\": \"Yes\"\n"
            "    },\n"
            "    {\n"
            "      \"field\": \"q2\",\n"
            "      \"answer\": \"Fine\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // An empty examId and an empty answer list are written as "" and [], not left out, and the empty
  // list stays on one line even in the indented layout.
  EXPECT_EQ(core::json::to_text(SurveyMarker{"s1", "app-1", "", {}}, Layout::indented),
            "{\n  \"surveyId\": \"s1\",\n  \"applicationId\": \"app-1\",\n  \"examId\": \"\",\n  \"answers\": []\n}");
  // Without a layout argument to_text writes the compact form.
  EXPECT_EQ(core::json::to_text(full),
            R"({"surveyId":"s1","applicationId":"app-1","examId":"e1","answers":[{"field":"q1","answer":"Yes"},)"
            R"({"field":"q2","answer":"Fine"}]})");
}

// A wanted text that starts with "= " means the input was read, and the rest is the record written
// back in compact form. A wanted text without it is the error message.
TEST(SurveyMarkerText, ReadRules) {
  // Array input fills the fields by place. Only the last, answers, may be left out: three elements
  // give an empty list, two stop at place 2 (examId) and report length 2. A missing answers key is
  // accepted but null is not, and the unknown key x is skipped.
  const Case cases[] = {
      {"without answers", R"({"surveyId":"s","applicationId":"a","examId":"","x":1})",
       R"(= {"surveyId":"s","applicationId":"a","examId":"","answers":[]})"},
      {"array of three", R"(["s","a","e"])", R"(= {"surveyId":"s","applicationId":"a","examId":"e","answers":[]})"},
      {"array of two", R"(["s","a"])", "invalid length 2, expected struct SurveyMarker with 4 elements"},
      {"array of five", R"(["s","a","e",[],1])", "invalid length 5, expected fewer elements in array"},
      {"answer as an array", R"(["s","a","e",[["q","x"]]])",
       R"(= {"surveyId":"s","applicationId":"a","examId":"e","answers":[{"field":"q","answer":"x"}]})"},
      {"answer array of one", R"(["s","a","e",[["q"]]])",
       "invalid length 1, expected struct SurveyAnswer with 2 elements"},
      {"answer a number", R"(["s","a","e",[{"field":"q","answer":5}]])",
       "invalid type: integer `5`, expected a string"},
      {"answers null", R"(["s","a","e",null])", "invalid type: null, expected a sequence"},
      {"answer neither object nor array", R"(["s","a","e",["q"]])",
       "invalid type: string \"q\", expected struct SurveyAnswer"},
      {"without examId", R"({"surveyId":"s","applicationId":"a"})", "missing field `examId`"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<SurveyMarker>(c.input), c.want) << c.name;
}

class SurveyFile : public record::testing::TempDir {
 protected:
  std::filesystem::path file() const { return dir_ / kSurveyFile; }
};

TEST_F(SurveyFile, SaveLoadAndRefusal) {
  // The outer result tells whether reading worked, the inner optional whether there was a marker:
  // a file that does not exist is a success holding nullopt.
  auto none = load_survey_marker(file());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  SurveyMarker m{"s1", "app-1", "e1", {{"q1", "Yes"}}};
  ASSERT_TRUE(save_survey_marker(file(), m));
  // The file holds the indented text and nothing more, not even a closing line break.
  EXPECT_EQ(read(file()), core::json::to_text(m, Layout::indented));
  auto loaded = load_survey_marker(file());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, m);

  // A record that lacks a key must come back as an error and not as nullopt, or it would look as
  // if no survey were pending. Column 17 is the closing brace, where the key is known to be
  // missing.
  put(file(), R"({"surveyId":"s1"})");
  auto refused = load_survey_marker(file());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "missing field `applicationId` at line 1 column 17");
}

TEST(PendingAnswerText, GoldenAndReadRules) {
  EXPECT_EQ(core::json::to_text(PendingAnswer{"a", "q1", "42", "tenant", "sig", 1772877600000}),
            R"({"applicationId":"a","questionId":"q1","value":"42","organization":"tenant","signature":"sig",)"
            R"("at":1772877600000})");
  // Absent organization and signature are written as null instead of being dropped. A missing key
  // and a null both have to read as this same record.
  const std::string nones =
      R"(= {"applicationId":"a","questionId":"q","value":"","organization":null,"signature":null,"at":5})";
  // substr(2) cuts off the "= ", so the wanted output serves as the input.
  EXPECT_EQ(via_text<PendingAnswer>(nones.substr(2)), nones) << "nones read back unchanged";
  // A short array reports the zero-based place of the first required element it lacks: after four
  // elements, place 4 (signature) may be absent but place 5 (at) may not, hence length 5. A
  // repeated key is refused at the end of its second name, column 35, even though the first value
  // was null.
  const Case cases[] = {
      {"without the optional keys", R"({"applicationId":"a","questionId":"q","value":"","at":5})", nones},
      {"array of six", R"(["a","q","",null,null,5])", nones},
      {"followed by a line break", "[\"a\",\"q\",\"\",null,null,5]\n", nones},
      {"array of four", R"(["a","q","","tenant"])",
       "invalid length 5, expected struct PendingAnswer with 6 elements at line 1 column 21"},
      {"seventh element", R"(["a","q","",null,null,5,1])", "trailing characters at line 1 column 25"},
      {"lone comma", R"(["a","q","",null,null,5,])", "trailing comma at line 1 column 25"},
      {"without at", R"({"applicationId":"a","questionId":"q","value":""})", "missing field `at` at line 1 column 49"},
      {"at with a fraction", R"({"at":5.0})", "invalid type: floating point `5.0`, expected i64 at line 1 column 9"},
      {"at beyond i64", R"({"at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {"value a number", R"({"value":4})", "invalid type: integer `4`, expected a string at line 1 column 10"},
      {"value an object", R"({"value":{}})", "invalid type: map, expected a string at line 1 column 9"},
      {"repeated key after null", R"({"organization":null,"organization":"x"})",
       "duplicate field `organization` at line 1 column 35"},
      {"key in another case", R"({"ApplicationId":"a","questionId":"q","value":"","at":5})",
       "missing field `applicationId` at line 1 column 56"},
      {"second record", R"(["a","q","",null,null,5] ["a"])", "trailing characters at line 1 column 26"},
      {"a string", R"("a")", "invalid type: string \"a\", expected struct PendingAnswer at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<PendingAnswer>(c.input), c.want) << c.name;
}

}  // namespace
}  // namespace exam
