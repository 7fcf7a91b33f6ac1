// The upload pass: which part goes next, how its presign and PUT answers change the manifest,
// and the frame-bundle step once no part is due.

#include <mutex>

#include <gtest/gtest.h>

#include "fakes/fake_uploads.hpp"
#include "fakes/store_under_test.hpp"
#include "record/upload/upload_pass.hpp"
#include "stretch_fixture.hpp"

namespace {

using net::RecordingCallError;
using record::upload::PassOutcome;
using Kind = RecordingCallError::Kind;
using uploadtest::StretchTest;

constexpr std::string_view kPresign = "/api/file/recording/v1/session/parts/presign";
constexpr std::string_view kFrames = "/api/file/recording/v1/frames/presign";

// Each pass() runs one upload_pass over the fixture's stretch. What carries over to the next call
// is the manifest, last_error and the streak of expired addresses, so a test plays out retries by
// calling pass() again and moving now_ms itself.
class PassTest : public StretchTest {
 protected:
  std::optional<RecordingCallError> last_error;
  record::upload::ExpiredStreak expired;  // kept from pass to pass, as the callers keep it
  PassOutcome pass() {
    sign_in();
    auto c = context();
    return run(record::upload::upload_pass(*stretch, c, storage, last_error, expired, clock));
  }
  // The reference points into m, so a caller that hands in a temporary manifest has to copy the
  // record within the same expression, as `auto p = part(manifest(), n)` does. An unknown number
  // throws, which ends the test with that number in the message.
  const record::PartRecord& part(const record::Manifest& m, std::uint32_t n) {
    for (const auto& p : m.parts)
      if (p.n == n) return p;
    throw std::runtime_error("no part " + std::to_string(n));
  }
};

TEST(NextDue, LowestDueNumberWins) {
  auto part = [](std::uint32_t n, bool etag, std::int64_t at) {
    record::PartRecord p;
    p.n = n;
    if (etag) p.etag = "\"x\"";
    p.next_attempt_at = at;
    return p;
  };
  // The list is out of order on purpose: the choice goes by part number, not by position. At 100,
  // part 4 is due because a next_attempt_at equal to the clock already counts, and it beats part
  // 5, due since 0. At 200, part 2 has come due and wins.
  std::vector<record::PartRecord> parts{part(5, false, 0), part(2, false, 200), part(3, true, 0), part(4, false, 100)};
  EXPECT_EQ(record::upload::next_due_part(parts, 100), 4u) << "2 waits, 3 is uploaded";
  EXPECT_EQ(record::upload::next_due_part(parts, 200), 2u);
  EXPECT_EQ(record::upload::next_due_part(std::vector<record::PartRecord>{part(1, true, 0)}, 5), std::nullopt);

  // The second value is 10 + seq, so the checks below also show that DueBundle takes it from the
  // chosen record: bundle 9 gives {9, 19}.
  auto bundle = [](std::uint64_t seq, bool uploaded, bool lost, std::int64_t at) {
    return record::BundleRecord{seq, 10 + seq, uploaded, 0, at, lost};
  };
  // Uploaded bundle 1 and lost bundle 2 are passed over for good. At 10, bundle 3 still waits for
  // 50, so 9 goes; at 50, bundle 3 is due and has the lower number.
  std::vector<record::BundleRecord> bundles{bundle(9, false, false, 0), bundle(1, true, false, 0),
                                            bundle(2, false, true, 0), bundle(3, false, false, 50)};
  EXPECT_EQ(record::upload::next_due_bundle(bundles, 10), (record::upload::DueBundle{9, 19}));
  EXPECT_EQ(record::upload::next_due_bundle(bundles, 50), (record::upload::DueBundle{3, 13}));
}

// Part 1 has the lower number but is not due for five seconds, so the pass has to skip it and ask
// for an address for part 2 only. The ETag is stored with its quotes, since the report later sends
// it back as it stands.
TEST_F(PassTest, DuePartIsPresignedAloneAndItsEtagKeptAsGiven) {
  add_part(1, "first", true, now_ms + 5'000);  // waiting for its retry
  add_part(2, "second part");
  presign_parts_to_fake();
  storage_takes(2, "\"etag-2\"");
  last_error = RecordingCallError{Kind::retryable, "earlier"};

  EXPECT_EQ(pass(), PassOutcome::progress);
  auto presigns = bodies_to(kPresign);
  ASSERT_EQ(presigns.size(), 1u);
  EXPECT_EQ(presigns[0], (nlohmann::json{{"applicationId", "app-1"}, {"partNumbers", {2}}, {"sessionId", "sess-1"}}));
  auto puts = fake.requests_to("/s3/p2");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, "second part");
  auto m = manifest();
  EXPECT_EQ(part(m, 2).etag, "\"etag-2\"");
  EXPECT_FALSE(part(m, 1).etag);
  EXPECT_FALSE(last_error) << "a presign that reads empties the error";
}

struct FailureCase {
  const char* name;
  fakes::Reply presign;  // status 0: the fake's own presign addresses
  // Status 0 here means that no PUT answer is set up, because the pass is expected to end at the
  // presign.
  fakes::Reply put;
  PassOutcome outcome;
  std::uint32_t attempts;
  bool due_at_once;  // next_attempt_at 0
  std::optional<Kind> error;
};

TEST_F(PassTest, FailuresScheduleRetriesOrEndTheStretch) {
  // The wait after a first failure is 2,000 ms plus the milliseconds of the current second. It
  // doubles with each attempt up to a limit. now_ms stays put during this test, so the one value
  // serves all the waiting cases.
  const std::int64_t wait2 = now_ms + 2'000 + now_ms % 1000;
  auto none = fakes::Reply{};
  none.status = 0;
  // Three groups: an answer that says the session or upload no longer exists ends the stretch as
  // gone and costs no attempt; a 403 from storage asks for a new address at once, also free;
  // everything else costs one attempt and waits. A 200 without an ETag is a failure too, as there
  // would be nothing to report for the part. Only a failed or unreadable presign sets last_error;
  // a readable one that lists other parts does not.
  const FailureCase cases[] = {
      {"presign 500", fakes::Reply::json(500, {{"message", "busy"}}), none, PassOutcome::wait, 1, false,
       Kind::retryable},
      {"presign of other parts", fakes::Reply::json(200, {{"items", {{{"n", 9}, {"url", "https://x/"}}}}}), none,
       PassOutcome::wait, 1, false, std::nullopt},
      {"unreadable presign", fakes::Reply::json(200, {{"nothing", true}}), none, PassOutcome::wait, 1, false,
       Kind::fatal},
      {"presign gone", fakes::Reply::json(404, {{"message", "no session"}}), none, PassOutcome::gone, 0, true,
       std::nullopt},
      {"storage 403", none, fakes::Reply::text(403, "", ""), PassOutcome::again, 0, true, std::nullopt},
      {"storage 404", none, fakes::Reply::text(404, "", ""), PassOutcome::gone, 0, true, std::nullopt},
      {"storage NoSuchUpload", none, fakes::Reply::text(500, "<Code>NoSuchUpload</Code>", "text/xml"),
       PassOutcome::gone, 0, true, std::nullopt},
      {"storage 500", none, fakes::Reply::text(500, "slow down", "text/plain"), PassOutcome::wait, 1, false,
       std::nullopt},
      {"storage without etag", none, fakes::Reply::text(200, "", ""), PassOutcome::wait, 1, false, std::nullopt},
  };
  std::uint32_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    add_part(n, "bytes");
    // Earlier cases leave their parts without an ETag, some with next_attempt_at 0. Having lower
    // numbers, those would be picked before part n, so they are given an ETag here.
    with_stretch([n](record::store::Stretch& s) {  // only this case's part is due
      for (auto& p : s.manifest.parts)
        if (p.n != n && !p.etag) p.etag = "\"settled\"";
      return 0;
    });
    if (c.presign.status == 0)
      presign_parts_to_fake();
    else
      fake.on("POST", std::string(kPresign), c.presign);
    if (c.put.status != 0) fake.on("PUT", "/s3/p" + std::to_string(n), c.put);
    // An error left by the previous case would otherwise pass for one set by this pass.
    last_error.reset();

    EXPECT_EQ(pass(), c.outcome);
    auto m = manifest();
    EXPECT_FALSE(part(m, n).etag);
    EXPECT_EQ(part(m, n).attempts, c.attempts);
    EXPECT_EQ(part(m, n).next_attempt_at, c.due_at_once ? 0 : wait2);
    EXPECT_EQ(last_error ? std::optional<Kind>(last_error->kind) : std::nullopt, c.error);
  }
}

