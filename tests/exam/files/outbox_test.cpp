// The unsent-answers outbox through `exam_outbox_put`, `exam_outbox_pending`,
// `exam_outbox_clear` and `exam_outbox_clear_all`.

#include "exam/files/outbox.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "core/time.hpp"
#include "exam/files/exam_files_fixture.hpp"
#include "exam/files/local_files.hpp"

namespace exam_files {
namespace {

using testing::HasSubstr;
using testing::Not;

class Outbox : public ExamFiles {
 protected:
  void SetUp() override {
    ExamFiles::SetUp();
    use(exam::outbox_commands(paths_));
  }
  Answer put_answer(const std::string& app, const std::string& q, const std::string& value,
                    const std::string& extra = "") {
    return call("exam_outbox_put", R"({"applicationId":)" + nlohmann::json(app).dump() + R"(,"questionId":)" +
                                       nlohmann::json(q).dump() + R"(,"value":)" + nlohmann::json(value).dump() +
                                       extra + "}");
  }
  Answer pending(const std::string& app) {
    return call("exam_outbox_pending", R"({"applicationId":)" + nlohmann::json(app).dump() + "}");
  }
  fs::path folder(const std::string& app) const { return *paths_.data / "outbox" / app; }
};

TEST_F(Outbox, AnswersAreKeptAndListedByQuestion) {
  const auto before = core::unix_millis_now();
  ASSERT_EQ(put_answer("app-1", "q10", "ten", R"(,"organization":"tenant","signature":"sig")").body, "null");
  ASSERT_EQ(put_answer("app-1", "q2", "two", R"(,"organization":null)").body, "null");
  ASSERT_EQ(put_answer("app-1", "Q1", "one").body, "null");

  auto listed = pending("app-1");
  ASSERT_EQ(listed.status, 200);
  auto answers = nlohmann::json::parse(listed.body)["answers"];
  ASSERT_EQ(answers.size(), 3u);
  std::vector<std::string> order;
  for (const auto& a : answers) {
    order.push_back(a["questionId"]);
    EXPECT_GE(a["at"].get<std::int64_t>(), before);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Q1", "q10", "q2"})) << "byte order of the question ids";
  // When each put was taken, a later one later, within one millisecond too.
  EXPECT_LT(answers[1]["at"], answers[2]["at"]);
  EXPECT_LT(answers[2]["at"], answers[0]["at"]);

  const std::string at = std::to_string(answers[1]["at"].get<std::int64_t>());
  const std::string q10 = R"({"applicationId":"app-1","questionId":"q10","value":"ten","organization":"tenant",)"
                          R"("signature":"sig","at":)" +
                          at + "}";
  EXPECT_EQ(text_of(folder("app-1") / "q10.json"), q10) << "compact, keys in order, no line break";
  EXPECT_THAT(listed.body, HasSubstr(q10));
  EXPECT_THAT(listed.body, HasSubstr(R"("questionId":"Q1","value":"one","organization":null,"signature":null,)"))
      << "left-out optional values are null";
  EXPECT_EQ(tree(), (std::vector<std::string>{"data", "data/outbox", "data/outbox/app-1", "data/outbox/app-1/Q1.json",
                                              "data/outbox/app-1/q10.json", "data/outbox/app-1/q2.json"}))
      << "no temporary file is left";
}

TEST_F(Outbox, ASecondPutReplacesTheFirst) {
  ASSERT_EQ(put_answer("app", "q1", "first").status, 200);
  auto first = nlohmann::json::parse(pending("app").body)["answers"][0];
  ASSERT_EQ(put_answer("app", "q1", "second").status, 200);
  auto answers = nlohmann::json::parse(pending("app").body)["answers"];
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["value"], "second");
  EXPECT_GE(answers[0]["at"], first["at"]);
}

TEST_F(Outbox, ClearingAndMissingFilesAreNoFailure) {
  auto none = pending("never");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"answers":[],"unreadable":[],"cut":[]})");
  EXPECT_TRUE(tree().empty()) << "listing creates no folder";

