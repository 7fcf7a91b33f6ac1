// The stretch directory, the manifest's saves and reads, the uploader's manifest operations and
// the two listings of stretches on disk.

#include "record/store/stretch.hpp"

#include <fstream>

#include "core/atomic_file.hpp"
#include "record/store/store_fixture.hpp"

namespace record::store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

void touch(const fs::path& p, std::string_view content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

TEST(SlugChars, OneUnderscorePerCharacter) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"cam 1/\xC3\xBC", "cam_1__"},
      {"a.b_c-D9", "a_b_c-D9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},  // two CJK characters
      {"\xF0\x9F\x8E\xA5x", "_x"},         // one character outside the BMP
      {"..", "__"},                        // never a parent folder
      {"a\xFF"
       "b",
       "a_b"},  // a stray byte
  };
  for (const auto& c : cases) EXPECT_EQ(slug_chars(c.in), c.want) << c.in;
}

TEST(MakeManifest, PartSizeNeverBelowTheMinimum) {
  EXPECT_EQ(make_manifest("s", "a", "screen", 1, 1000, 5000, std::nullopt).part_target_bytes, 5000u);
  const Manifest m = make_manifest("s", "a", "screen", 2, 9000, 5000, "svo");
  EXPECT_EQ(m.part_target_bytes, 9000u);
  EXPECT_EQ(m.next_part_number, 1u);
  EXPECT_EQ(m.state, StretchState::recording);
  EXPECT_EQ(m.brand, "svo");
}

TEST_F(StoreTest, CreateMakesTheFoldersAndSavesAManifestThatReadsBack) {
  Stretch s = make(8, "sess/../1", "cam 1");
  EXPECT_EQ(s.dir, dir_ / "Recording" / "app-1" / "cam_1" / "sess____1");
  for (auto sub : {"parts", "frames", "stills"}) EXPECT_TRUE(fs::is_directory(s.dir / sub)) << sub;
  EXPECT_EQ(reread(s).manifest, s.manifest);
}

TEST_F(StoreTest, CreateNamesTheFolderThatCouldNotBeMade) {
  const fs::path dir = stretch_dir(dir_, "app-1", "screen", "s");
  touch(dir / "parts");
  auto s = create_stretch(dir_, make_manifest("s", "app-1", "screen", 1, 8, 1, std::nullopt), secrets);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text.rfind((dir / "parts").string() + ": ", 0), 0u) << s.error().text;
}

TEST_F(StoreTest, ReadTellsMissingFromInvalid) {
  auto missing = read_manifest(dir_ / "nothing", secrets);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreError::Kind::io);
  touch(dir_ / "bad" / "manifest.json", R"({"sessionId":"s"})");
  auto bad = read_manifest(dir_ / "bad", secrets);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StoreError::Kind::invalid_data);
  EXPECT_EQ(bad.error().text, "missing field `applicationId` at line 1 column 17");
}

TEST_F(StoreTest, LeftoverTemporaryFilesDoNotStopASave) {
  Stretch s = make();
  touch(s.dir / "manifest.json.tmp", "{half");
  s.manifest.sweeps = 3;
  ASSERT_TRUE(write_manifest(s));
  EXPECT_EQ(reread(s).manifest.sweeps, 3u);
}

TEST_F(StoreTest, CredentialIsKeptInTheStoreOnceAndNeverInTheFile) {
  Manifest m = make_manifest("sess-9", "app-1", "cam-1", 1, 8, 1, std::nullopt);
  m.grant_secret = "grant-s3cret";
  auto s = create_stretch(dir_, m, secrets);
  ASSERT_TRUE(s);
  ASSERT_TRUE(write_manifest(*s));
  EXPECT_EQ(secrets->sets, 1) << "one store call per stretch, not per save";
  EXPECT_EQ(read(s->dir / "manifest.json").find("grant-s3cret"), std::string::npos);
  EXPECT_EQ(reread(*s).manifest.grant_secret, "grant-s3cret");

  remove_stretch(*s);
  EXPECT_FALSE(fs::exists(s->dir));
  EXPECT_TRUE(secrets->entries.empty());
}

TEST_F(StoreTest, RefusingStoreFailsTheSaveButKeepsTheProgress) {
  Manifest m = make_manifest("sess-9", "app-1", "cam-1", 1, 8, 1, std::nullopt);
  m.grant_secret = "g";
  secrets->refuse = true;
  auto s = create_stretch(dir_, m, secrets);
  ASSERT_FALSE(s);
  secrets->refuse = false;
  auto on_disk = read_manifest(stretch_dir(dir_, "app-1", "cam-1", "sess-9"), secrets);
  ASSERT_TRUE(on_disk) << "the file itself was saved";
  EXPECT_FALSE(on_disk->manifest.grant_secret) << "and the credential never fell back to it";
}

