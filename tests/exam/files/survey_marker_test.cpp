// The pending-survey marker through `survey_marker_get`, `survey_marker_set` and
// `survey_marker_clear`.

#include "exam/files/survey_marker.hpp"

#include <gmock/gmock.h>

#include "exam/files/exam_files_fixture.hpp"

namespace exam_files {
namespace {

using testing::HasSubstr;

class Survey : public ExamFiles {
 protected:
  void SetUp() override {
    ExamFiles::SetUp();
    use(exam::survey_commands(paths_));
  }
  Answer set(const std::string& marker) { return call("survey_marker_set", R"({"marker":)" + marker + "}"); }
  Answer get() { return call("survey_marker_get"); }
  fs::path file() const { return *paths_.config / "survey-pending.json"; }
};

TEST_F(Survey, StoredIndentedAndAnsweredCompact) {
  auto none = get();
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null");
  EXPECT_TRUE(tree().empty()) << "reading creates nothing";

  const std::string compact = R"({"surveyId":"s1","applicationId":"app-1","examId":"e1","answers":)"
                              R"([{"field":"f1","answer":"Yes"},{"field":"f2","answer":"Fine \"really\""}]})";
  EXPECT_EQ(set(R"({"answers":[{"answer":"Yes","field":"f1"},{"field":"f2","answer":"Fine \"really\""}],)"
                R"("examId":"e1","applicationId":"app-1","surveyId":"s1","extra":1})")
                .body,
            "null");
  EXPECT_EQ(text_of(file()),
            "{\n"
            "  \"surveyId\": \"s1\",\n"
            "  \"applicationId\": \"app-1\",\n"
            "  \"examId\": \"e1\",\n"
            "  \"answers\": [\n"
            "    {\n"
            "      \"field\": \"f1\",\n"
            "      \"answer\": \"Yes\"\n"
            "    },\n"
            "    {\n"
            "      \"field\": \"f2\",\n"
            "      \"answer\": \"Fine \\\"really\\\"\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(get().body, compact);

  EXPECT_EQ(set(R"(["s2","app-2","",[]])").body, "null") << "the array form is read too";
  EXPECT_EQ(text_of(file()),
            "{\n  \"surveyId\": \"s2\",\n  \"applicationId\": \"app-2\",\n  \"examId\": \"\",\n  \"answers\": []\n}");
  EXPECT_EQ(get().body, R"({"surveyId":"s2","applicationId":"app-2","examId":"","answers":[]})");
  EXPECT_EQ(tree(), (std::vector<std::string>{"config", "config/survey-pending.json"})) << "no temporary file is left";
}

TEST_F(Survey, AMarkerThatDoesNotReadIsLoggedAndDropped) {
  struct Case {
    const char* name;
    std::string content, error;
  };
  const Case cases[] = {
      {"plain text", "hello", "expected value at line 1 column 1"},
      {"without examId", R"({"surveyId":"s","applicationId":"a","answers":[]})",
       "missing field `examId` at line 1 column 49"},
  };
  for (const auto& c : cases) {
    put(file(), c.content);
    testing::internal::CaptureStderr();
    auto first = get();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.status, 200) << c.name;
    EXPECT_EQ(first.body, "null") << c.name;
    EXPECT_THAT(err, HasSubstr("[survey] the pending-survey marker would not parse and was dropped: " + c.error + "\n"))
        << c.name;
    EXPECT_FALSE(fs::exists(file())) << c.name;

    testing::internal::CaptureStderr();
    EXPECT_EQ(get().body, "null") << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
  }
}

TEST_F(Survey, ABadArgumentLeavesTheStoredMarker) {
  const std::string stored = R"({"surveyId":"s","applicationId":"a","examId":"e","answers":[]})";
  ASSERT_EQ(set(stored).status, 200);
  auto bad = set(R"({"surveyId":"s2","applicationId":"a","examId":"e","answers":[{"field":"f"}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(text_of_answer(bad), "invalid args `marker` for command `survey_marker_set`: missing field `answer`");
  EXPECT_EQ(get().body, stored);
}

TEST_F(Survey, ClearingAndFailures) {
  auto nothing = call("survey_marker_clear");
  EXPECT_EQ(nothing.status, 200);
  EXPECT_EQ(nothing.body, "null") << "no marker to clear is no failure";

  const std::string stored = R"({"surveyId":"s","applicationId":"a","examId":"e","answers":[]})";
  ASSERT_EQ(set(stored).status, 200);

  // A folder with content in the temporary file's place.
  fs::create_directories(*paths_.config / "survey-pending.json.tmp" / "inside");
  auto refused = set(R"({"surveyId":"s2","applicationId":"a","examId":"e","answers":[]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(text_of_answer(refused), "Is a directory (os error 21)");
  EXPECT_EQ(get().body, stored) << "the earlier marker stays";
  fs::remove_all(*paths_.config / "survey-pending.json.tmp");

  EXPECT_EQ(call("survey_marker_clear").body, "null");
  EXPECT_FALSE(fs::exists(file()));

  put(file(), "\xff{}");
  EXPECT_EQ(text_of_answer(get()), "stream did not contain valid UTF-8");
  fs::remove(file());
  fs::create_directories(file() / "inside");
  EXPECT_EQ(text_of_answer(get()), "Is a directory (os error 21)");
  EXPECT_EQ(text_of_answer(call("survey_marker_clear")), "Is a directory (os error 21)");
}

TEST_F(Survey, NoConfigDirectory) {
  paths_.config = fakes::FakePaths::unknown("no home directory to place it in");
  for (const Answer& a : {get(), set(R"(["s","a","e"])"), call("survey_marker_clear")}) {
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(text_of_answer(a), "no config directory for the survey marker: no home directory to place it in");
  }
}

}  // namespace
}  // namespace exam_files