  for (const Answer& a : {call("exam_outbox_clear", R"({"applicationId":"app","questionId":"q1"})"),
                          call("exam_outbox_clear_all", R"({"applicationId":"app"})")}) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "null");
  }

  ASSERT_EQ(put_answer("app", "q1", "1").status, 200);
  ASSERT_EQ(put_answer("app", "q2", "2").status, 200);
  ASSERT_EQ(put_answer("other", "q1", "1").status, 200);
  EXPECT_EQ(call("exam_outbox_clear", R"({"applicationId":"app","questionId":"q1"})").body, "null");
  auto left = nlohmann::json::parse(pending("app").body)["answers"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["questionId"], "q2");

  EXPECT_EQ(call("exam_outbox_clear_all", R"({"applicationId":"app"})").body, "null");
  EXPECT_FALSE(fs::exists(folder("app")));
  EXPECT_EQ(nlohmann::json::parse(pending("other").body)["answers"].size(), 1u);
}

TEST_F(Outbox, DamagedFilesAreDroppedAndOthersPassedOver) {
  ASSERT_EQ(put_answer("app", "good", "kept").status, 200);
  put(folder("app") / "broken.json", "{");
  put(folder("app") / "late.json.tmp", "{");
  put(folder("app") / "bytes.json", "\xff\xfe");
  put(folder("app") / "notes.txt", "x");
  put(folder("app") / "empty.json", "");
  put(folder("app") / "typed.json", "[]");
  // A name that is no question id of ours names no question, though the file goes all the same.
  put(folder("app") / "not a question.json", "{");
  // A read that fails (here: a folder by the answer's name) may work at a later look.
  fs::create_directories(folder("app") / "unread.json");

  testing::internal::CaptureStderr();
  auto listed = pending("app");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(listed.status, 200);
  auto body = nlohmann::json::parse(listed.body);
  auto answers = body["answers"];
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["questionId"], "good");
  EXPECT_EQ(body["unreadable"], nlohmann::json({"broken", "bytes", "empty", "typed", "unread"}))
      << "each question whose kept answer could not be read back, by its file's name, in byte order";
  EXPECT_FALSE(fs::exists(folder("app") / "not a question.json"));
  const std::string dropped = " would not parse and was dropped: ";
  EXPECT_THAT(err, HasSubstr("[exam] an unsent answer at " + (folder("app") / "broken.json").string() + dropped +
                             "EOF while parsing an object at line 1 column 1\n"));
  EXPECT_THAT(err, HasSubstr("[exam] an unsent answer at " + (folder("app") / "bytes.json").string() + dropped +
                             "stream did not contain valid UTF-8\n"));
  EXPECT_THAT(err, HasSubstr("[exam] an unsent answer at " + (folder("app") / "unread.json").string() +
                             " could not be read and is left for a later look: "));
  EXPECT_FALSE(fs::exists(folder("app") / "broken.json"));
  EXPECT_FALSE(fs::exists(folder("app") / "bytes.json")) << "bytes that are not UTF-8 never mend";
  EXPECT_TRUE(fs::exists(folder("app") / "late.json.tmp")) << "a leftover temporary is left alone";
  EXPECT_TRUE(fs::exists(folder("app") / "unread.json")) << "an unreadable answer is left for later";
  EXPECT_THAT(err, Not(HasSubstr("late.json.tmp")));

  testing::internal::CaptureStderr();
  auto again = nlohmann::json::parse(pending("app").body);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the answer left for later is not logged again";
  EXPECT_EQ(again["unreadable"], nlohmann::json({"broken", "bytes", "empty", "typed", "unread"}))
      << "the dropped ones are still named, and the one left for later is still not read back";
}

// A put that lands while a listing looks at the damaged answer it replaces (the put holds the
// file while its flush waits for the disk) is the file the listing finds: it is not dropped.
TEST_F(Outbox, AnAnswerPutWhileTheListingLooksIsNotTheOneDropped) {
  const fs::path file = folder("app") / "q1.json";
  put(file, "{");
  std::optional<std::expected<exam::OutboxListing, std::string>> listed;
  std::thread lister;
  {
    auto held = exam::files::lock_writes_of(file);
    lister = std::thread([&] { listed = exam::outbox_pending(*paths_.data, "app"); });
    // Long enough for a listing that reads before it takes the file to have read the damage.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const exam::PendingAnswer answer{"app", "q1", "B", std::nullopt, std::nullopt, 1};
    ASSERT_TRUE(exam::files::replace_flushed(file, folder("app") / "q1.json.tmp", core::json::to_text(answer)));
  }
  lister.join();
  ASSERT_TRUE(listed && *listed);
  ASSERT_EQ((*listed)->answers.size(), 1u);
  EXPECT_EQ((*listed)->answers[0].value, "B");
  EXPECT_EQ((*listed)->unreadable, std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(file)) << "the answer put meanwhile was dropped";
  EXPECT_FALSE(fs::exists(folder("app") / "q1.lost"));
}

