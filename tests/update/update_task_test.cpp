// The update task against a feed on the local fake: the status before and after a check,
// the download with its signature check, holding and announcing, and the task's rhythm.
#include <gmock/gmock.h>

#include "update_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using updatetest::kFeedPath;
using updatetest::UpdateTest;

// Compares the complete text, so a renamed, reordered or missing field fails here, as does a null
// that turns into an absent field.
TEST_F(UpdateTest, StatusBeforeAnyCheck) {
  EXPECT_EQ(core::json::to_text(updates->status()),
            R"({"currentVersion":"1.6.8","state":"idle","version":null,"notes":null,"downloadedBytes":0,)"
            R"("totalBytes":null,"package":"appimage","canInstall":true,"closesTheApp":false,)"
            R"("asksForPermission":false,"packageNote":"Corvantis will replace its own AppImage file and reopen.",)"
            R"("blocked":null})");
  // Takes effect on the existing `updates` because its updater callback reads the key again.
  pubkey.clear();
  EXPECT_EQ(status()["state"], "unconfigured");
}

// With both flags set the recording is named; the exam shows only once the recording flag is
// cleared.
TEST_F(UpdateTest, StatusNamesTheFirstReasonToWait) {
  recording = true;
  exam = true;
  EXPECT_EQ(status()["blocked"], update::kRecordingRuns);
  recording = false;
  EXPECT_EQ(status()["blocked"], update::kExamOpen);
}

TEST_F(UpdateTest, ACheckDownloadsVerifiesHoldsAndAnnounces) {
  const std::string package(100'000, 'p');
  offer("1.7.0", package);
  testing::internal::CaptureStderr();
  check();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[update] version 1.7.0 downloaded and held; nothing is installed until the student asks"));
  auto held = updates->held();
  ASSERT_TRUE(held);
  // Compares all 100,000 bytes, so a download that was cut short or joined wrongly would fail.
  EXPECT_EQ(held->package, package);
  auto s = status();
  EXPECT_EQ(s["state"], "ready");
  EXPECT_EQ(s["version"], "1.7.0");
  EXPECT_EQ(s["notes"], "Notes of 1.7.0");
  EXPECT_EQ(updates->progress(), update::DownloadProgress{}) << "back to the default once done";
  // The event carries the version alone; notes and package stay with the status and the held
  // update.
  EXPECT_EQ(events(), (std::vector<nlohmann::json>{{{"version", "1.7.0"}}}));

  // The same version again: no second download, no second event.
  check();
  // The count covers the whole test, so 1 is the download of the first check. The second check
  // still asks the feed but stops at the version already held.
  EXPECT_EQ(requests_to("/pkg/"), 1u);
  EXPECT_EQ(events().size(), 1u);

  // A newer one replaces it.
  offer("1.7.1", "newer");
  check();
  EXPECT_EQ(updates->held()->release.version, "1.7.1");
  // The replacement is announced like the first one, so the event is sent once per newly held
  // version and not once per run.
  EXPECT_EQ(events().back(), (nlohmann::json{{"version", "1.7.1"}}));
}

TEST_F(UpdateTest, APackageWhoseSignatureFailsIsNotHeld) {
  // Differs from the fixture's key in both the id and the key pair.
  updatetest::TestKey other("0therK3y");
  const std::string signed_for_180 = key.sign("pkg", true, update::trusted_comment_for("1.8.0"));
  std::string edited = signed_for_180;
  // Changes the trusted comment in the text without signing again: the package's signature still
  // matches, and the one over signature and comment does not.
  edited.replace(edited.find("1.8.0"), 5, "1.8.1");
  // The first four signatures fail as signatures. The last three are valid ones from the right key
  // and fail only because the trusted comment does not name version 1.8.0 for this system; the
  // final one carries the default timestamp comment, which names no version.
  struct Case {
    const char* what;
    std::string signature;
    std::string expected;
  } cases[] = {
      {"another key", other.sign("pkg", true, update::trusted_comment_for("1.8.0")),
       "the package was signed with another key"},
      {"another file", key.sign("not the package", true, update::trusted_comment_for("1.8.0")),
       "the package's signature does not match"},
      {"not a signature", "hello", "the signature is not a minisign signature"},
      {"an edited trusted comment", edited, "the signature's trusted comment does not match"},
      {"signed for an older version", key.sign("pkg", true, update::trusted_comment_for("1.6.0")),
       "the package was signed for another version or system"},
      {"signed for another system", key.sign("pkg", true, "corvantis 1.8.0 windows x86_64"),
       "the package was signed for another version or system"},
      {"signed without its version", key.sign("pkg"), "the package was signed for another version or system"},
  };
  offer("1.7.0", "pkg");
  check();  // a held update stays held through later failures
  for (const auto& c : cases) {
    offer("1.8.0", "pkg", c.signature);
    testing::internal::CaptureStderr();
    check();
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[update] could not download version 1.8.0: " + c.expected))
        << c.what;
    // The failed 1.8.0 leaves 1.7.0 in the slot, so a new package takes its place only after it
    // has been verified.
    EXPECT_EQ(updates->held()->release.version, "1.7.0") << c.what;
    EXPECT_EQ(updates->progress(), update::DownloadProgress{}) << c.what;
  }
  // The one event is from 1.7.0; none of the failed packages was announced.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(UpdateTest, FeedAnswersThatOfferNothing) {
  // A 200 answer with the same or an older version counts as no offer and stays silent, while a
  // failing feed or a plain http address is logged as a failed check.
  struct Case {
    const char* what;
    fakes::Reply reply;
    std::string logged;  // empty: nothing logged
  } cases[] = {
      {"nothing newer", fakes::Reply::no_content(), ""},
      {"the same version", fakes::Reply::json(200, {{"version", "1.6.8"}, {"url", "https://x/p"}, {"signature", "s"}}),
       ""},
      {"an older version", fakes::Reply::json(200, {{"version", "1.6.0"}, {"url", "https://x/p"}, {"signature", "s"}}),
       ""},
      {"a failing feed", fakes::Reply::json(500, {{"message", "down"}}),
       "[update] could not check for an update: the update feed answered 500"},
      {"a plain address", fakes::Reply::json(200, {{"version", "2.0.0"}, {"url", "http://x/p"}, {"signature", "s"}}),
       "[update] could not check for an update: the update's package address is not an https address"},
  };
  for (const auto& c : cases) {
    fake.on("GET", kFeedPath, c.reply);
    testing::internal::CaptureStderr();
    check();
    auto err = testing::internal::GetCapturedStderr();
    // An empty text is a substring of any output, so the silent cases have to assert that the
    // "[update]" prefix is absent.
    if (c.logged.empty())
      EXPECT_THAT(err, testing::Not(HasSubstr("[update]"))) << c.what;
    else
      EXPECT_THAT(err, HasSubstr(c.logged)) << c.what;
    EXPECT_FALSE(updates->held()) << c.what;
  }
  // The failure now comes before any request: no updater can be made from this key, and the log
  // says so in different words from a failed check.
  pubkey = "not a key";
  testing::internal::CaptureStderr();
  check();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[update] no updater: the update key"));
}

TEST_F(UpdateTest, AnAnnouncementThatFailsStillHoldsTheUpdate) {
  // Makes the announce callback fail after the package has been verified; the failure is logged
  // and does not undo the hold.
  announce_error = "the window is gone";
  offer("1.7.0", "pkg");
  testing::internal::CaptureStderr();
  check();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[update] could not announce version 1.7.0: the window is gone"));
  EXPECT_TRUE(updates->held());
}

TEST_F(UpdateTest, TheDownloadReportsEveryPieceAndTheAnnouncedSize) {
  const std::string package(300'000, 'z');
  // The first pass sends a body of known length, the second a chunked one, whose total size is not
  // known in advance.
  for (bool chunked : {false, true}) {
    offer("1.7.0", package, std::nullopt, chunked);
    // Uses the updater directly, since `download` takes the progress callback here and `Updates`
    // would supply its own.
    auto updater = update::Updater::make(config(), {fake.ca_pem()});
    ASSERT_TRUE(updater);
    auto release = rt.spawn((*updater)->check(), boost::asio::use_future).get();
    // The first test rules out a failed check, the second a check that found nothing to offer.
    ASSERT_TRUE(release && *release);
    std::uint64_t sum = 0;
    std::vector<std::optional<std::uint64_t>> sizes;
    update::ChunkSeen seen = [&](std::uint64_t n, std::optional<std::uint64_t> total) {
      sum += n;
      sizes.push_back(total);
    };
    auto bytes = rt.spawn((*updater)->download(**release, seen), boost::asio::use_future).get();
    ASSERT_TRUE(bytes) << bytes.error();
    // The callback gets the size of each piece and not a running total, so the pieces must add up
    // to 300,000.
    EXPECT_EQ(sum, package.size());
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), chunked ? std::nullopt : std::optional<std::uint64_t>(package.size())) << chunked;
  }
}

