// The close task and its drain: what is sealed and sent before the finalize, when a stretch
// stays on disk, what each finalize answer does to the directory, and the outcome hand-over.
// The drain's window and ticks are shortened, and for the tests that wait a window out its
// time runs ten times faster than real time (the fake still answers in real time); the rules
// are the same.

#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "fakes/fake_storage.hpp"
#include "fakes/fake_uploads.hpp"
#include "fakes/store_under_test.hpp"
#include "record/store/journal.hpp"
#include "record/upload/close_task.hpp"
#include "stretch_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using net::RecordingCallError;
using Kind = RecordingCallError::Kind;
using uploadtest::StretchTest;

constexpr std::string_view kFinalize = "/api/file/recording/v1/session/finalize";
constexpr std::string_view kHint = "/api/file/recording/v1/session/close-hint";
constexpr std::string_view kReport = "/api/file/recording/v1/session/parts/report";

class CloseTest : public StretchTest {
 protected:
  std::atomic<bool> keep_draining{false};
  std::shared_ptr<const core::Clock> fast = core::scaled_clock(10);
  // The close task's clock: the real one, unless a test waits a window out on `fast`.
  std::shared_ptr<const core::Clock> drain_clock = core::system_clock();

  record::upload::CloseInput input() {
    record::upload::CloseInput in;
    in.stretch = stretch;
    in.context = shared_context();
    in.storage = storage_client;
    in.keep_draining = [this] { return keep_draining.load(); };
    in.timings.drain = {.window = 2500ms, .tick = 20ms, .idle = 20ms, .report_every = 100ms, .no_progress = 2000ms};
    in.timings.acknowledge_wait = 300ms;
    in.clock = drain_clock;
    return in;
  }
  record::upload::CloseResult close() {
    sign_in();
    return run(record::upload::close_and_finalize(input(), {}));
  }
  // Every part goes in the window, however slow the machine or the store.
  record::upload::CloseResult close_with_time_for_every_part() {
    auto in = input();
    in.timings.drain.window = 30s;
    in.timings.drain.no_progress = 30s;
    sign_in();
    return run(record::upload::close_and_finalize(std::move(in), {}));
  }
  void finalize_answers(int status = 200) {
    if (status == 200)
      fake.on("POST", std::string(kFinalize),
              fakes::Reply::json(200, {{"status", "completed"}, {"bytes", 10}, {"parts", 1}, {"dropped", 0}}));
    else
      fake.on("POST", std::string(kFinalize), fakes::Reply::json(status, {{"message", "finalize says no"}}));
  }
  void journal(const std::string& bytes) {
    with_stretch([&bytes](record::store::Stretch& s) {
      std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
      return record::store::wal_append(s, b).has_value();
    });
  }
  bool on_disk() { return std::filesystem::exists(stretch->stretch.dir); }
  // Bytes that never repeat in step, so that a part out of place shows.
  static std::string unrepeating(std::size_t size) {
    std::string stream(size, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (char& c : stream) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x >> 56);
    }
    return stream;
  }
  record::StretchState state_on_disk() {
    auto r = record::store::read_manifest(stretch->stretch.dir, secrets);
    if (!r) throw std::runtime_error(r.error().text);
    return r->manifest.state;
  }
};

TEST_F(CloseTest, NothingLeftFinalizesAtOnceAndRemovesTheStretch) {
  finalize_answers();
  auto r = close();
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->status, "completed");
  auto sent = bodies_to(kFinalize);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (nlohmann::json{{"applicationId", "app-1"}, {"sessionId", "sess-1"}})) << "no capture end";
  EXPECT_FALSE(on_disk());
  EXPECT_EQ(fake.requests().size(), 1u);
}

