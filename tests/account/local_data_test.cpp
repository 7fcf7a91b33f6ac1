// The local report before a deletion and the removal of the account's data afterwards, over
// a real data directory and the portals on the local fake.
#include "account/forget_local.hpp"
#include "account/local_report.hpp"
#include "deletion_fixture.hpp"
#include "record/fake_secret_store.hpp"

namespace {

namespace fs = std::filesystem;
using deletiontest::DeletionTest;
using deletiontest::kOverview;

// A portal's overview answer with the given ids in its active list; the other lists are left out.
nlohmann::json applications(std::vector<std::string> ids) {
  nlohmann::json list = nlohmann::json::array();
  for (auto& id : ids) list.push_back({{"applicationId", id}});
  return {{"activeApplications", list}};
}

class LocalReport : public DeletionTest {
 protected:
  // `known` passes in application ids the caller already has, besides what is found on disk.
  std::expected<net::LocalDeletionReport, net::ApiError> report(std::vector<std::string> known = {}) {
    return run(account::local_account_report(net, std::move(known)));
  }
};

// The empty id in `known` does not count as an application. With no folders either, the report
// succeeds without a session, and the exact text also pins the field names and their order.
TEST_F(LocalReport, NothingLocalAsksNoPortalAndNeedsNoSignIn) {
  auto r = report({""});
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(core::json::to_text(*r),
            R"({"ownApplications":[],"accountApplications":[],"pendingStretches":0,"pendingParts":0,)"
            R"("strandedStretches":0,"finishing":false,"unchecked":[]})");
  EXPECT_EQ(fake.requests().size(), 0u);
}

// Both stretches carry the brand brevolt, so caskene's portal is not asked. The portal lists a1
// and a5 and the disk holds a1 and zz: a1 alone is in both and becomes an own application, while
// zz adds nothing to the pending counts.
TEST_F(LocalReport, RecordingsOfOneBrandAskOnlyThatPortal) {
  sign_in();
  stretch("a1", "screen", "s1", "brevolt", {{1, 10, std::nullopt}, {2, 10, "e2", true}});
  stretch("zz", "screen", "s9", "brevolt");  // another account's
  overviews(applications({"a1", "a5"}), applications({"c1"}));
  auto r = report();
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(requests_to(kOverview), 1u);
  EXPECT_EQ(r->own_applications, std::vector<std::string>{"a1"});
  EXPECT_EQ(r->account_applications, (std::vector<std::string>{"a1", "a5"}));
  EXPECT_EQ(r->pending_stretches, 1u);
  // Of the two parts of a1 one is pending; the other was written to the manifest with "e2" and
  // true.
  EXPECT_EQ(r->pending_parts, 1u);
  auto seen = seen_deletion().copy();
  EXPECT_EQ(seen.account_id, "acc1");
  EXPECT_EQ(seen.own_applications, std::vector<std::string>{"a1"});
  // The ids of both tenant sessions are recorded, including that of the portal which was not
  // asked.
  EXPECT_EQ(seen.tenant_user_ids, (std::vector<std::string>{"tu-b", "tu-c"}));
}

// A draft folder names no brand, so its owner can be learned only by asking both portals. The
// failing one is listed in `unchecked` and logged, and the report still succeeds with what the
// other answered.
TEST_F(LocalReport, ADraftAsksEveryPortalAndAFailingOneIsUnchecked) {
  sign_in();
  folder("drafts/a2");
  overviews(applications({"a2"}), "fail");
  auto r = report();
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(requests_to(kOverview), 2u);
  EXPECT_EQ(r->own_applications, std::vector<std::string>{"a2"});
  EXPECT_EQ(r->unchecked, std::vector<std::string>{"org-c"});
  EXPECT_EQ(log.count("[deletion] could not read the applications of 'org-c': "), 1);
}

// A lone outbox folder counts as local data. Telling whose it is needs the portals, and so a
// session, which makes this an error and not an empty report.
TEST_F(LocalReport, LocalDataWithoutASignInAsksToSignIn) {
  folder("outbox/a3");
  auto r = report();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::ApiError::Kind::no_session);
}