// The loss of a dropped answer is kept on the disk, so a second relaunch that has not answered
// the question again still names it, however often it lists; what ends it is named below.
TEST_F(Outbox, ALostAnswerIsNamedUntilItsQuestionIsAnsweredOrTheApplicationCleared) {
  const auto clear = [this](const std::string& q) {
    return call("exam_outbox_clear", R"({"applicationId":"app","questionId":")" + q + R"("})");
  };
  struct Case {
    const char* name;
    std::function<Answer()> act;
    nlohmann::json unreadable_after;
  };
  const Case cases[] = {
      {"nothing done",
       [] {
         return Answer{200, "null", ""};
       },
       {"q1"}},
      {"another question answered", [&] { return put_answer("app", "q2", "2"); }, {"q1"}},
      {"another question cleared", [&] { return clear("q2"); }, {"q1"}},
      // A loss belongs to its application: another one's answers in the same data folder leave it.
      {"another application's answer to the question given", [&] { return put_answer("other", "q1", "1"); }, {"q1"}},
      {"another application handed in",
       [&] { return call("exam_outbox_clear_all", R"({"applicationId":"other"})"); },
       {"q1"}},
      {"the question answered again", [&] { return put_answer("app", "q1", "again"); }, nlohmann::json::array()},
      {"the portal's answer cleared", [&] { return clear("q1"); }, nlohmann::json::array()},
      {"the hand-in's clear of the application",
       [&] { return call("exam_outbox_clear_all", R"({"applicationId":"app"})"); }, nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder("app"));
    put(folder("app") / "q1.json", "");
    testing::internal::CaptureStderr();
    for (int look = 0; look < 3; ++look)
      EXPECT_EQ(nlohmann::json::parse(pending("app").body)["unreadable"], nlohmann::json({"q1"})) << "look " << look;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(folder("app") / "q1.json"));
    EXPECT_EQ(err.find("would not parse and was dropped"), err.rfind("would not parse and was dropped"))
        << "the drop is said once: " << err;
    ASSERT_EQ(c.act().status, 200);
    EXPECT_EQ(nlohmann::json::parse(pending("app").body)["unreadable"], c.unreadable_after);
    EXPECT_FALSE(fs::exists(folder("app") / "q1.lost.tmp")) << "no temporary of the mark is left";
  }
  // A put of the question after the damage leaves the answer and nothing else.
  EXPECT_EQ(tree(), (std::vector<std::string>{"data", "data/outbox"}));
  put(folder("app") / "q1.json", "{");
  (void)pending("app");
  ASSERT_EQ(put_answer("app", "q1", "again").status, 200);
  EXPECT_EQ(tree(), (std::vector<std::string>{"data", "data/outbox", "data/outbox/app", "data/outbox/app/q1.json"}));
}

TEST_F(Outbox, AMarkOfALossThatIsItselfOddIsHandledSafely) {
  // Its bytes are never read: a mark holding anything still names its question, and stays.
  put(folder("app") / "bytes.lost", "\xff{");
  // A name that is no question id of ours names nothing, and a leftover temporary of a mark
  // names nothing either.
  put(folder("app") / "not a question.lost", "");
  put(folder("app") / "late.lost.tmp", "");
  // A mark beside an answer read back is older than it (a kill after the answer's rename): the
  // question has its answer.
  ASSERT_EQ(put_answer("app", "answered", "A").status, 200);
  put(folder("app") / "answered.lost", "");
  // A mark that cannot be removed does not make the answer's put fail.
  fs::create_directories(folder("app") / "stuck.lost" / "inside");
  // A kill between the mark and the drop leaves both: the damaged file goes at the next look,
  // the question named once.
  put(folder("app") / "twice.json", "{");
  put(folder("app") / "twice.lost", "");
  // A mark that cannot be written keeps the damaged answer itself, which names it next time.
  put(folder("app") / "unnoted.json", "{");
  fs::create_directories(folder("app") / "unnoted.lost.tmp" / "inside");

  testing::internal::CaptureStderr();
  auto first = nlohmann::json::parse(pending("app").body);
  ASSERT_EQ(put_answer("app", "stuck", "B").status, 200);
  auto second = nlohmann::json::parse(pending("app").body);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(first["unreadable"], nlohmann::json({"bytes", "stuck", "twice", "unnoted"}));
  EXPECT_EQ(second["unreadable"], nlohmann::json({"bytes", "twice", "unnoted"}));
  EXPECT_FALSE(fs::exists(folder("app") / "twice.json"));
  ASSERT_EQ(second["answers"].size(), 2u);
  EXPECT_EQ(second["answers"][0]["questionId"], "answered");
  EXPECT_EQ(second["answers"][1]["questionId"], "stuck");
  EXPECT_TRUE(fs::exists(folder("app") / "bytes.lost"));
  EXPECT_TRUE(fs::exists(folder("app") / "not a question.lost"));
  EXPECT_TRUE(fs::exists(folder("app") / "unnoted.json")) << "dropped without its loss kept";
  EXPECT_THAT(err, HasSubstr("[exam] the mark of a lost answer at " + (folder("app") / "stuck.lost").string() +
                             " could not be removed: "));
  EXPECT_THAT(err, HasSubstr("[exam] an unsent answer at " + (folder("app") / "unnoted.json").string() +
                             " would not parse and is kept, as its loss could not be noted: "));
}