// Against the faithful recording service and storage (the fake's, or radosgw under its
// fixture), both at S3's own minimum part size: the parts the client cut at the size the
// service asked for, the last bytes sealed at close and a frame bundle all reach storage, part 2
// through an address presigned again after the first had expired; the finalize assembles the
// recording from the reported parts, and it reads back as the journal was written.
TEST_F(CloseTest, JournalBytesAreSealedSentReportedAndFinalized) {
  constexpr std::uint64_t kPart = 5 * 1024 * 1024;
  fakes::StoreUnderTest storage(fake);
  ASSERT_TRUE(storage.radosgw() || storage.fake_storage()->min_part_size() == kPart);
  fakes::FakeRecordingService recording(fake, storage, {.part_target_bytes = kPart, .min_part_bytes = kPart});
  const std::string session = recording.open_session("app-1", "screen");
  stretch = make_stretch(session, kPart);
  // Two full parts and a tail of 4.
  const std::string stream = unrepeating(2 * kPart + 4);
  journal(stream);
  with_stretch([](record::store::Stretch& s) {
    s.manifest.captured_until_ms = 1'234;
    (void)record::store::wal_cut_part(s, false);
    (void)record::store::wal_cut_part(s, false);
    return 0;
  });
  ASSERT_EQ(manifest().parts.size(), 2u);
  EXPECT_EQ(manifest().parts[1].bytes, kPart);
  add_bundle(1, "stills of the screen");
  storage.stage(2, fakes::Trouble::expired);
  auto r = close_with_time_for_every_part();
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->status, "completed");
  EXPECT_EQ(r->parts, 3u);
  auto object = storage.object(recording.object_key(session));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->size(), stream.size());
  EXPECT_EQ(fakes::md5_hex(*object), fakes::md5_hex(stream));
  EXPECT_TRUE(*object == stream);
  EXPECT_EQ(storage.object(recording.bundle_key(session, 1)), "stills of the screen")
      << "the bundle carried the headers its address was signed with";
  EXPECT_EQ(storage.presigned_parts(), (std::vector<std::uint32_t>{1, 2, 2, 3}));
  auto fin = bodies_to(kFinalize).at(0);
  EXPECT_EQ(fin.at("capturedUntil"), 1'234);
  EXPECT_TRUE(fin.at("clientNow").is_number_unsigned());
  if (auto* fake_storage = storage.fake_storage()) {
    for (const auto& put : fake_storage->requests()) {
      EXPECT_TRUE(put.status == 200 || put.code == "AccessDenied") << put.target << " " << put.code;
    }
  }
  EXPECT_FALSE(on_disk());
}

// A stretch found on disk after a run ended, damaged the way a power cut or a bad disk leaves
// it (`damage` works on its directory, with `parts_cut` parts cut and `tail` bytes in the journal,
// appended in one go or, with `chunk`, in appends of that size), settled as the launch sweep
// settles it and finalised against the faithful service and storage: the recording is the
// stream's first `whole` bytes and no more, and the service counts what is left out as
// dropped (nothing, unless `lost`). `log` holds what the settling and the close logged,
// `cut_off` what the settling cut off the journal's end.
class DamagedCloseTest : public CloseTest {
 protected:
  static constexpr std::uint64_t kPart = 5 * 1024 * 1024;
  std::string log;
  std::uint64_t cut_off = 0;
  int parts_cut = 3;

  void finalize_damaged(const std::function<void(const record::store::Stretch&)>& damage, std::uint64_t whole,
                        bool lost = true, std::uint64_t tail = 4, std::size_t chunk = 0) {
    fakes::StoreUnderTest storage(fake);
    fakes::FakeRecordingService recording(fake, storage, {.part_target_bytes = kPart, .min_part_bytes = kPart});
    const std::string session = recording.open_session("app-1", "screen");
    stretch = make_stretch(session, kPart);
    const std::string stream = unrepeating(parts_cut * kPart + tail);
    for (std::size_t at = 0; at < stream.size(); at += chunk == 0 ? stream.size() : chunk)
      journal(stream.substr(at, chunk == 0 ? stream.size() : chunk));
    with_stretch([this](record::store::Stretch& s) {
      for (int i = 0; i < parts_cut; ++i) (void)record::store::wal_cut_part(s, false);
      return 0;
    });
    ASSERT_EQ(manifest().parts.size(), std::size_t(parts_cut));
    damage(stretch->stretch);
    auto read = record::store::read_manifest(stretch->stretch.dir, secrets);
    ASSERT_TRUE(read) << read.error().text;
    stretch = std::make_shared<record::store::SharedStretch>(std::move(*read));

    ::testing::internal::CaptureStderr();
    auto settled = record::store::wal_settle_tail(stretch->stretch);
    auto r = close_with_time_for_every_part();
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled) << settled.error().text;
    cut_off = *settled;
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->status, "completed");
    if (lost)
      EXPECT_GE(r->dropped, 1u) << "what is left out is counted";
    else
      EXPECT_EQ(r->dropped, 0u) << log;
    auto object = storage.object(recording.object_key(session));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->size(), whole);
    EXPECT_TRUE(*object == stream.substr(0, whole)) << "the object is the stream's start";
  }
};

