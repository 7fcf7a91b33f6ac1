// Essay drafts through `exam_draft_get`, `exam_draft_set` and `exam_draft_clear`.

#include "exam/files/drafts.hpp"

#include <cstdint>
#include <optional>
#include <thread>

#include "core/time.hpp"

#include "exam/files/exam_files_fixture.hpp"

namespace exam_files {
namespace {

class Drafts : public ExamFiles {
 protected:
  void SetUp() override {
    ExamFiles::SetUp();
    use(exam::draft_commands(paths_));
  }
  static std::string ids(const std::string& app, const std::string& q) {
    return R"({"applicationId":)" + nlohmann::json(app).dump() + R"(,"questionId":)" + nlohmann::json(q).dump();
  }
  Answer set(const std::string& app, const std::string& q, const std::string& text) {
    return call("exam_draft_set", ids(app, q) + R"(,"text":)" + nlohmann::json(text).dump() + "}");
  }
  Answer get(const std::string& app, const std::string& q) { return call("exam_draft_get", ids(app, q) + "}"); }
  Answer clear(const std::string& app) {
    return call("exam_draft_clear", R"({"applicationId":)" + nlohmann::json(app).dump() + "}");
  }
  fs::path draft(const std::string& app, const std::string& q) const {
    return *paths_.data / "drafts" / app / (q + ".json");
  }
  // Where a draft was kept before drafts carried their time.
  fs::path untimed(const std::string& app, const std::string& q) const {
    return *paths_.data / "drafts" / app / (q + ".txt");
  }
  // The text of the draft `exam_draft_get` answers, or why there is none ("null", a failure).
  std::string text_got(const std::string& app, const std::string& q) {
    const Answer a = get(app, q);
    if (a.status != 200) return text_of_answer(a);
    const auto v = nlohmann::json::parse(a.body);
    return v.is_null() ? "null" : v.at("text").get<std::string>();
  }
};

TEST_F(Drafts, TextComesBackByteForByteWithItsTime) {
  auto never = get("app-1", "q1");
  EXPECT_EQ(never.status, 200);
  EXPECT_EQ(never.body, "null");

  const std::string essay = "Première ligne\r\n\t\"quoted\" \\ and no newline at the end";
  const auto before = core::unix_millis_now();
  EXPECT_EQ(set("app-1", "q1", essay).body, "null");
  const auto kept = nlohmann::json::parse(text_of(draft("app-1", "q1")));
  EXPECT_EQ(kept["text"], essay);
  const std::int64_t at = kept["at"];
  EXPECT_GE(at, before) << "the time the call was taken";
  auto got = get("app-1", "q1");
  EXPECT_EQ(got.body, text_of(draft("app-1", "q1"))) << "the file is the answer, compact";
  EXPECT_EQ(got.body, R"({"text":"Première ligne\r\n\t\"quoted\" \\ and no newline at the end","at":)" +
                          std::to_string(at) + "}");

  EXPECT_EQ(set("app-1", "q1", "").body, "null");
  const auto empty = nlohmann::json::parse(get("app-1", "q1").body);
  EXPECT_EQ(empty["text"], "") << "an empty draft is a text, not null";
  EXPECT_GT(empty["at"].get<std::int64_t>(), at) << "a later call, a later time, within the same millisecond too";
  EXPECT_EQ(tree(), (std::vector<std::string>{"data", "data/drafts", "data/drafts/app-1", "data/drafts/app-1/q1.json"}))
      << "no temporary file is left";
}

// A draft kept as plain text before drafts carried their time still comes back, with none; the
// next write of its question replaces it.
TEST_F(Drafts, ADraftKeptBeforeDraftsCarriedTheirTimeComesBackWithout) {
  put(untimed("app", "e1"), "an essay \xe2\x80\x94 kept as text");
  EXPECT_EQ(get("app", "e1").body, R"({"text":"an essay — kept as text","at":null})");
  ASSERT_EQ(set("app", "e1", "written again").status, 200);
  EXPECT_FALSE(fs::exists(untimed("app", "e1")));
  EXPECT_EQ(text_got("app", "e1"), "written again");
  EXPECT_FALSE(nlohmann::json::parse(get("app", "e1").body)["at"].is_null());
}

TEST_F(Drafts, ClearingOneApplicationLeavesTheOther) {
  ASSERT_EQ(set("app-a", "q1", "a1").status, 200);
  ASSERT_EQ(set("app-a", "q2", "a2").status, 200);
  ASSERT_EQ(set("app-b", "q1", "b1").status, 200);

  EXPECT_EQ(clear("app-a").body, "null");
  EXPECT_EQ(get("app-a", "q1").body, "null");
  EXPECT_EQ(get("app-a", "q2").body, "null");
  EXPECT_EQ(text_got("app-b", "q1"), "b1");
  EXPECT_FALSE(fs::exists(*paths_.data / "drafts" / "app-a"));

  auto again = clear("app-a");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "null") << "no drafts to clear is no failure";
}