TEST_F(StoreTest, ARefusingStoreIsNamedInTheSavesFailure) {
  Stretch s = make();
  s.manifest.grant_secret = "g";
  secrets->refuse = true;
  auto saved = write_manifest(s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "the credential store did not keep the stretch's credential: store locked");
  Manifest without = s.manifest;
  without.grant_secret.reset();
  EXPECT_EQ(read(s.dir / "manifest.json"), core::json::to_text(without, core::json::Layout::indented))
      << "the progress is written, without the credential";
}

TEST_F(StoreTest, AForgottenCredentialIsNotReadBack) {
  Manifest m = make_manifest("sess-9", "app-1", "cam-1", 1, 8, 1, std::nullopt);
  m.grant_secret = "grant-s3cret";
  auto s = create_stretch(dir_, m, secrets);
  ASSERT_TRUE(s);
  EXPECT_EQ(secrets->entries.at(stretch_secret_entry("sess-9")), "grant-s3cret");
  ASSERT_TRUE(forget_stretch_secret(*secrets, "sess-9"));
  EXPECT_EQ(reread(*s).manifest.grant_secret, std::nullopt);
}

// A manifest written by an older build carries its credential in the file: reading it moves
// the credential to the store and rewrites the file without it, once the store takes it.
TEST_F(StoreTest, AnOlderFileGivesUpItsCredential) {
  Stretch s = make();
  s.manifest.grant_secret = "old";
  const fs::path file = s.dir / "manifest.json";
  ASSERT_TRUE(write_manifest_file(file, s.manifest, true));
  const std::string older = read(file);
  ASSERT_NE(older.find("\"grantSecret\": \"old\""), std::string::npos) << older;

  secrets->refuse = true;
  auto kept_in_file = read_manifest(s.dir, secrets);
  ASSERT_TRUE(kept_in_file) << kept_in_file.error().text;
  EXPECT_EQ(kept_in_file->manifest, s.manifest);
  EXPECT_TRUE(kept_in_file->secret_in_file);
  EXPECT_EQ(read(file), older) << "left as it is while the store refuses";

  secrets->refuse = false;
  auto moved = read_manifest(s.dir, secrets);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->manifest, s.manifest);
  EXPECT_FALSE(moved->secret_in_file);
  EXPECT_EQ(secrets->entries.at(stretch_secret_entry("sess-1")), "old");
  Manifest without = s.manifest;
  without.grant_secret.reset();
  EXPECT_EQ(read(file), core::json::to_text(without, core::json::Layout::indented));
}

class PartOps : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    s = make();
    for (std::uint32_t n = 1; n <= 3; ++n) {
      s.manifest.parts.push_back(PartRecord{.n = n, .bytes = 8, .attempts = 2, .next_attempt_at = 99});
      touch(part_path(s, n));
    }
    s.manifest.next_part_number = 4;
  }
  // Makes the next save fail: the manifest's place is taken by a folder.
  void block_saves() {
    fs::remove(s.dir / "manifest.json");
    fs::create_directories(s.dir / "manifest.json" / "x");
  }
  Stretch s;
};

TEST_F(PartOps, EtagsAndReportsMoveThePartsThroughTheQueues) {
  ASSERT_TRUE(set_part_etag(s, 2, "\"e2\""));
  ASSERT_TRUE(set_part_etag(s, 42, "\"nope\"")) << "an unknown part still saves";
  EXPECT_EQ(reread(s).manifest.parts[1].etag, "\"e2\"");
  EXPECT_EQ(s.manifest.parts[1].attempts, 0u);
  EXPECT_EQ(s.manifest.parts[1].next_attempt_at, 0);
  auto pending = pending_parts(s);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].n, 1u);
  EXPECT_EQ(pending[1].n, 3u);
  ASSERT_EQ(unreported_parts(s).size(), 1u);

  const std::uint32_t two[] = {2};
  ASSERT_TRUE(mark_reported(s, two));
  EXPECT_TRUE(unreported_parts(s).empty());
  EXPECT_FALSE(fs::exists(part_path(s, 2)));
  EXPECT_TRUE(reread(s).manifest.parts[1].reported);
}