// The journal's appends never reached the disk, while the manifest that moved the offset past
// them did (or the journal's file is gone altogether): nothing of what it holds now is sent
// again as the stream's end, and what it lost is counted.
TEST_F(DamagedCloseTest, AJournalShortOfItsOffsetEndsTheRecordingAtTheParts) {
  finalize_damaged([](const record::store::Stretch& s) { std::filesystem::resize_file(s.dir / "wal.bin", kPart); },
                   3 * kPart);
}

TEST_F(DamagedCloseTest, AJournalRemovedEndsTheRecordingAtTheParts) {
  finalize_damaged([](const record::store::Stretch& s) { std::filesystem::remove(s.dir / "wal.bin"); }, 3 * kPart);
}

// The journal lost its last appends while its record of them was on the disk: it holds the
// stream up to its end, and the appends past it are counted dropped, said in the log as the
// journal's loss.
TEST_F(DamagedCloseTest, AJournalShortOfItsRecordOfAppendsEndsTheRecordingAtItsEnd) {
  constexpr std::uint64_t kTail = 20 * 1024;  // five appends of 4 KiB after the parts
  constexpr std::uint64_t kHeld = 3 * kPart + kTail - 6 * 1024;
  finalize_damaged([](const record::store::Stretch& s) { std::filesystem::resize_file(s.dir / "wal.bin", kHeld); },
                   kHeld, true, kTail, 4096);
  EXPECT_NE(log.find("fewer than the " + std::to_string(3 * kPart + kTail) + " its record of appends"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("were lost before they reached the disk"), std::string::npos) << log;
  EXPECT_EQ(log.find("does not read"), std::string::npos) << log;
}

// The record of appends lost its last ends while the journal kept every byte: the offset past
// the record's end shows the record is the one cut short, so the whole journal is sealed and
// nothing is dropped, cut off as an append cut short or blamed on the disk.
TEST_F(DamagedCloseTest, ARecordOfAppendsCutShortLeavesTheWholeJournalSealed) {
  constexpr std::uint64_t kTail = 100'418;
  constexpr std::size_t kChunk = 4096;
  finalize_damaged(
      [](const record::store::Stretch& s) {
        // Its ends up to the second part only (one 8-byte end an append).
        std::filesystem::resize_file(s.dir / "wal.ends", 2 * kPart / kChunk * 8);
      },
      3 * kPart + kTail, false, kTail, kChunk);
  EXPECT_EQ(log.find("lost before it reached the disk"), std::string::npos) << log;
  EXPECT_EQ(cut_off, 0u) << "cut off as an append cut short";
  EXPECT_NE(log.find("the record lost its last appends, not the journal"), std::string::npos) << log;
}

// Right after the journal's rewrite (four parts cut, the tail copied to its start and the
// offset back at 0) its record of appends holds the rewrite's end alone. Emptied, or torn in
// that end, it no longer says where the whole appends end; the rewritten bytes are still
// kept whole and sent. A journal that also lost some of them has the rest counted dropped,
// and says so.
struct DamageAfterRewrite {
  const char* name;
  std::uint64_t ends_left;     // bytes of the record of appends left
  std::uint64_t journal_lost;  // bytes cut off the journal's end
};

class RecordDamagedAfterARewriteTest : public DamagedCloseTest,
                                       public ::testing::WithParamInterface<DamageAfterRewrite> {};

TEST_P(RecordDamagedAfterARewriteTest, KeepsTheRewrittenBytes) {
  constexpr std::uint64_t kTail = 40'000;
  const DamageAfterRewrite c = GetParam();
  parts_cut = 4;
  const bool lost = c.journal_lost > 0;
  finalize_damaged(
      [&](const record::store::Stretch& s) {
        ASSERT_EQ(s.manifest.consumed_offset, 0u) << "the journal was rewritten";
        ASSERT_EQ(std::filesystem::file_size(s.dir / "wal.bin"), kTail);
        ASSERT_EQ(std::filesystem::file_size(s.dir / "wal.ends"), 8u) << "one end, the rewrite's";
        std::filesystem::resize_file(s.dir / "wal.ends", c.ends_left);
        std::filesystem::resize_file(s.dir / "wal.bin", kTail - c.journal_lost);
      },
      4 * kPart + kTail - c.journal_lost, lost, kTail);
  EXPECT_EQ(cut_off, 0u) << "cut off as an append cut short: " << log;
  EXPECT_EQ(
      log.find("fewer than the " + std::to_string(kTail) + " its last rewrite wrote into it") != std::string::npos,
      lost)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Damages, RecordDamagedAfterARewriteTest,
                         ::testing::Values(DamageAfterRewrite{"Emptied", 0, 0},
                                           DamageAfterRewrite{"TornInItsOnlyEnd", 5, 0},
                                           DamageAfterRewrite{"EmptiedAndTheJournalShort", 0, 1'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing after a short part goes into the recording: it would follow a hole.
TEST_F(DamagedCloseTest, APartFileCutShortEndsTheRecordingBeforeIt) {
  finalize_damaged(
      [](const record::store::Stretch& s) { std::filesystem::resize_file(record::store::part_path(s, 2), kPart / 2); },
      kPart);
}

// A service that lets the client cut parts under the store's minimum: the store (the fake's at
// S3's own minimum, or radosgw's) refuses the completion of parts it took one by one, and the
// recording stays on this computer for another finalize, never told done.
TEST_F(CloseTest, PartsUnderTheStoresMinimumAreRefusedAtCompletion) {
  fakes::StoreUnderTest storage(fake);
  fakes::FakeRecordingService recording(fake, storage, {.part_target_bytes = 8, .min_part_bytes = 8});
  const std::string session = recording.open_session("app-1", "screen");
  stretch = make_stretch(session);
  journal("0123456789abcdefghij");  // two parts of 8 bytes and a tail of 4
  with_stretch([](record::store::Stretch& s) {
    (void)record::store::wal_cut_part(s, false);
    (void)record::store::wal_cut_part(s, false);
    return 0;
  });
  auto in = input();
  in.timings.drain.window = 30s;
  in.timings.drain.no_progress = 30s;
  sign_in();
  ::testing::internal::CaptureStderr();
  auto r = run(record::upload::close_and_finalize(std::move(in), {}));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::retryable);
  EXPECT_EQ(state_on_disk(), record::StretchState::finalizing);
  EXPECT_FALSE(storage.object(recording.object_key(session)));

  const auto s = recording.session(session);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->finalized);
  auto held = storage.parts(s->key, s->upload_id);
  ASSERT_TRUE(held) << "the upload is still open";
  ASSERT_EQ(held->size(), 3u) << "each small part was taken on its own";
  std::vector<std::pair<std::uint32_t, std::string>> list;
  for (const auto& p : *held) list.emplace_back(p.number, p.etag);
  auto done = storage.complete(s->key, s->upload_id, list);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "EntityTooSmall");
}

// A close while the disk is still full: the journal's last bytes cannot be written into their
// part file. A finalize then would close the object without them for good; instead the stretch
// stays on disk with its journal, and the next close, once the part file can be written,
// seals, sends and finalises the whole stream. The way to the part file is blocked by a
// directory (writing it fails for root too).
TEST_F(CloseTest, BytesThatCannotBeSealedKeepTheStretchUntilTheyAre) {
  constexpr std::uint64_t kPart = 5 * 1024 * 1024;
  fakes::StoreUnderTest storage(fake);
  fakes::FakeRecordingService recording(fake, storage, {.part_target_bytes = kPart, .min_part_bytes = kPart});
  const std::string session = recording.open_session("app-1", "screen");
  stretch = make_stretch(session, kPart);
  std::string stream(kPart + 1000, '\0');
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>((i * 131) ^ (i >> 9));
  journal(stream);
  with_stretch([](record::store::Stretch& s) { return record::store::wal_cut_part(s, false).has_value(); });
  ASSERT_EQ(manifest().parts.size(), 1u);
  std::filesystem::create_directories(part_file(2) / "in-the-way");
  // Every part that can go goes in the window, however slow the machine or the store.
  auto closing = [this] {
    auto in = input();
    in.timings.drain.window = 30s;
    in.timings.drain.no_progress = 30s;
    sign_in();
    return run(record::upload::close_and_finalize(std::move(in), {}));
  };

  ::testing::internal::CaptureStderr();
  auto r = closing();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::offline);
  EXPECT_EQ(r.error().text, record::upload::kLeftOnDiskText);
  EXPECT_TRUE(fake.requests_to("/api/file/recording/v1/session/finalize").empty()) << "finalised without the tail";
  EXPECT_FALSE(storage.object(recording.object_key(session)));
  EXPECT_EQ(state_on_disk(), record::StretchState::draining);
  EXPECT_EQ(with_stretch([](record::store::Stretch& s) { return record::store::wal_pending_bytes(s); }), 1000u);
  EXPECT_TRUE(manifest().parts[0].etag) << "what could be sent was sent";
  EXPECT_NE(err.find(session + ": the last 1000 bytes could not be sealed ("), std::string::npos) << err;
  EXPECT_NE(err.find("the stretch is left on this computer until they can be, not finalised short"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("finalised with what S3 holds"), std::string::npos) << err;

  std::filesystem::remove_all(part_file(2));
  auto again = closing();
  ASSERT_TRUE(again) << again.error().fmt();
  EXPECT_EQ(again->status, "completed");
  auto object = storage.object(recording.object_key(session));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->size(), stream.size());
  EXPECT_TRUE(*object == stream);
  EXPECT_FALSE(on_disk());
}