TEST_F(Drafts, IdsOutsideTheSegmentRuleAreRefusedBeforeAnyPath) {
  struct Case {
    const char* name;
    std::string app, question, quoted;
  };
  const Case cases[] = {
      {"question of 65 characters", "app", std::string(65, 'q'), '"' + std::string(65, 'q') + '"'},
      {"question with a dot", "app", "q.1", R"("q.1")"},
      {"question with a non-ASCII letter", "app", "qé", R"("qé")"},
      {"application climbing out", "../..", "q1", R"("../..")"},
      {"empty application", "", "q1", R"("")"},
      {"application with a quote and a line feed", "a\"b\nc", "q1", R"("a\"b\nc")"},
      {"both wrong names the application", "a/b", "q.1", R"("a/b")"},
  };
  for (const auto& c : cases) {
    const std::string want = "refusing to use " + c.quoted + " as a draft path segment";
    for (const Answer& a : {set(c.app, c.question, "x"), get(c.app, c.question)}) {
      EXPECT_EQ(a.status, 400) << c.name;
      EXPECT_EQ(text_of_answer(a), want) << c.name;
    }
  }
  auto cleared = clear("a.b");
  EXPECT_EQ(text_of_answer(cleared), R"(refusing to use "a.b" as a draft path segment)");
  EXPECT_TRUE(tree().empty()) << "nothing was created";

  EXPECT_EQ(set(std::string(64, 'A'), "Q_-9", "fits").status, 200) << "64 letters, digits, '_' and '-' are accepted";
}

TEST_F(Drafts, FileSystemFailuresKeepTheEarlierDraft) {
  ASSERT_EQ(set("app", "q1", "earlier").status, 200);
  // A folder where the temporary file goes: the write cannot open it.
  fs::create_directories(*paths_.data / "drafts" / "app" / "q1.json.tmp" / "inside");
  auto refused = set("app", "q1", "later");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(text_of_answer(refused), "Is a directory (os error 21)");
  EXPECT_EQ(text_got("app", "q1"), "earlier");

  fs::remove_all(*paths_.data / "drafts" / "app" / "q1.json.tmp");
  EXPECT_EQ(set("app", "q1", "later").status, 200);
  EXPECT_EQ(text_got("app", "q1"), "later");

  // A folder in the draft's place cannot be read.
  fs::create_directories(draft("app", "q2"));
  EXPECT_EQ(text_of_answer(get("app", "q2")), "Is a directory (os error 21)");
  fs::create_directories(untimed("app", "q4"));
  EXPECT_EQ(text_of_answer(get("app", "q4")), "Is a directory (os error 21)");

  // A file in place of the application's folder.
  put(*paths_.data / "drafts" / "blocked", "");
  EXPECT_EQ(text_of_answer(set("blocked", "q1", "x")), "Not a directory (os error 20)");

  // The page logs the failure as it comes: it names the file.
  for (const fs::path& file : {draft("app", "q3"), untimed("app", "q5")}) {
    put(file, "\xff\xfe not UTF-8");
    EXPECT_EQ(text_got("app", file.stem().string()),
              "the essay draft at " + file.string() + " is not UTF-8 text (stream did not contain valid UTF-8), so it "
                                                      "is not put back");
  }
  put(draft("app", "q6"), R"({"at":5})");
  EXPECT_EQ(text_got("app", "q6"), "the essay draft at " + draft("app", "q6").string() +
                                       " does not read as one (missing field `text` at line 1 column 8), so it is not put back");
}

TEST_F(Drafts, ADraftOverAnEssaysLimitIsNotPutBackAndIsNamed) {
  const std::string at_limit(exam::kDraftMaxBytes, 'a');
  const auto timed = [](const std::string& text) { return R"({"text":")" + text + R"(","at":5})"; };
  put(draft("app", "q1"), timed(at_limit));
  put(untimed("app", "q0"), at_limit);
  // Of exactly the limit, each comes back (the answer is the text and its time around it).
  EXPECT_EQ(get("app", "q0").body.size(), exam::kDraftMaxBytes + std::string(R"({"text":"","at":null})").size());
  EXPECT_EQ(get("app", "q1").body.size(), exam::kDraftMaxBytes + std::string(R"({"text":"","at":5})").size());
  put(draft("app", "q2"), timed(at_limit + "a"));
  put(untimed("app", "q8"), at_limit + "a");
  EXPECT_EQ(text_got("app", "q2"), "the essay draft at " + draft("app", "q2").string() + " holds " +
                                       std::to_string(exam::kDraftMaxBytes + 1) +
                                       " bytes, more than an essay may hold (8388608), so it is not put back");
  EXPECT_EQ(text_got("app", "q8"), "the essay draft at " + untimed("app", "q8").string() + " holds " +
                                       std::to_string(exam::kDraftMaxBytes + 1) +
                                       " bytes, more than an essay may hold (8388608), so it is not put back");

  // A write the read would not put back is refused, and the draft already kept stays.
  EXPECT_EQ(exam::kDraftMaxBytes, 8'388'608u);
  ASSERT_EQ(set("app", "q3", "kept").status, 200);
  auto over = set("app", "q3", std::string(8'388'609, 'b'));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(text_of_answer(over),
            "this essay draft holds 8388609 bytes, more than an essay may hold (8388608), so it is not kept; the "
            "draft kept before stays");
  EXPECT_EQ(text_got("app", "q3"), "kept");
  EXPECT_FALSE(fs::exists(*paths_.data / "drafts" / "app" / "q3.json.tmp"));
  ASSERT_EQ(set("app", "q3", at_limit).status, 200) << "a draft of exactly the limit is kept";
  const Answer kept = get("app", "q3");
  EXPECT_EQ(kept.status, 200);
  EXPECT_GT(kept.body.size(), exam::kDraftMaxBytes);

  // A text of the limit all in characters the file writes escaped (a control character six
  // bytes for one) is kept and comes back whole.
  std::string escaped = "\"quoted\" \\ \n \xc3\xa9 \xf0\x9f\x98\x80 ";
  escaped.resize(exam::kDraftMaxBytes, '\x01');
  ASSERT_EQ(set("app", "q4", escaped).status, 200);
  EXPECT_GT(fs::file_size(draft("app", "q4")), 5 * exam::kDraftMaxBytes);
  EXPECT_TRUE(text_got("app", "q4") == escaped) << text_got("app", "q4").substr(0, 200);
}