// The limit counts 403 answers in a row. The first three cost nothing and leave the part due at
// once; the fourth is booked as attempt 1 with the usual back-off, and the count then starts
// again.
TEST_F(PassTest, ExpiredAddressIsPresignedAgainAtMostThreeTimesInARow) {
  add_part(1, "bytes");
  presign_parts_to_fake();
  fake.on("PUT", "/s3/p1", fakes::Reply::text(403, "<Code>AccessDenied</Code>", "application/xml"));
  auto expect_part = [this](std::uint32_t attempts, std::int64_t next_attempt_at) {
    auto p = manifest().parts[0];
    EXPECT_EQ(p.attempts, attempts);
    EXPECT_EQ(p.next_attempt_at, next_attempt_at);
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pass(), PassOutcome::again);
    expect_part(0, 0);
  }
  EXPECT_EQ(pass(), PassOutcome::wait) << "the fourth 403 in a row is an attempt like any other failure";
  expect_part(1, now_ms + 2'000 + 123);

  // The clock moves to exactly next_attempt_at, the first moment at which the part is due again.
  now_ms += 2'000 + 123;
  EXPECT_EQ(pass(), PassOutcome::again) << "the back-off ended the row";
  // attempts keeps the 1 from the back-off, while next_attempt_at returns to 0: a free retry
  // neither adds to the failures nor clears them.
  expect_part(1, 0);
  storage_takes(1, "\"e1\"");
  EXPECT_EQ(pass(), PassOutcome::progress);
  EXPECT_EQ(manifest().parts[0].etag, "\"e1\"");
  // No address is used twice: four passes before the back-off and two after it make six presigns.
  EXPECT_EQ(fake.requests_to(kPresign).size(), 6u);
}