// The end is the capture time plus 24 hours, moved up to the next UTC midnight unless it already
// falls on one. A start 5 s into day 20,000 gives day 20,001 plus 5 s, so the stretch lives until
// day 20,002 begins; a start exactly at midnight ends when day 20,001 begins. The end itself is no
// longer live.
TEST(StretchLive, UntilTheMidnightADayAfterTheCaptureAndWhileTheCredentialHolds) {
  constexpr std::int64_t day = 86'400'000;
  const std::int64_t t = 20'000 * day + 5'000;  // a little after a UTC midnight
  // `ends` is the credential's end: t - 1 is past at t, while 0 means no end, like an absent
  // value. The row with INT64_MAX as start checks that adding a day does not overflow into the
  // past.
  struct Case {
    std::optional<std::int64_t> from, ends;
    std::int64_t now;
    bool live;
  } cases[] = {
      {t, std::nullopt, 20'002 * day - 1, true},
      {t, std::nullopt, 20'002 * day, false},
      {20'000 * day, std::nullopt, 20'001 * day - 1, true},  // began at midnight: exactly 24 hours
      {20'000 * day, std::nullopt, 20'001 * day, false},
      {std::nullopt, t - 1, t, false},  // the credential ended
      {std::nullopt, 0, t, true},
      {std::nullopt, std::nullopt, INT64_MAX, true},
      {INT64_MAX, std::nullopt, t, true},
  };
  for (const auto& c : cases) EXPECT_EQ(account::stretch_live(c.from, c.ends, c.now), c.live) << c.now;
}

// A value that is not a list is passed over, as are an empty id, the bare 7 and the object without
// `applicationId`. The second "a" is dropped, which leaves a and b.
TEST(AccountApplications, TheThreeListsInOrderWithoutRepeats) {
  auto answer = nlohmann::json::parse(R"({"activeApplications":[{"applicationId":"a"},{"applicationId":""}],
      "applications":"not a list","oldApplications":[{"applicationId":"b"},{"applicationId":"a"},7,{"id":"c"}]})");
  EXPECT_EQ(account::account_application_ids(answer), (std::vector<std::string>{"a", "b"}));
}

class ForgetLocal : public DeletionTest {
 protected:
  std::expected<net::ForgetLocalReport, net::ApiError> forget(std::vector<std::string> ids) {
    // `drive` also runs the work posted to the main thread; without that, a call that waits for an
    // answer from there would not finish.
    return drive(account::forget_local_data(&windows, std::move(ids)));
  }
  // The deletion of the signed-in student acc1 seen scheduled.
  void seen_scheduled(std::vector<std::string> own) {
    sign_in("acc1");
    // Adding the applications also ties the record to acc1, which the clean-up compares with the
    // signed-in student.
    seen_deletion().add_own_applications("acc1", own);
    seen_deletion().with([](exam::SeenDeletion& r) { r.scheduled_seen = true; });
  }
  static std::string text(const net::ForgetLocalReport& r) { return core::json::to_text(r); }
};

// Three calls in a row: the first is held back by the exam window, the second removes the stretch,
// and the third is refused because the second used the deletion up.
TEST_F(ForgetLocal, NothingIsTouchedWhileAnExamWindowIsOpenNorTwiceForOneDeletion) {
  seen_scheduled({"a1"});
  auto kept = stretch("a1", "screen", "s1");
  windows.open.insert("exam");
  auto r = forget({"a1"});
  ASSERT_TRUE(r);
  // Held back is not refused: `recordingsKept` is true and `refused` false, and the seen deletion
  // remains usable for the next call.
  EXPECT_EQ(text(*r), R"({"recordings":0,"drafts":0,"recordingsKept":true,"refused":false})");
  EXPECT_TRUE(fs::exists(kept));

  windows.open.erase("exam");
  r = forget({"a1"});
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), R"({"recordings":1,"drafts":0,"recordingsKept":false,"refused":false})");
  r = forget({"a1"});
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), R"({"recordings":0,"drafts":0,"recordingsKept":true,"refused":true})");
}