// A stretch left on disk whose parts folder went after every part it cut was in storage, closed
// as the launch sweep closes it (knowing nothing of the run's appends): the seal makes the
// folder again and the recording is finalised whole, nothing dropped, instead of staying on
// this computer for good as bytes that cannot be sealed.
TEST_F(CloseTest, ALeftoverWhosePartsFolderWentIsSealedAndFinalisedWhole) {
  constexpr std::uint64_t kPart = 5 * 1024 * 1024;
  fakes::StoreUnderTest storage(fake);
  fakes::FakeRecordingService recording(fake, storage, {.part_target_bytes = kPart, .min_part_bytes = kPart});
  const std::string session = recording.open_session("app-1", "screen");
  stretch = make_stretch(session, kPart);
  const std::string stream = unrepeating(kPart + 1000);
  journal(stream);
  with_stretch([](record::store::Stretch& s) { return record::store::wal_cut_part(s, false).has_value(); });
  sign_in();
  std::optional<RecordingCallError> last_error;
  record::upload::ExpiredStreak expired;
  ASSERT_EQ(run(record::upload::upload_pass(*stretch, *shared_context(), *storage_client, last_error, expired)),
            record::upload::PassOutcome::progress);
  ASSERT_TRUE(manifest().parts.at(0).etag) << "part 1 is not in storage";
  std::filesystem::remove_all(stretch->stretch.dir / "parts");
  auto read = record::store::read_manifest(stretch->stretch.dir, secrets);
  ASSERT_TRUE(read) << read.error().text;
  stretch = std::make_shared<record::store::SharedStretch>(std::move(*read));

  ::testing::internal::CaptureStderr();
  auto r = close_with_time_for_every_part();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().fmt() << log;
  EXPECT_EQ(r->status, "completed");
  EXPECT_EQ(r->dropped, 0u) << log;
  auto object = storage.object(recording.object_key(session));
  ASSERT_TRUE(object);
  EXPECT_TRUE(*object == stream) << "the object is not the whole stream: " << object->size() << " bytes";
  EXPECT_FALSE(on_disk());
}