TEST_F(Drafts, NoDataDirectoryAndBadArguments) {
  paths_.data = fakes::FakePaths::unknown("no home directory to place it in");
  for (const Answer& a : {set("app", "q1", "x"), get("app", "q1"), clear("app")}) {
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(text_of_answer(a), "no data directory for essay drafts: no home directory to place it in");
  }
  auto bad = call("exam_draft_set", R"({"applicationId":"app","questionId":"q1","text":5})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(text_of_answer(bad),
            "invalid args `text` for command `exam_draft_set`: invalid type: integer `5`, expected a string");
}

TEST_F(Drafts, WritesOfOneDraftDoNotMix) {
  // Long texts of one repeated letter each, written at once: the draft ends as one of them whole.
  constexpr std::size_t kLength = 1 << 20;
  std::vector<std::thread> writers;
  for (char letter = 'a'; letter < 'a' + 6; ++letter)
    writers.emplace_back([this, letter] { EXPECT_EQ(set("app", "q1", std::string(kLength, letter)).status, 200); });
  for (auto& w : writers) w.join();
  const std::string kept = nlohmann::json::parse(text_of(draft("app", "q1")))["text"];
  ASSERT_EQ(kept.size(), kLength);
  EXPECT_EQ(kept.find_first_not_of(kept[0]), std::string::npos) << "bytes of two writes were mixed";
}

// The bridge numbers the calls as it takes them, but their file work may start in any order.
// Each row runs the changes in the order given, numbered as the calls that asked for them; a
// change whose call came before the newest one that reached the file or its folder must leave
// the later state in place.
TEST_F(Drafts, AnEarlierCallNeverOvertakesALaterOne) {
  struct Step {
    enum { write, clear } kind;
    const char* question;  // the write's
    std::uint64_t call;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> q1, q2;  // the drafts left
  };
  const Case cases[] = {
      {"a later save landed first",
       {{Step::write, "q1", 11, "later"}, {Step::write, "q1", 10, "earlier"}},
       "later",
       {}},
      {"saves in their order", {{Step::write, "q1", 10, "earlier"}, {Step::write, "q1", 11, "later"}}, "later", {}},
      {"a save that came before the clear lands after it",
       {{Step::write, "q1", 10, "one"}, {Step::clear, "", 12, ""}, {Step::write, "q2", 11, "two"}},
       {},
       {}},
      {"a clear that came before a save lands after it",
       {{Step::write, "q1", 10, "old"}, {Step::write, "q2", 12, "new"}, {Step::clear, "", 11, ""}},
       {},
       "new"},
      {"saves after the clear", {{Step::clear, "", 10, ""}, {Step::write, "q1", 11, "kept"}}, "kept", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = root_ / c.name;
    for (const auto& step : c.steps) {
      auto done = step.kind == Step::write ? exam::draft_write(data, "app", step.question, step.text, 5, step.call)
                                           : exam::drafts_clear_application(data, "app", step.call);
      ASSERT_TRUE(done) << done.error();
    }
    auto left = [&](const char* q) -> std::optional<std::string> {
      auto read = exam::draft_read(data, "app", q);
      EXPECT_TRUE(read);
      return read && *read ? std::optional<std::string>((*read)->text) : std::nullopt;
    };
    EXPECT_EQ(left("q1"), c.q1);
    EXPECT_EQ(left("q2"), c.q2);
    if (fs::exists(data / "drafts" / "app")) {
      for (const auto& e : fs::directory_iterator(data / "drafts" / "app"))
        EXPECT_NE(e.path().extension(), ".tmp") << "a temporary was left: " << e.path();
    }
  }
}

}  // namespace
}  // namespace exam_files