TEST_F(Outbox, IdsOutsideTheSegmentRuleAreRefusedBeforeAnyPath) {
  struct Case {
    const char* name;
    std::string app, question, quoted;
  };
  const Case cases[] = {
      {"application of 65 characters", std::string(65, 'a'), "q1", '"' + std::string(65, 'a') + '"'},
      {"application with a dot", "a.b", "q1", R"("a.b")"},
      {"application with a slash", "a/b", "q1", R"("a/b")"},
      {"application with a space", "a b", "q1", R"("a b")"},
      {"application with an accented letter", "appé", "q1", R"("appé")"},
      {"empty application", "", "q1", R"("")"},
      {"application with a backslash and a tab", "a\\\t", "q1", R"("a\\\t")"},
      {"question climbing out", "app", "..", R"("..")"},
      {"both wrong names the application", "a.b", "c/d", R"("a.b")"},
  };
  for (const auto& c : cases) {
    const std::string want = "refusing to use " + c.quoted + " as an outbox path segment";
    const std::string app = nlohmann::json(c.app).dump(), q = nlohmann::json(c.question).dump();
    for (const Answer& a : {put_answer(c.app, c.question, "x"),
                            call("exam_outbox_clear", R"({"applicationId":)" + app + R"(,"questionId":)" + q + "}")}) {
      EXPECT_EQ(a.status, 400) << c.name;
      EXPECT_EQ(text_of_answer(a), want) << c.name;
    }
  }
  EXPECT_EQ(text_of_answer(pending("a.b")), R"(refusing to use "a.b" as an outbox path segment)");
  EXPECT_EQ(text_of_answer(call("exam_outbox_clear_all", R"({"applicationId":"../data"})")),
            R"(refusing to use "../data" as an outbox path segment)");
  EXPECT_TRUE(tree().empty()) << "nothing was created";

  const std::string longest = std::string(62, 'z') + "-_";
  EXPECT_EQ(put_answer(longest, "q1", "fits").status, 200);
  EXPECT_TRUE(fs::exists(folder(longest) / "q1.json"));
}

TEST_F(Outbox, FileSystemFailuresComeBackAsTheSystemSaysThem) {
  ASSERT_EQ(put_answer("app", "q1", "earlier").status, 200);
  // A folder with content in the temporary file's place can be neither deleted nor replaced.
  fs::create_directories(folder("app") / "q1.json.tmp" / "inside");
  auto refused = put_answer("app", "q1", "later");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(text_of_answer(refused), "File exists (os error 17)");
  EXPECT_EQ(nlohmann::json::parse(pending("app").body)["answers"][0]["value"], "earlier");

  // A file in place of an application's folder.
  put(folder("blocked"), "");
  EXPECT_EQ(text_of_answer(put_answer("blocked", "q1", "x")), "Not a directory (os error 20)");
  EXPECT_EQ(text_of_answer(pending("blocked")), "Not a directory (os error 20)");

  // A folder with content in an answer's place.
  fs::create_directories(folder("app") / "q2.json" / "inside");
  EXPECT_EQ(text_of_answer(call("exam_outbox_clear", R"({"applicationId":"app","questionId":"q2"})")),
            "Is a directory (os error 21)");
}