// A deletion seen for one student removes nothing once another student (or nobody) is signed in.
TEST_F(ForgetLocal, TheDeletionSeenMustBeTheSignedInStudents) {
  seen_scheduled({"a1"});
  auto kept = stretch("a1", "screen", "s1");
  // The empty name stands for nobody signed in.
  for (const char* who : {"acc2", ""}) {
    if (*who)
      sign_in(who);
    else
      sign_out();
    auto r = forget({"a1"});
    ASSERT_TRUE(r);
    EXPECT_EQ(text(*r), R"({"recordings":0,"drafts":0,"recordingsKept":true,"refused":true})") << who;
    EXPECT_TRUE(fs::exists(kept)) << who;
  }
  // The two refusals did not use the deletion up, so acc1 can still have the data removed after
  // signing in again.
  sign_in("acc1");
  auto r = forget({"a1"});
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), R"({"recordings":1,"drafts":0,"recordingsKept":false,"refused":false})");
}

// What goes is what was asked for and is also in the record: a2 is asked for but not recorded, so
// its stretch and draft stay. The count of 2 is a1's screen and camera-0 stretches; its outbox
// folder goes too but is in neither count.
TEST_F(ForgetLocal, OnlyTheAccountsOwnApplicationsGo) {
  seen_scheduled({"a1", "a9"});
  auto a = stretch("a1", "screen", "s1");
  auto b = stretch("a1", "camera-0", "s2");
  auto other = stretch("a2", "screen", "s3");
  folder("drafts/a1");
  folder("outbox/a1");
  folder("drafts/a2");
  auto r = forget({"a1", "a2", "a9"});
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), R"({"recordings":2,"drafts":1,"recordingsKept":false,"refused":false})")
      << "a9's drafts folder never existed";
  EXPECT_FALSE(fs::exists(*paths->data / "Recording" / "a1"));
  // The folder of a1 is removed whole, while the shared root above it stays.
  EXPECT_TRUE(fs::exists(*paths->data / "Recording"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(*paths->data / "outbox" / "a1"));
  EXPECT_TRUE(fs::exists(*paths->data / "drafts" / "a2")) << "not among the record's own applications";
  EXPECT_EQ(log.count("[deletion] removed 2 stretch(es), 1 draft folder(s) and 0 exam-log file(s) of the deleted "
                      "account"),
            1);
}

TEST_F(ForgetLocal, TheWalkIgnoresIdsThatAreNotPlainSegmentsAndKeepsRecordingsWhenBusy) {
  folder("drafts/ok");
  folder("x");
  stretch("ok", "screen", "s1");
  // Joined to a path, ".." would lead from the drafts folder to the data directory itself, and
  // "a/b" would reach a level deeper. The id with a dot, the one of 65 characters and the empty
  // one are ignored as well.
  const std::vector<std::string> ids = {"ok", "..", "a/b", "x.y", std::string(65, 'a'), ""};
  // The `true` says the recorder is busy: the draft goes in this pass and the stretch is left for
  // the next, which passes false.
  auto busy = account::local_data_walk(*paths->data, ids, true);
  EXPECT_EQ(text(busy), R"({"recordings":0,"drafts":1,"recordingsKept":true,"refused":false})");
  EXPECT_TRUE(fs::exists(*paths->data / "Recording" / "ok"));
  auto secrets = std::make_shared<record::testing::FakeSecretStore>();
  secrets->entries[record::stretch_secret_entry("s1")] = "grant";
  secrets->entries[record::stretch_secret_entry("other")] = "kept";
  auto idle = account::local_data_walk(*paths->data, ids, false, secrets);
  EXPECT_EQ(idle.recordings, 1u);
  // Two credentials were stored, and the one left belongs to the session "other", which had no
  // stretch here.
  EXPECT_EQ(secrets->entries.size(), 1u) << "the removed stretch's credential went with it";
  // "x" lies directly in the data directory, so it would have gone if an id had led the walk out
  // of its own folders.
  EXPECT_TRUE(fs::exists(*paths->data / "x"));
}

TEST_F(ForgetLocal, ABusyRecorderKeepsTheStretchesForTheNextLaunch) {
  auto recorder = std::make_shared<guard_fakes::Recorder>();
  // One open recording makes the engine busy. The clean-up finds this recorder through the
  // registry, so it has to be registered before `forget` runs.
  recorder->open = 1;
  core::register_object<shell::RecordingGuardSource>(recorder);
  seen_scheduled({"a1"});
  auto s = stretch("a1", "screen", "s1");
  auto r = forget({"a1"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->recordings_kept);
  EXPECT_TRUE(fs::exists(s));
  EXPECT_EQ(log.count("[deletion] the recording engine is busy; this account's stretches are left for the next launch"),
            1);
}

}  // namespace