TEST_F(CloseTest, UnsentPartsLeaveTheStretchOnDisk) {
  add_part(1, "bytes");
  presign_parts_to_fake();
  fake.on("PUT", "/s3/p1", fakes::Reply::text(500, "slow down", "text/plain"));
  ::testing::internal::CaptureStderr();
  auto r = close();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::offline) << "a storage failure does not become the task's error";
  EXPECT_EQ(r.error().text, record::upload::kLeftOnDiskText);
  EXPECT_TRUE(fake.requests_to(kFinalize).empty());
  EXPECT_EQ(state_on_disk(), record::StretchState::draining);
  EXPECT_NE(err.find("sess-1: 1 part(s) could not be sent; the stretch is left on disk for the next launch, not "
                     "finalised short"),
            std::string::npos)
      << err;

  fake.on("POST", "/api/file/recording/v1/session/parts/presign", fakes::Reply::json(502, {{"message", "gateway"}}));
  with_stretch([](record::store::Stretch& s) {
    s.manifest.parts[0].next_attempt_at = 0;
    return 0;
  });
  auto again = close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::retryable) << "a presign failure is the recorded error";
}

TEST_F(CloseTest, APartFileThatCannotBeReadNowKeepsTheStretchOnDisk) {
  add_part(1, "recorded", false);
  std::filesystem::create_directories(part_file(1));  // there, but reading fails for root too
  presign_parts_to_fake();
  reports_accepted();
  finalize_answers();
  auto r = close();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, record::upload::kLeftOnDiskText);
  EXPECT_TRUE(fake.requests().empty()) << "neither reported as uploaded nor finalized without it";
  EXPECT_TRUE(std::filesystem::exists(part_file(1)));
  EXPECT_FALSE(manifest().parts[0].etag);
  EXPECT_EQ(state_on_disk(), record::StretchState::draining);
}

