// Frame bundles: their bytes, the frame counter, the frozen-picture rule and the stills watcher.

#include "record/store/frames.hpp"

#include <bit>
#include <cstring>
#include <thread>

#include "core/atomic_file.hpp"
#include "record/store/store_fixture.hpp"

namespace record::store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

// Reads four bytes, lowest first, so 3 0 0 0 gives 3. The cast to unsigned char keeps a byte of
// 0x80 or more from being sign-extended over the higher bits. The index is not checked, so the
// caller must know the string is long enough.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The same byte order over eight bytes; bit_cast then takes the bits as a double without
// converting the number.
double f64_at(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return std::bit_cast<double>(v);
}

TEST(FrameBundle, Layout) {
  const std::vector<Still> stills{
      {std::string(1000, 'a'), 1'700'000'000'123.0}, {std::string(2000, 'b'), 2.0}, {std::string(3000, 'c'), 3.0}};
  const std::string b = stills_bundle_encode(stills);
  // 8 bytes of header, 3 entries of 12 bytes and 6000 bytes of pictures make 6044. An entry is an
  // 8-byte time and a 4-byte length, so lengths sit at 16, 28 and 40, and the first picture starts
  // at 8 + 36 = 44.
  ASSERT_EQ(b.size(), 6044u);
  EXPECT_EQ(b.substr(0, 4), "SFB1");
  EXPECT_EQ(u32_at(b, 4), 3u);
  EXPECT_EQ(f64_at(b, 8), 1'700'000'000'123.0);
  EXPECT_EQ(u32_at(b, 16), 1000u);
  EXPECT_EQ(u32_at(b, 28), 2000u);
  EXPECT_EQ(u32_at(b, 40), 3000u);
  EXPECT_EQ(b[44], 'a');
  EXPECT_EQ(b[1044], 'b');
  EXPECT_EQ(b[3044], 'c');
}

TEST(FrozenPicture, ThirdIdenticalStillReportsOncePerRun) {
  // The third equal still in a row reports, and later ones in the same run stay silent: six of A
  // report once. A different still starts a new run that can report again, so three A and three B
  // report twice.
  const struct {
    std::vector<std::string> stills;
    int reports;
  } cases[] = {
      {{"A", "A", "A", "B", "B", "B"}, 2},
      {{"A", "A", "B", "A", "A", "A"}, 1},
      {{"A", "A", "A", "A", "A", "A"}, 1},
      {{"A", "", "A", "A"}, 1},  // an empty still neither counts nor ends the run
  };
  for (const auto& c : cases) {
    StillRepeat state;
    int reports = 0;
    for (const auto& s : c.stills) reports += count_identical_still(state, s) ? 1 : 0;
    EXPECT_EQ(reports, c.reports) << ::testing::PrintToString(c.stills);
  }
}

TEST_F(StoreTest, FrameCounterHandsOutEachNumberOnce) {
  // The space in the application id becomes an underscore in the file name.
  const fs::path counter = frameseq_path(dir_, "app 1", "cam-1");
  EXPECT_EQ(counter, dir_ / "frameseq" / "app_1-cam-1.seq");
  // Surrounding whitespace and a plus sign are accepted. Content that is negative, not a number,
  // empty or too large for 64 bits restarts the count at 0 rather than failing.
  const struct {
    const char* content;  // nullptr: no file
    std::uint64_t want;
  } cases[] = {{nullptr, 0}, {" 41 \n", 41}, {"-3", 0}, {"x", 0}, {"+5", 5}, {"", 0}, {"99999999999999999999999", 0}};
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(counter, ec);
    if (c.content) {
      fs::create_directories(counter.parent_path());
      put(counter, c.content);
    }
    auto got = frameseq_next(counter);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want) << (c.content ? c.content : "(none)");
    // The file holds the next number, not the last one given out: a file with 41 hands out 41 and
    // then holds 42.
    EXPECT_EQ(read(counter), std::to_string(c.want + 1));
  }
}

TEST_F(StoreTest, OverlappingCountersNeverShareANumber) {
  const fs::path counter = frameseq_path(dir_, "a", "cam-1");
  std::vector<std::uint64_t> got[2];
  std::thread t([&] {
    for (int i = 0; i < 100; ++i) got[0].push_back(frameseq_next(counter).value());
  });
  for (int i = 0; i < 100; ++i) got[1].push_back(frameseq_next(counter).value());
  // The join must come before got[0] is read, since the other thread fills it without a lock.
  t.join();
  std::vector<std::uint64_t> all(got[0]);
  all.insert(all.end(), got[1].begin(), got[1].end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  // 200 numbers without a repeat whose largest is 199 must be exactly 0 to 199, so none was
  // skipped either.
  EXPECT_EQ(all.back(), 199u);
}

class Watcher : public StoreTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, because dir_ and the stretch made below depend on it.
    StoreTest::SetUp();
    runtime.start();
    shared = std::make_shared<SharedStretch>(make(8, "sess-1", "cam-1"));
    w.data = dir_;
    w.application_id = "app-1";
    w.slot = "cam-1";
    w.stills_dir = shared->stretch.dir / "stills";
    // The test and the watcher share this flag; storing false asks the watcher to take what is
    // left and finish.
    w.run = run;
    w.stretch = shared;
    w.interval = std::chrono::milliseconds(10);
  }
  // Names are padded to six digits, so sorting by name gives the order in which the stills were
  // taken.
  void still(int n, const std::string& content) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.jpg", n);
    put(w.stills_dir / name, content);
  }
  std::future<void> start() { return runtime.spawn(stills_watcher(w), boost::asio::use_future); }
  std::vector<BundleRecord> bundles() {
    // The coroutine uses s through the lambda object, so job has to stay alive until run_on
    // returns; calling a temporary lambda would leave it dangling. The lock is needed because the
    // watcher may be adding bundles meanwhile.
    auto job = [s = shared]() -> boost::asio::awaitable<std::vector<BundleRecord>> {
      auto guard = co_await s->mutex.lock();
      co_return s->stretch.manifest.bundles;
    };
    return testing::run_on(runtime, job());
  }
  // Declared first, so it is destroyed last, after the stretch and the watcher settings.
  core::Runtime runtime;
  std::shared_ptr<std::atomic<bool>> run = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<SharedStretch> shared;
  StillsWatcher w;
};