TEST_F(UpdateTest, TheTaskChecksAfter30SecondsThenEverySixHours) {
  offer("1.7.0", "pkg");
  updates->start(rt);
  EXPECT_FALSE(updates->start(rt)) << "only the first start spawns the task";
  EXPECT_EQ(clock->nth_wait(1), 30s);
  clock->tick();
  // Six hours are 6 * 3,600 = 21,600 seconds. The task asks for this wait after its check, so the
  // request count and the held update can be read next.
  EXPECT_EQ(clock->nth_wait(2), 21'600s);
  EXPECT_EQ(requests_to(kFeedPath), 1u);
  EXPECT_TRUE(updates->held());
}

TEST_F(UpdateTest, AWakeDuringAnExamWaitsInMinuteStepsUntilItEnds) {
  updates->start(rt);
  // Lets the task reach its first 30-second wait before the exam opens, so that `wake` has a wait
  // to cut short.
  clock->nth_wait(1);
  exam = true;
  updates->wake();
  // No tick came before this, so it was the wake that ended the first wait. The open exam turns
  // the due check into a one-minute wait, and the tick below leads to another because the exam is
  // still open.
  EXPECT_EQ(clock->nth_wait(2), 60s);
  clock->tick();
  EXPECT_EQ(clock->nth_wait(3), 60s);
  EXPECT_EQ(requests_to(kFeedPath), 0u);
  exam = false;
  clock->tick();
  // The step that finds the exam closed runs the overdue check at once and then returns to the
  // six-hour rhythm.
  EXPECT_EQ(clock->nth_wait(4), 21'600s);
  EXPECT_EQ(requests_to(kFeedPath), 1u);
}

TEST_F(UpdateTest, ADueCheckDuringARecordingRunsOnceItIsClear) {
  // Set before the start, so the check that falls due after the first 30 seconds already finds it.
  // Unlike the exam test, the wait runs out by itself, with no `wake`.
  recording = true;
  updates->start(rt);
  clock->nth_wait(1);
  clock->tick();  // due, held back
  EXPECT_EQ(clock->nth_wait(2), 60s);
  EXPECT_EQ(requests_to(kFeedPath), 0u);
  recording = false;
  clock->tick();
  EXPECT_EQ(clock->nth_wait(3), 21'600s);
  // No update is offered in this test, so the request to the feed is the evidence that the
  // postponed check ran, and that it ran just once.
  EXPECT_EQ(requests_to(kFeedPath), 1u);
}

}  // namespace