TEST_F(Outbox, NoDataDirectoryAndBadArguments) {
  paths_.data = fakes::FakePaths::unknown("no home directory to place it in");
  for (const Answer& a : {put_answer("app", "q1", "x"), pending("app"),
                          call("exam_outbox_clear", R"({"applicationId":"app","questionId":"q1"})"),
                          call("exam_outbox_clear_all", R"({"applicationId":"app"})")}) {
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(text_of_answer(a), "no data directory for unsent answers: no home directory to place it in");
  }
  auto bad = put_answer("app", "q1", "x", R"(,"signature":7)");
  EXPECT_EQ(text_of_answer(bad),
            "invalid args `signature` for command `exam_outbox_put`: invalid type: integer `7`, expected a string");
}

// What the exit's bound cut off is named at every listing, as a lost answer is, until the
// question is answered again. Only the names of puts are noted, and only where the newest put
// asked for has not landed: one that landed after all (before the note, or after it in the
// moments the process had left) is read back, not named. An earlier answer still on disk is
// held back, not sent again as if it were the student's last, also when it lands after the
// note (a put already past its turn as the end came): only the newest put ends the naming.
// Each named question is listed with the time of the answer lost, which a draft written after
// it would outdate.
TEST_F(Outbox, AnswersCutOffByTheEndAreNamedAtTheNextListing) {
  ASSERT_EQ(put_answer("app", "landed", "L").status, 200);
  ASSERT_EQ(put_answer("app", "kept", "K").status, 200);
  ASSERT_EQ(put_answer("app", "q2", "the answer before").status, 200);
  // Puts asked for that never land, as the end leaves them: a directory where the write goes.
  const auto never_lands = [&](const std::string& app, const std::string& q) {
    fs::create_directories(folder(app) / (q + ".json.tmp") / "in the way");
    EXPECT_NE(put_answer(app, q, "cut off").status, 200) << q;
    fs::remove_all(folder(app) / (q + ".json.tmp"));
  };
  never_lands("app", "q1");
  never_lands("app", "q2");
  never_lands("other", "q9");
  never_lands("app", "late");
  never_lands("app", "older");
  ASSERT_TRUE(exam::outbox_note_cut_off(*paths_.data, {"app/q1", "app/q2", "app/landed", "other/q9", "app/late",
                                                       "app/older", "clearing app/kept", "a refused id", "app"}));
  std::map<std::string, std::int64_t> cut_at;
  for (const char* q : {"late", "older", "q1", "q2"}) cut_at[q] = std::stoll(text_of(folder("app") / (std::string(q) + ".cut")));
  const nlohmann::json cut = {{{"questionId", "older"}, {"at", cut_at["older"]}},
                              {{"questionId", "q1"}, {"at", cut_at["q1"]}},
                              {{"questionId", "q2"}, {"at", cut_at["q2"]}}};
  // The put cut off lands after the note, with no time left to remove it.
  put(folder("app") / "late.json",
      R"({"applicationId":"app","questionId":"late","value":"at last","at":)" + std::to_string(cut_at["late"]) + "}");
  // An earlier put of the question lands after the note (called directly: nothing drops it).
  const exam::PendingAnswer earlier{"app", "older", "an earlier answer", std::nullopt, std::nullopt, cut_at["older"] - 1};
  ASSERT_TRUE(exam::outbox_put(*paths_.data, earlier));
  for (int look = 0; look < 2; ++look) {
    const auto listing = nlohmann::json::parse(pending("app").body);
    EXPECT_EQ(listing["unreadable"], nlohmann::json({"older", "q1", "q2"})) << look;
    EXPECT_EQ(listing["cut"], cut) << look;
    ASSERT_EQ(listing["answers"].size(), 3u) << listing.dump();
    EXPECT_EQ(listing["answers"][0]["questionId"], "kept");
    EXPECT_EQ(listing["answers"][1]["questionId"], "landed");
    EXPECT_EQ(listing["answers"][2]["value"], "at last");
  }
  EXPECT_EQ(nlohmann::json::parse(pending("other").body)["unreadable"], nlohmann::json({"q9"}));
  for (const char* q : {"q1", "q2", "older"}) ASSERT_EQ(put_answer("app", q, "again").status, 200) << q;
  const auto listing = nlohmann::json::parse(pending("app").body);
  EXPECT_EQ(listing["unreadable"], nlohmann::json::array());
  EXPECT_EQ(listing["cut"], nlohmann::json::array());
  EXPECT_EQ(listing["answers"].size(), 6u);
}

}  // namespace
}  // namespace exam_files