TEST_F(CloseTest, EndingCredentialFinalizesWithWhatStorageHolds) {
  add_part(1, "bytes");
  add_uploaded(2);
  reports_accepted();
  finalize_answers();
  with_stretch([](record::store::Stretch& s) {
    s.manifest.credential_ends_ms = core::system_clock()->unix_ms() + 60'000;  // inside the 120 s margin
    return 0;
  });
  ::testing::internal::CaptureStderr();
  auto r = close();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_TRUE(fake.requests_to("/api/file/recording/v1/session/parts/presign").empty());
  EXPECT_EQ(fake.requests_to(kReport).size(), 1u) << "one forced report before the finalize";
  EXPECT_NE(err.find("sess-1: the credential this stretch is sent under is about to end; finalised with what S3 "
                     "holds, 1 part(s) left on this computer"),
            std::string::npos)
      << err;
  EXPECT_TRUE(on_disk()) << "an unsent part keeps the directory";
  EXPECT_EQ(state_on_disk(), record::StretchState::done);
}

TEST_F(CloseTest, SessionGoneAtFinalizeDiscardsEverything) {
  add_part(1, "bytes", true, std::numeric_limits<std::int64_t>::max());
  finalize_answers(404);
  with_stretch([](record::store::Stretch& s) {
    s.manifest.credential_ends_ms = 1;  // long past: no drain
    return 0;
  });
  ::testing::internal::CaptureStderr();
  auto r = close();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::session_gone);
  EXPECT_FALSE(on_disk());
  EXPECT_TRUE(manifest().parts.empty());
  EXPECT_NE(err.find("sess-1: gone on the server (finalize says no); the local queue was discarded"), std::string::npos)
      << err;
  EXPECT_TRUE(fake.requests_to(kHint).empty());
}