TEST_F(PartOps, FilesStayWhenTheSaveFails) {
  block_saves();
  const std::uint32_t one[] = {1};
  EXPECT_FALSE(mark_reported(s, one));
  EXPECT_TRUE(s.manifest.parts[0].reported) << "kept in memory for the next save";
  EXPECT_TRUE(fs::exists(part_path(s, 1)));
  s.manifest.bundles.push_back(BundleRecord{.seq = 7, .bytes = 1});
  touch(bundle_path(s, 7));
  EXPECT_FALSE(mark_bundle_uploaded(s, 7));
  EXPECT_TRUE(fs::exists(bundle_path(s, 7)));
  EXPECT_FALSE(resend_mismatched(s, one));
}

TEST_F(PartOps, MismatchedPartsAreResentThreeTimesThenGivenUp) {
  const std::uint32_t one[] = {1};
  s.manifest.parts[0].resends = 2;
  s.manifest.parts[0].etag = "e";
  auto given_up = resend_mismatched(s, one);
  ASSERT_TRUE(given_up);
  EXPECT_TRUE(given_up->empty());
  const PartRecord& p = s.manifest.parts[0];
  EXPECT_EQ(p.resends, 3u);
  EXPECT_FALSE(p.etag);
  EXPECT_EQ(p.attempts, 0u);

  given_up = resend_mismatched(s, one);
  ASSERT_TRUE(given_up);
  EXPECT_EQ(*given_up, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(s.manifest.parts[0].reported);
  EXPECT_FALSE(fs::exists(part_path(s, 1)));

  fs::remove(part_path(s, 2));
  const std::uint32_t gone_and_unknown[] = {2, 77};
  given_up = resend_mismatched(s, gone_and_unknown);
  ASSERT_TRUE(given_up);
  EXPECT_EQ(*given_up, std::vector<std::uint32_t>{2}) << "a part without its file is given up at once";
  EXPECT_EQ(reread(s).manifest, s.manifest);
}

TEST_F(PartOps, UploadedBundleLosesItsFile) {
  s.manifest.bundles.push_back(BundleRecord{.seq = 7, .bytes = 1});
  touch(bundle_path(s, 7));
  ASSERT_TRUE(mark_bundle_uploaded(s, 7));
  EXPECT_TRUE(reread(s).manifest.bundles[0].uploaded);
  EXPECT_FALSE(fs::exists(bundle_path(s, 7)));
}

TEST_F(StoreTest, PartAndBundlePaths) {
  Stretch s;
  s.dir = "/d";
  EXPECT_EQ(part_path(s, 12), fs::path("/d/parts/12.part"));
  EXPECT_EQ(bundle_path(s, 7), fs::path("/d/frames/000007.sfb"));
  EXPECT_EQ(bundle_path(s, 1234567), fs::path("/d/frames/1234567.sfb"));
}

TEST_F(StoreTest, CaptureEndFromTheJournalOnlyWhenUnknown) {
  Stretch s = make();
  fill_captured_until(s);
  EXPECT_FALSE(s.manifest.captured_until_ms) << "no journal";
  touch(s.dir / "wal.bin");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(s.dir / "wal.bin", when);
  fill_captured_until(s);
  ASSERT_TRUE(s.manifest.captured_until_ms);
  const auto want =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(when).time_since_epoch())
          .count();
  EXPECT_EQ(*s.manifest.captured_until_ms, want);
  s.manifest.captured_until_ms = 5;
  fill_captured_until(s);
  EXPECT_EQ(*s.manifest.captured_until_ms, 5);
}

TEST_F(StoreTest, ListingsTellFinishedFromUnfinished) {
  Stretch recording = make(8, "rec");
  Stretch done = make(8, "done");
  done.manifest.state = StretchState::done;
  ASSERT_TRUE(write_manifest(done));
  Stretch broken = make(8, "broken");
  std::string text = read(broken.dir / "manifest.json");
  text.replace(text.find("\"recording\""), 11, "\"paused\"");
  put(broken.dir / "manifest.json", text);
  fs::create_directories(dir_ / "Recording" / "app-1" / "screen" / "empty");
  touch(dir_ / "Recording" / "app-1" / "screen" / "stray-file");
  touch(dir_ / "Recording" / "app-1" / "deeper" / "a" / "b" / "manifest.json", "{}");

  auto finished = list_finished_stretches(dir_);
  EXPECT_EQ(finished, std::vector<fs::path>{done.dir});
  auto unfinished = list_unfinished_stretches(dir_);
  std::sort(unfinished.begin(), unfinished.end());
  std::vector<fs::path> want{broken.dir, recording.dir};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(unfinished, want);

  EXPECT_TRUE(list_unfinished_stretches(dir_ / "elsewhere").empty());
}

}  // namespace
}  // namespace record::store
