// What account deletion finds and removes of the exam log, and the record it is allowed by.

#include <algorithm>

#include <gtest/gtest.h>

#include "exam/log/exam_log_fixture.hpp"
#include "exam/log/telemetry_cleanup.hpp"
#include "exam/log/telemetry_queue.hpp"

namespace exam {
namespace {

namespace fs = std::filesystem;
using testing::line;

Will will(std::string app, std::optional<std::string> user) {
  Will w;
  w.app = std::move(app);
  w.user = std::move(user);
  w.tab_id = "tab1";
  w.device_id = "dev";
  w.phase = "active";
  w.launch_id = "launch";
  return w;
}

// Five lines in four queues (one of an application that is no path segment), two wills, a will that does not read and a
// file that is no will.
class LocalData : public testing::ExamLogDir {
 protected:
  void SetUp() override {
    ExamLogDir::SetUp();
    for (const Row& r :
         {line("brevolt", "u1", "tab1", 1, "app-1"), line("brevolt", "u1", "tab1", 2, "app-2"),
          line("caskene", "u2", "tab1", 3, std::nullopt), line("brevolt", std::nullopt, "tab1", 4, "app-1"),
          line("dovrani", "u3", "tab1", 5, "app-1.x")})
      put(*line_file(root_, r), core::json::to_text(r));
    put(root_ / "will-app-1.json", core::json::to_text(will("app-1", "u9")));
    put(root_ / "will-app-3.json", core::json::to_text(will("app-3", "u2")));
    put(root_ / "will-bad.json", "{oops");
    put(root_ / "notes.json", core::json::to_text(will("app-1", "u1")));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root_).string());
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(LocalData, SummaryListsWhatReads) {
  auto summary = pending_summary(root_);
  using L = PendingSummary::Line;
  std::vector<L> lines = summary.lines;
  std::ranges::sort(lines, {}, [](const L& l) { return std::pair(l.brand, l.application.value_or("")); });
  EXPECT_EQ(lines, (std::vector<L>{{"brevolt", "app-1"},
                                   {"brevolt", "app-1"},
                                   {"brevolt", "app-2"},
                                   {"caskene", std::nullopt},
                                   {"dovrani", "app-1.x"}}));
  std::ranges::sort(summary.wills);
  EXPECT_EQ(summary.wills, (std::vector<std::string>{"app-1", "app-3"}));

  auto none = pending_summary(base_ / "missing");
  EXPECT_TRUE(none.lines.empty());
  EXPECT_TRUE(none.wills.empty());
}

TEST_F(LocalData, ForgetRemovesTheMatchingLinesAndWills) {
  const std::vector<std::string> all = files();
  auto without = [&](std::vector<std::string> gone) {
    std::vector<std::string> out;
    for (const auto& f : all)
      if (std::ranges::find(gone, f) == gone.end()) out.push_back(f);
    return out;
  };
  const struct {
    const char* what;
    std::vector<std::string> apps, users;
    std::uint64_t count;
    std::vector<std::string> gone;
  } cases[] = {
      {"nothing named", {}, {}, 0, {}},
      {"only empty user keys", {}, {""}, 0, {}},
      {"an application: its lines in every queue and its will",
       {"app-1"},
       {},
       3,
       {"outbox/brevolt/_/tab1-app-1-4.json", "outbox/brevolt/u1/tab1-app-1-1.json", "will-app-1.json"}},
      {"ids that are no path segment match nothing; the user key still does",
       {"app-1.x", "app-1/..", std::string(65, 'a')},
       {"u2"},
       2,
       {"outbox/caskene/u2/tab1-_-3.json", "will-app-3.json"}},
      {"a will by its student whatever its application", {}, {"u9"}, 1, {"will-app-1.json"}},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    EXPECT_EQ(forget_applications(root_, c.apps, c.users), c.count) << c.what;
    EXPECT_EQ(files(), without(c.gone)) << c.what;
  }

  // The folder of a queue goes with its last line and stays while it holds others.
  TearDown();
  SetUp();
  forget_applications(root_, {"app-1"}, {});
  EXPECT_FALSE(fs::exists(root_ / "outbox/brevolt/_"));
  EXPECT_TRUE(fs::exists(root_ / "outbox/brevolt/u1"));
  EXPECT_TRUE(fs::exists(root_ / "will-bad.json"));
}

TEST(TakeSeenDeletion, OnlyASeenDeletionAnswersAndItIsTakenOnce) {
  SeenDeletion unseen{"acct", {"a"}, {"u1"}, false, true};
  EXPECT_EQ(take_seen_deletion(unseen, {"a"}), std::nullopt);
  EXPECT_EQ(unseen.own_applications, std::vector<std::string>{"a"});
  EXPECT_TRUE(unseen.answer_lost);

  const struct {
    const char* what;
    std::vector<std::string> given, apps;
  } cases[] = {
      {"listed ids in the given order, repeats kept", {"b", "x", "b", "a"}, {"b", "b", "a"}},
      {"ids the record does not list", {"x", "y"}, {}},
  };
  for (const auto& c : cases) {
    SeenDeletion seen{"acct", {"a", "b"}, {"u1", "u2"}, true, true};
    auto taken = take_seen_deletion(seen, c.given);
    ASSERT_TRUE(taken) << c.what;
    EXPECT_EQ(taken->application_ids, c.apps) << c.what;
    EXPECT_EQ(taken->user_keys, (std::vector<std::string>{"u1", "u2"})) << c.what;
    EXPECT_FALSE(seen.account_id || seen.scheduled_seen || seen.answer_lost) << c.what;
    EXPECT_TRUE(seen.own_applications.empty() && seen.tenant_user_ids.empty()) << c.what;
    EXPECT_EQ(take_seen_deletion(seen, c.given), std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace exam