TEST_F(CloseTest, OtherFinalizeFailuresSendOneCloseHint) {
  finalize_answers(500);
  fake.on("POST", std::string(kHint), fakes::Reply::json(200, {{"ok", true}}));
  auto r = close();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::retryable);
  auto hints = bodies_to(kHint);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0], (nlohmann::json{{"applicationId", "app-1"}, {"sessionIds", {"sess-1"}}}));
  EXPECT_EQ(state_on_disk(), record::StretchState::finalizing);

  // The next close starts again from "draining".
  finalize_answers();
  EXPECT_TRUE(close());
}

// The stretch's folder removed while the close sends it, after its last bytes were sealed (a
// cleaning tool at the hand-in), and the finalize then fails: the folder and the manifest are
// made again, unfinished, so that the finish tries again and a later launch's sweep finds the
// stretch; the part that went with the folder is a hole. The next close finalises it.
TEST_F(CloseTest, AFolderRemovedWhileItIsSentStaysKnownUntilItIsFinalised) {
  add_part(1, "first");
  add_part(2, "second");
  const auto dir = stretch->stretch.dir;
  fake.on("POST", "/api/file/recording/v1/session/parts/presign", [this, dir](const fakes::Recorded& r) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);  // part 1 is open for its upload already
    const auto n = nlohmann::json::parse(r.body).at("partNumbers").at(0);
    nlohmann::json items = {{{"n", n}, {"url", storage_url("/s3/p" + n.dump() + "?X-Amz-Signature=x")}}};
    return fakes::Reply::json(200, {{"items", items}});
  });
  storage_takes(1, "\"e1\"");
  reports_accepted();
  finalize_answers(503);
  ::testing::internal::CaptureStderr();
  auto r = close();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::retryable);
  ASSERT_TRUE(std::filesystem::exists(dir / "manifest.json")) << "nothing left to finalise it by: " << err;
  EXPECT_NE(state_on_disk(), record::StretchState::done);
  auto on_file = record::store::read_manifest(dir, secrets);
  ASSERT_TRUE(on_file);
  ASSERT_EQ(on_file->manifest.parts.size(), 2u);
  EXPECT_EQ(on_file->manifest.parts[0].etag, "\"e1\"");
  EXPECT_EQ(on_file->manifest.parts[1].etag, std::string(record::kMissingPartEtag)) << "went with the folder";
  EXPECT_NE(err.find("sess-1: the stretch's folder " + dir.string() + " was removed while it was sent"),
            std::string::npos)
      << err;

  finalize_answers();
  auto again = close();
  ASSERT_TRUE(again) << again.error().fmt();
  EXPECT_FALSE(on_disk());
}

TEST_F(CloseTest, SessionFoundGoneWhileDrainingFinalizesWithoutAHint) {
  add_part(1, "bytes");
  fake.on("POST", "/api/file/recording/v1/session/parts/presign", fakes::Reply::json(404, {{"message", "gone"}}));
  finalize_answers(503);
  auto r = close();
  ASSERT_FALSE(r);
  EXPECT_EQ(fake.requests_to(kFinalize).size(), 1u);
  EXPECT_TRUE(fake.requests_to(kHint).empty());
  EXPECT_TRUE(fake.requests_to(kReport).empty());
}

TEST_F(CloseTest, OnlyFramesLeftStopAtTheWindow) {
  drain_clock = fast;
  add_bundle(1, "stills");
  fake.on("POST", "/api/file/recording/v1/frames/presign", fakes::Reply::json(500, {{"message", "busy"}}));
  finalize_answers();
  keep_draining = true;  // only pending parts go past the window
  const auto started = fast->mono_now();
  auto r = close();
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_GE(fast->mono_now() - started, 2500ms);
  EXPECT_TRUE(on_disk()) << "the bundle was not delivered";
  EXPECT_EQ(state_on_disk(), record::StretchState::done);
}

TEST_F(CloseTest, ARunningPassIsDroppedOnceTheWindowEndsWithoutMoreTime) {
  drain_clock = fast;
  add_part(1, "bytes");
  presign_parts_to_fake();
  // Storage takes the PUT and holds on far past the window (until the fake stops): a close
  // that waited for it would end with the part stored.
  auto slow = fakes::Reply::text(200, "", "");
  slow.delay = 120s;
  fake.on("PUT", "/s3/p1", slow);
  auto r = close();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, record::upload::kLeftOnDiskText);
  EXPECT_FALSE(manifest().parts[0].etag) << "the PUT under way was abandoned";
}

