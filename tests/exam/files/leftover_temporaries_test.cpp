// What an end of the program left between a write's temporary and its rename, settled at the
// next launch: a temporary that reads whole, with nothing in its place, becomes the file; the
// rest go, and nothing else in the folders is touched.

#include "exam/files/leftover_temporaries.hpp"

#include <gmock/gmock.h>

#include "exam/files/exam_files_fixture.hpp"

namespace exam_files {
namespace {

using testing::HasSubstr;

std::string answer(const std::string& question, const std::string& value, int at) {
  return R"({"applicationId":"app-1","questionId":")" + question + R"(","value":")" + value +
         R"(","organization":null,"signature":null,"at":)" + std::to_string(at) + "}";
}
const std::string kAnswer = answer("q3", "B", 5);
const std::string kOlder = answer("q3", "A", 4);
const std::string kNewer = answer("q3", "C", 6);
const std::string kMarker =
    R"({"surveyId":"s1","applicationId":"app-1","examId":"","answers":[{"field":"f","answer":"a"}]})";

struct LeftCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // below the root: path, bytes
  std::vector<std::pair<std::string, std::string>> after;  // every file afterwards
  const char* logged;
};

class LeftoverTemporaries : public ExamFiles, public testing::WithParamInterface<LeftCase> {};

TEST_P(LeftoverTemporaries, AreTakenWhenWholeElseRemoved) {
  const auto& c = GetParam();
  for (const auto& [path, bytes] : c.files) put(root_ / path, bytes);
  testing::internal::CaptureStderr();
  exam::files::sweep_leftover_temporaries(*paths_.data, *paths_.config);
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& e : fs::recursive_directory_iterator(root_))
    if (e.is_regular_file()) found.emplace_back(fs::relative(e.path(), root_).string(), text_of(e.path()));
  std::sort(found.begin(), found.end());
  auto after = c.after;
  std::sort(after.begin(), after.end());
  EXPECT_EQ(found, after);
  EXPECT_THAT(err, HasSubstr(c.logged));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LeftoverTemporaries,
    testing::Values(
        LeftCase{"WholeAnswerInNoOnesPlace",
                 {{"data/outbox/app-1/q3.json.tmp", kAnswer}},
                 {{"data/outbox/app-1/q3.json", kAnswer}},
                 "q3.json.tmp whole; it was taken as q3.json"},
        LeftCase{"WholeAnswerBesideANewerOne",
                 {{"data/outbox/app-1/q3.json.tmp", kAnswer}, {"data/outbox/app-1/q3.json", kNewer}},
                 {{"data/outbox/app-1/q3.json", kNewer}},
                 "q3.json.tmp; it was removed"},
        // Cut short between its flush and its rename: the student's later choice.
        LeftCase{"WholeAnswerBesideAnOlderOne",
                 {{"data/outbox/app-1/q3.json.tmp", kAnswer}, {"data/outbox/app-1/q3.json", kOlder}},
                 {{"data/outbox/app-1/q3.json", kAnswer}},
                 "q3.json.tmp whole; it was taken as q3.json in place of an older one"},
        LeftCase{"WholeAnswerBesideADamagedOne",
                 {{"data/outbox/app-1/q3.json.tmp", kAnswer}, {"data/outbox/app-1/q3.json", "{\"appl"}},
                 {{"data/outbox/app-1/q3.json", kAnswer}},
                 "it was taken as q3.json in place of an older one"},
        // Not an id of ours: it would never be listed, nor cleared.
        LeftCase{"WholeAnswerOfAnIdThatIsNoName",
                 {{"data/outbox/app-1/q.3.json.tmp", answer("q.3", "B", 5)}},
                 {},
                 "q.3.json.tmp; it was removed"},
        LeftCase{"TornAnswer",
                 {{"data/outbox/app-1/q3.json.tmp", kAnswer.substr(0, 40)}, {"data/outbox/app-1/q1.json", "other"}},
                 {{"data/outbox/app-1/q1.json", "other"}},
                 "q3.json.tmp; it was removed"},
        LeftCase{
            "AnswerOfAnotherQuestion", {{"data/outbox/app-1/q4.json.tmp", kAnswer}}, {}, "q4.json.tmp; it was removed"},
        LeftCase{"DraftCannotShowItIsWhole",
                 {{"data/drafts/app-1/e1.json.tmp", R"({"text":"an essay","at":5})"},
                  {"data/drafts/app-1/e2.json", "kept"}},
                 {{"data/drafts/app-1/e2.json", "kept"}},
                 "e1.json.tmp; it was removed"},
        LeftCase{"DraftTextCannotShowItIsWhole",
                 {{"data/drafts/app-1/e1.txt.tmp", "an essay"}, {"data/drafts/app-1/e2.txt", "kept"}},
                 {{"data/drafts/app-1/e2.txt", "kept"}},
                 "e1.txt.tmp; it was removed"},
        // Cut short before the damaged answer went: the next listing marks it again.
        LeftCase{"LostAnswersMark",
                 {{"data/outbox/app-1/q3.lost.tmp", ""}, {"data/outbox/app-1/q3.json", "{\"appl"}},
                 {{"data/outbox/app-1/q3.json", "{\"appl"}},
                 "q3.lost.tmp; it was removed"},
        LeftCase{"WholeMarkerInNoOnesPlace",
                 {{"config/survey-pending.json.tmp", kMarker}},
                 {{"config/survey-pending.json", kMarker}},
                 "survey-pending.json.tmp whole; it was taken as survey-pending.json"},
        LeftCase{"TornMarker",
                 {{"config/survey-pending.json.tmp", kMarker.substr(0, 30)}},
                 {},
                 "survey-pending.json.tmp; it was removed"}),
    [](const auto& info) { return std::string(info.param.name); });

using NoLeftoverTemporaries = ExamFiles;

TEST_F(NoLeftoverTemporaries, LogNothing) {
  put(*paths_.data / "outbox" / "app-1" / "q1.json", kAnswer);
  testing::internal::CaptureStderr();
  exam::files::sweep_leftover_temporaries(*paths_.data, std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(text_of(*paths_.data / "outbox" / "app-1" / "q1.json"), kAnswer);
}

// Only plain files are settled: a link named as a temporary, or one to a folder of answers
// elsewhere, is not followed out of the folder, and a folder of that name is left alone.
TEST_F(NoLeftoverTemporaries, LinksAndFoldersAreNotFollowed) {
  const fs::path outbox = *paths_.data / "outbox";
  put(root_ / "elsewhere" / "q3.json", kAnswer);
  put(root_ / "elsewhere" / "app-2" / "q3.json.tmp", kAnswer);
  fs::create_directories(outbox / "app-1" / "q4.json.tmp");
  fs::create_symlink(root_ / "elsewhere" / "q3.json", outbox / "app-1" / "q3.json.tmp");
  fs::create_directory_symlink(root_ / "elsewhere" / "app-2", outbox / "app-2");
  exam::files::sweep_leftover_temporaries(*paths_.data, std::nullopt);
  EXPECT_EQ(text_of(root_ / "elsewhere" / "q3.json"), kAnswer);
  EXPECT_EQ(text_of(root_ / "elsewhere" / "app-2" / "q3.json.tmp"), kAnswer);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "app-2" / "q3.json"));
  EXPECT_FALSE(fs::exists(outbox / "app-1" / "q3.json"));
  EXPECT_TRUE(fs::is_symlink(outbox / "app-1" / "q3.json.tmp"));
  EXPECT_TRUE(fs::is_directory(outbox / "app-1" / "q4.json.tmp"));
}

}  // namespace
}  // namespace exam_files