// Against the faithful recording service and storage (the fake's, or radosgw under its
// fixture): a storage that refuses every address of a part for its signature is asked again at
// once only three times, then the part waits by the back-off; once an address is good the part
// is stored with the ETag the pass kept.
TEST_F(PassTest, StoreRefusingTheSignatureEndsInBackOffNotALoop) {
  // This local hides the fixture's storage inside the test body only; pass() still uses the
  // fixture's own. The part "recorded" is 8 bytes long, which just meets the minimum size set
  // here.
  fakes::StoreUnderTest storage(fake, {.min_part_size = 8});
  fakes::FakeRecordingService recording(fake, storage, {.part_target_bytes = 8, .min_part_bytes = 8});
  const std::string session = recording.open_session("app-1", "screen");
  // The stretch has to carry the session that the fake service opened, or its presign requests
  // would name a session the service does not know.
  stretch = make_stretch(session);
  add_part(1, "recorded");
  // Four refusals cover the first address and the three free retries, so the fifth address, asked
  // for after the back-off, is good.
  storage.stage(1, fakes::Trouble::wrong_signature, 4);
  std::vector<PassOutcome> outcomes;
  for (int i = 0; i < 4; ++i) outcomes.push_back(pass());
  EXPECT_EQ(outcomes,
            (std::vector<PassOutcome>{PassOutcome::again, PassOutcome::again, PassOutcome::again, PassOutcome::wait}));
  EXPECT_EQ(storage.presigned_parts().size(), 4u) << "one address and three presigned again at once";
  auto p = manifest().parts[0];
  EXPECT_EQ(p.attempts, 1u);
  EXPECT_EQ(p.next_attempt_at, now_ms + 2'000 + 123);
  EXPECT_EQ(pass(), PassOutcome::wait) << "nothing is due before the back-off ends";
  EXPECT_EQ(storage.presigned_parts().size(), 4u);

  now_ms = p.next_attempt_at;
  EXPECT_EQ(pass(), PassOutcome::progress) << "a good address after the back-off";
  const auto s = recording.session(session);
  ASSERT_TRUE(s);
  auto held = storage.parts(s->key, s->upload_id);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->at(0).etag, manifest().parts[0].etag);
  // Storage answers a plain part with the MD5 of its bytes in quotes, so this ties the ETag in the
  // manifest to the content that was really stored.
  EXPECT_EQ(held->at(0).etag, "\"" + fakes::md5_hex("recorded") + "\"");
}