TEST_F(Watcher, BundlesTwelveAtATimeLeavingTheNewestThenFlushesOnStop) {
  for (int n = 1; n <= 13; ++n) still(n, "jpeg-" + std::to_string(n));
  put(w.stills_dir / "notes.txt", "ignored");
  still(14, "");  // empty: left on disk while recording
  auto done = start();
  // Polls for about 2.5 seconds at least, then gives up, so a watcher that never bundles fails the
  // next check instead of hanging the test.
  for (int i = 0; i < 500 && bundles().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(bundles().size(), 1u);
  EXPECT_TRUE(fs::exists(w.stills_dir / "000014.jpg")) << "the newest is not taken while recording";
  EXPECT_TRUE(fs::exists(w.stills_dir / "000013.jpg")) << "in the batch, kept on disk until its bundle is saved";
  // The files go just after the bundle is on record.
  for (int i = 0; i < 500 && fs::exists(w.stills_dir / "000001.jpg"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(fs::exists(w.stills_dir / "000001.jpg")) << "bundled and recorded, so gone";

  run->store(false);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(fs::exists(w.stills_dir));
  const auto b = bundles();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].seq, 0u);
  EXPECT_EQ(b[1].seq, 1u);
  const std::string second = read(bundle_path(shared->stretch, 1));
  EXPECT_EQ(u32_at(second, 4), 1u) << "000013 alone; the empty still never goes into a bundle";
  // One still means 8 bytes of header and one 12-byte entry, so the picture starts at 20.
  EXPECT_EQ(second.substr(8 + 12), "jpeg-13");
  EXPECT_EQ(b[1].bytes, second.size());
  EXPECT_EQ(read(frameseq_path(dir_, "app-1", "cam-1")), "2");
  auto on_disk = read_manifest(shared->stretch.dir, secrets);
  ASSERT_TRUE(on_disk);
  // The manifest on disk must list the same bundles as the one in memory.
  EXPECT_EQ(on_disk->manifest.bundles, b);
}

TEST_F(Watcher, StoppedWatcherTakesEverythingAndReportsAFrozenCamera) {
  // Atomic because the callback can run on a runtime thread.
  std::atomic<int> frozen{0};
  w.on_frozen = [&frozen] { ++frozen; };
  for (int n = 1; n <= 3; ++n) still(n, "same");
  // Stopped before it starts, so one final pass takes everything, the newest still included.
  run->store(false);
  start().get();
  EXPECT_EQ(frozen.load(), 1);
  const auto b = bundles();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(u32_at(read(bundle_path(shared->stretch, b[0].seq)), 4), 3u);
  EXPECT_FALSE(fs::exists(w.stills_dir));
}

// The frames folder removed while the camera records: the next bundle makes it again, so its
// stills are kept instead of going with a bundle that could not be written.
TEST_F(Watcher, ARemovedFramesFolderIsMadeAgainForTheNextBundle) {
  fs::remove_all(shared->stretch.dir / "frames");
  for (int n = 1; n <= 3; ++n) still(n, "jpeg-" + std::to_string(n));
  run->store(false);
  start().get();
  const auto b = bundles();
  ASSERT_EQ(b.size(), 1u) << "the stills went with a bundle that could not be written";
  EXPECT_EQ(u32_at(read(bundle_path(shared->stretch, b[0].seq)), 4), 3u);
}

TEST_F(Watcher, StillsStayOnDiskWhileTheirBundleIsNotRecordedOnDisk) {
  // A folder that is not empty where the manifest goes: no save can replace it.
  fs::remove(shared->stretch.dir / "manifest.json");
  fs::create_directories(shared->stretch.dir / "manifest.json" / "blocked");
  for (int n = 1; n <= 13; ++n) still(n, "jpeg-" + std::to_string(n));
  auto done = start();
  for (int i = 0; i < 500 && bundles().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // This counts the list in memory, which gains the bundle although the manifest cannot be saved.
  ASSERT_EQ(bundles().size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several more passes
  EXPECT_EQ(bundles().size(), 1u) << "stills already bundled are not bundled again";
  for (int n = 1; n <= 12; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.jpg", n);
    EXPECT_TRUE(fs::exists(w.stills_dir / name)) << name << " went before its bundle was on record";
  }
  run->store(false);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(Watcher, OversizedBundleIsDroppedWithoutUsingANumber) {
  // Rounding down and adding one puts twelve stills just over the cap, before the header is
  // counted.
  const std::string big(kBundleCapBytes / 12 + 1, 'j');
  for (int n = 1; n <= 12; ++n) still(n, big);
  run->store(false);
  start().get();
  EXPECT_TRUE(bundles().empty());
  // No counter file means that no number was drawn for the dropped bundle, so the sequence keeps
  // no gap.
  EXPECT_FALSE(fs::exists(frameseq_path(dir_, "app-1", "cam-1")));
}

}  // namespace
}  // namespace record::store