TEST_F(CloseTest, AddressesPresignedAgainAreNoProgressForTheDrain) {
  drain_clock = fast;
  add_part(1, "bytes");
  presign_parts_to_fake();
  auto refused = fakes::Reply::text(403, "<Code>AccessDenied</Code>", "application/xml");
  refused.delay = 60ms;  // 600 ms on the drain's clock: two refusals outlast the limit on going without progress
  fake.on("PUT", "/s3/p1", refused);
  keep_draining = true;  // past the window only that limit ends the drain
  auto in = input();
  in.timings.drain.window = 100ms;
  in.timings.drain.no_progress = 1000ms;
  sign_in();
  auto closing = rt.spawn(record::upload::close_and_finalize(std::move(in), {}), boost::asio::use_future);
  const bool ended = closing.wait_for(30s) == std::future_status::ready;
  keep_draining = false;  // lets a drain that overran its limits end, so that the test finishes
  auto r = closing.get();
  EXPECT_TRUE(ended) << "a storage refusing every address kept the drain going";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, record::upload::kLeftOnDiskText);
  EXPECT_TRUE(fake.requests_to(kFinalize).empty());
  EXPECT_LE(fake.requests_to("/s3/p1").size(), 2u) << "the drain held a part presigned again for progress";
}

// The service assembles the recording from the parts it was told of: parts in storage that
// could not be reported hold the finalize back (it would leave them out for good), and the
// stretch waits on disk for a later close whose report goes through.
TEST_F(CloseTest, AReportThatMovesNothingStopsTheReports) {
  add_uploaded(1);
  add_uploaded(2);
  fake.on("POST", std::string(kReport), fakes::Reply::json(503, {{"message", "later"}}));
  finalize_answers();
  ::testing::internal::CaptureStderr();
  auto r = close();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::retryable) << "the report's failure is the task's error";
  EXPECT_EQ(fake.requests_to(kReport).size(), 2u) << "one in the drain, one forced as the stretch is left";
  EXPECT_TRUE(fake.requests_to(kFinalize).empty()) << "finalised without the unreported parts";
  EXPECT_EQ(state_on_disk(), record::StretchState::draining);
  EXPECT_NE(err.find("sess-1: 2 part(s) in storage could not be reported; the stretch is left on disk until they "
                     "are, not finalised short"),
            std::string::npos)
      << err;

  reports_accepted();
  auto again = close();
  ASSERT_TRUE(again) << again.error().fmt();
  EXPECT_EQ(fake.requests_to(kFinalize).size(), 1u);
  EXPECT_FALSE(on_disk());
}

TEST_F(CloseTest, OutcomeIsHandedOverAndAwaitsItsAcknowledgement) {
  finalize_answers();
  sign_in();
  auto spawned = record::upload::spawn_finalize(rt.get_executor(), input(), true);
  auto got = run(spawned.outcome.receive());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "completed");
  EXPECT_TRUE(on_disk()) << "the task waits for the acknowledgement before it removes the stretch";
  got->acknowledge.send(true);
  auto r = run(spawned.task.wait());
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_FALSE(on_disk());
}

TEST_F(CloseTest, UnacknowledgedOrUnwantedOutcomesDelayAtMostTheWait) {
  drain_clock = fast;
  finalize_answers();
  sign_in();
  auto unwanted = record::upload::spawn_finalize(rt.get_executor(), input(), false);
  EXPECT_FALSE(run(unwanted.outcome.receive())) << "closed from the start";
  EXPECT_TRUE(run(unwanted.task.wait()));

  stretch = make_stretch();
  auto ignored = record::upload::spawn_finalize(rt.get_executor(), input(), true);
  const auto started = fast->mono_now();
  auto got = run(ignored.outcome.receive());
  ASSERT_TRUE(got);
  EXPECT_TRUE(run(ignored.task.wait()));
  EXPECT_GE(fast->mono_now() - started, 300ms) << "the task waited out the acknowledgement";
}

}  // namespace