// An upload aborted in storage answers NoSuchUpload to a part: the stretch's server side is
// gone, and the part costs no attempt.
TEST_F(PassTest, AnAbortedUploadIsGone) {
  fakes::StoreUnderTest storage(fake, {.min_part_size = 8});
  fakes::FakeRecordingService recording(fake, storage, {.part_target_bytes = 8, .min_part_bytes = 8});
  const std::string session = recording.open_session("app-1", "screen");
  stretch = make_stretch(session);
  add_part(1, "recorded");
  const auto s = recording.session(session);
  ASSERT_TRUE(s);
  // The upload is aborted behind the stretch's back, after the session was opened and before any
  // part was sent, so the pass learns of it only from an answer.
  ASSERT_TRUE(storage.abort(s->key, s->upload_id));
  EXPECT_EQ(pass(), PassOutcome::gone);
  auto p = manifest().parts[0];
  EXPECT_FALSE(p.etag);
  EXPECT_EQ(p.attempts, 0u);
  EXPECT_FALSE(storage.parts(s->key, s->upload_id)) << "storage knows no such upload";
}

// Five earlier failures make this one the sixth. Doubling from 2 s would give 64 s, but the wait
// is held at 30 s. The 123 ms come on top of the limit, so the total may pass 30,000.
TEST_F(PassTest, BackOffStopsGrowingAtThirtySeconds) {
  add_part(1, "bytes");
  with_stretch([](record::store::Stretch& s) {
    s.manifest.parts[0].attempts = 5;
    return 0;
  });
  fake.on("POST", std::string(kPresign), fakes::Reply::json(503, {{"message", "later"}}));
  EXPECT_EQ(pass(), PassOutcome::wait);
  auto p = manifest().parts[0];
  EXPECT_EQ(p.attempts, 6u);
  EXPECT_EQ(p.next_attempt_at, now_ms + 30'000 + 123);
}

// A part whose file is gone can never be sent, so it gets the "missing" marker as its ETag and
// counts as done. A file that is there but cannot be read may become readable, so it backs off:
// the fourth attempt waits 2, 4, 8, then 16 s.
TEST_F(PassTest, OnlyAPartFileThatIsGoneIsMarkedAsUploaded) {
  struct Case {
    const char* name;
    bool directory_in_place;  // reading fails for root too, and the path is there
    PassOutcome outcome;
    std::optional<std::string> etag;
    std::uint32_t attempts;
    std::int64_t next_attempt_at;
  };
  const Case cases[] = {
      {"gone", false, PassOutcome::progress, "\"missing\"", 0, 0},
      {"unreadable now", true, PassOutcome::wait, std::nullopt, 4, now_ms + 16'000 + 123},
  };
  std::uint32_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    add_part(n, "recorded", false);
    if (c.directory_in_place) std::filesystem::create_directories(part_file(n));
    with_stretch([n](record::store::Stretch& s) {
      for (auto& p : s.manifest.parts) {
        if (p.n != n) continue;
        // Values other than zero show that the marker resets both fields. A next_attempt_at of 7
        // lies in the past, so the part is still due.
        p.attempts = 3;
        p.next_attempt_at = 7;
      }
      return 0;
    });
    EXPECT_EQ(pass(), c.outcome);
    auto p = part(manifest(), n);
    EXPECT_EQ(p.etag, c.etag);
    EXPECT_EQ(p.attempts, c.attempts);
    EXPECT_EQ(p.next_attempt_at, c.next_attempt_at);
    EXPECT_EQ(std::filesystem::exists(part_file(n)), c.directory_in_place);
  }
  // Neither case reaches the network: the pass finds out about the file before it asks for an
  // address.
  EXPECT_TRUE(fake.requests().empty());
}

// A part far larger than every buffer on the way (the transport's upload buffer, the sockets')
// goes out of its file byte for byte. A file that cannot be read to its end while it is sent
// (here cut short under the PUT) fails that attempt like a lost connection: the part waits by
// the back-off, is never marked missing, and the next attempt sends it whole from its start.
TEST_F(PassTest, PartStreamsFromItsFileAndAReadFailingMidwayIsRetried) {
  // The extra 13 bytes keep the size from being a multiple of a buffer, so the last piece is a
  // short one.
  std::string bytes((32u << 20) + 13, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  add_part(1, bytes);
  presign_parts_to_fake();
  // The upload handler may run on another thread than the test, so attempts and received are
  // touched only under this lock.
  std::mutex lock;
  int attempts = 0;
  std::string received;
  fake.on_upload("/s3/p1", [&](fakes::Upload& up) {
    bool first = false;
    {
      std::lock_guard g(lock);
      first = attempts++ == 0;
    }
    std::string got;
    const bool whole = up.read([&](std::string_view piece) {
      // got is empty only for the first piece, so the file is cut once, when the body is already
      // under way. Half of 33,554,445 bytes is 16,777,222.
      if (first && got.empty()) std::filesystem::resize_file(part_file(1), bytes.size() / 2);
      got.append(piece);
      return true;
    });
    // The lock is taken again only after the body has been read, so it is not held during the long
    // transfer.
    std::lock_guard g(lock);
    received = std::move(got);
    // The promised length never arrived, so the connection is closed without an answer, and the
    // pass sees no status at all.
    if (!whole) return fakes::Reply::close();
    auto reply = fakes::Reply::text(200, "", "");
    reply.headers.push_back({"ETag", "\"e1\""});
    return reply;
  });

  EXPECT_EQ(pass(), PassOutcome::wait);
  auto p = part(manifest(), 1);
  EXPECT_FALSE(p.etag) << "a part whose file is still there is never marked missing";
  EXPECT_EQ(p.attempts, 1u);
  EXPECT_EQ(p.next_attempt_at, now_ms + 2'000 + 123);
  {
    std::lock_guard g(lock);
    EXPECT_LT(received.size(), bytes.size() / 2 + 1) << "the body ended where the file did";
  }

  // The file on disk is still cut in half and has to be restored before the retry.
  write(part_file(1), bytes);
  now_ms = p.next_attempt_at;
  EXPECT_EQ(pass(), PassOutcome::progress);
  EXPECT_EQ(part(manifest(), 1).etag, "\"e1\"");
  std::lock_guard g(lock);
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(received.size(), bytes.size());
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing both 32 MiB strings, as
  // EXPECT_EQ would try to do.
  EXPECT_TRUE(received == bytes) << "the second attempt sent the file from its start, byte for byte";
}

TEST_F(PassTest, NothingDueWaitsWithoutRequests) {
  add_uploaded(1);
  EXPECT_EQ(pass(), PassOutcome::wait);
  EXPECT_TRUE(fake.requests().empty()) << "one part awaiting a report is not reported without force";
}

// The headers that come with a bundle's address have to go out with its PUT. Unlike a part, a
// bundle needs no ETag in the answer: a 200 alone marks it uploaded and removes its file.
TEST_F(PassTest, BundleGoesWithItsHeadersOnceNoPartIsDue) {
  add_bundle(7, "stills");
  fake.on("POST", std::string(kFrames),
          fakes::Reply::json(
              200, {{"url", storage_url("/s3/frames/7")}, {"key", "k"}, {"headers", {{"x-amz-meta-kind", "stills"}}}}));
  fake.on("PUT", "/s3/frames/7", fakes::Reply::text(200, "", ""));
  EXPECT_EQ(pass(), PassOutcome::progress);
  auto presigns = bodies_to(kFrames);
  ASSERT_EQ(presigns.size(), 1u);
  EXPECT_EQ(presigns[0],
            (nlohmann::json{{"applicationId", "app-1"}, {"bundleSeq", 7}, {"bytes", 6}, {"sessionId", "sess-1"}}));
  auto puts = fake.requests_to("/s3/frames/7");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].header("x-amz-meta-kind"), "stills");
  EXPECT_EQ(puts[0].body, "stills");
  EXPECT_TRUE(manifest().bundles[0].uploaded);
  EXPECT_FALSE(std::filesystem::exists(bundle_file(7)));
}

// A 403 for a bundle costs an attempt straight away; the free retries with a new address are for
// parts only.
TEST_F(PassTest, BundleFailuresBackOffAndLeaveTheErrorAlone) {
  add_bundle(1, "stills");
  fake.on("POST", std::string(kFrames),
          fakes::Reply::json(
              200, {{"url", storage_url("/s3/frames/1")}, {"key", "k"}, {"headers", nlohmann::json::object()}}));
  fake.on("PUT", "/s3/frames/1", fakes::Reply::text(403, "expired", "text/plain"));
  last_error = RecordingCallError{Kind::offline, "before"};
  EXPECT_EQ(pass(), PassOutcome::wait);
  auto b = manifest().bundles[0];
  EXPECT_EQ(b.attempts, 1u);
  EXPECT_EQ(b.next_attempt_at, now_ms + 2'000 + 123);
  EXPECT_EQ(last_error->text, "before") << "a bundle presign that reads leaves the error as it was";

  fake.on("POST", std::string(kFrames), fakes::Reply::json(500, {{"message", "busy"}}));
  now_ms = b.next_attempt_at;
  EXPECT_EQ(pass(), PassOutcome::wait);
  EXPECT_EQ(last_error->kind, Kind::retryable);
  EXPECT_EQ(manifest().bundles[0].attempts, 2u);
}

// The loop goes to a fourth attempt because a missing bundle is given up on the third. One that
// exists but cannot be read has to outlast that limit without being marked lost.
TEST_F(PassTest, UnreadableBundleIsRetriedAndNeverGivenUp) {
  add_bundle(4, "x", false);
  std::filesystem::create_directories(bundle_file(4));  // there, but reading fails for root too
  for (std::uint32_t a = 1; a <= 4; ++a) {
    SCOPED_TRACE(a);
    EXPECT_EQ(pass(), PassOutcome::wait);
    auto b = manifest().bundles[0];
    EXPECT_FALSE(b.lost);
    EXPECT_EQ(b.attempts, a);
    now_ms = b.next_attempt_at;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PassTest, MissingBundleIsGivenUpOnTheThirdTry) {
  add_bundle(4, "x", false);
  ::testing::internal::CaptureStderr();
  // The clock stands still, so a missing bundle stays due without any back-off: three passes use
  // up its tries and each counts as progress. By the fourth it is lost, nothing is due, and the
  // pass waits.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pass(), i < 3 ? PassOutcome::progress : PassOutcome::wait);
  const std::string err = ::testing::internal::GetCapturedStderr();
  auto b = manifest().bundles[0];
  EXPECT_TRUE(b.lost);
  EXPECT_EQ(b.attempts, 3u);
  const std::string line = "sess-1: frame bundle 4 is missing from disk and was given up on";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << "logged once";
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
