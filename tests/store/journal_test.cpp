// The byte journal and the cutting of parts, including what a crash between the steps leaves.

#include "record/store/journal.hpp"

#include <csignal>
#include <numeric>

#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "store/store_fixture.hpp"

namespace record::store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

std::optional<std::uint32_t> cut(Stretch& s, bool flush) {
  auto n = wal_cut_part(s, flush);
  EXPECT_TRUE(n) << (n ? "" : n.error().text);
  return n ? *n : std::nullopt;
}

std::uint64_t journal_length(const Stretch& s) {
  std::error_code ec;
  auto n = fs::file_size(s.dir / "wal.bin", ec);
  return ec ? 0 : n;
}

// The stretch's stream as the parts the manifest records give it back, in number order.
std::string parts_stream(const Stretch& s) {
  std::string out;
  for (const auto& p : s.manifest.parts) {
    auto bytes = core::read_file(part_path(s, p.n));
    EXPECT_TRUE(bytes) << "part " << p.n;
    if (!bytes) continue;
    EXPECT_EQ(bytes->size(), p.bytes) << "part " << p.n;
    out += *bytes;
  }
  return out;
}

TEST_F(StoreTest, PartsOfTheTargetSizeThenTheRestOnFlush) {
  Stretch s = make(8);
  ASSERT_TRUE(wal_append(s, bytes("abcde")));
  EXPECT_EQ(cut(s, false), std::nullopt);
  EXPECT_EQ(wal_pending_bytes(s), 5u);
  ASSERT_TRUE(wal_append(s, bytes("fghij")));
  EXPECT_EQ(cut(s, false), 1u);
  EXPECT_EQ(s.manifest.consumed_offset, 8u);
  EXPECT_EQ(journal_length(s), 10u) << "not reset while bytes are pending";
  EXPECT_EQ(wal_pending_bytes(s), 2u);
  EXPECT_EQ(reread(s).manifest, s.manifest);

  EXPECT_EQ(cut(s, true), 2u);
  EXPECT_EQ(s.manifest.parts.back(), (PartRecord{.n = 2, .bytes = 2}));
  EXPECT_EQ(journal_length(s), 0u);
  EXPECT_EQ(s.manifest.consumed_offset, 0u);
  EXPECT_EQ(s.manifest.next_part_number, 3u);
  EXPECT_EQ(cut(s, true), std::nullopt) << "nothing left";
  EXPECT_EQ(parts_stream(s), "abcdefghij");
  EXPECT_EQ(reread(s).manifest, s.manifest);
}

TEST_F(StoreTest, ExactlyOnePartPendingIsCutAndTheJournalReset) {
  Stretch s = make(8);
  ASSERT_TRUE(wal_append(s, bytes("12345678")));
  EXPECT_EQ(cut(s, false), 1u);
  EXPECT_EQ(journal_length(s), 0u);
  EXPECT_EQ(s.manifest.consumed_offset, 0u);
  ASSERT_TRUE(wal_append(s, bytes("9abcdefgh")));
  EXPECT_EQ(cut(s, false), 2u) << "numbering goes on across resets";
  EXPECT_EQ(parts_stream(s), "123456789abcdefg");
}

TEST_F(StoreTest, NoJournalNoPart) {
  Stretch s = make(8);
  EXPECT_EQ(cut(s, true), std::nullopt);
  EXPECT_EQ(wal_pending_bytes(s), 0u);
}

TEST_F(StoreTest, FailedPartWriteChangesNothing) {
  Stretch s = make(4);
  ASSERT_TRUE(wal_append(s, bytes("abcdef")));
  fs::remove_all(s.dir / "parts");
  const Manifest before = s.manifest;
  EXPECT_FALSE(wal_cut_part(s, false));
  EXPECT_EQ(s.manifest, before);
  fs::create_directories(s.dir / "parts");
  EXPECT_EQ(cut(s, false), 1u);
}

TEST_F(StoreTest, ACrashBeforeTheManifestKnowsThePartCutsItAgain) {
  Stretch s = make(4);
  ASSERT_TRUE(wal_append(s, bytes("abcdef")));
  put(part_path(s, 1), "stale and longer");  // written, but the run ended before the save
  EXPECT_EQ(cut(s, false), 1u);
  EXPECT_EQ(parts_stream(s), "abcd");
}

// The run that emptied the journal ended before it could save consumedOffset's return to 0.
TEST_F(StoreTest, AJournalEmptiedBeforeItsOffsetWasSavedLosesNoNewBytes) {
  Stretch s = make(4);
  s.manifest.consumed_offset = 6;
  ASSERT_TRUE(write_manifest(s));
  put(s.dir / "wal.bin", "");
  Stretch again = reread(s);
  EXPECT_EQ(wal_pending_bytes(again), 0u);
  ASSERT_TRUE(wal_append(again, bytes("abcdefgh")));
  EXPECT_EQ(reread(again).manifest.consumed_offset, 0u) << "saved before the journal outgrows the old offset";
  EXPECT_EQ(cut(again, false), 1u);
  EXPECT_EQ(cut(again, true), 2u);
  EXPECT_EQ(parts_stream(again), "abcdefgh");
}

// The byte at position i of the test stream.
char stream_byte(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 253) % 26); }

std::string stream_slice(std::uint64_t from, std::uint64_t size) {
  std::string out(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) out[i] = stream_byte(from + i);
  return out;
}

// A capture pump that never stops: appends chunks of varying size and cuts after each.
[[noreturn]] void pump_forever(Stretch s) {
  std::uint64_t written = 0;
  for (std::uint64_t chunk = 1;; ++chunk) {
    const std::string piece = stream_slice(written, 300 + (chunk * 131) % 1700);
    const std::vector<std::uint8_t> data(piece.begin(), piece.end());
    if (!wal_append(s, data)) _exit(3);
    written += piece.size();
    (void)wal_cut_part(s, false);
  }
}

// kill -9 at arbitrary moments of appending and cutting: the next start always finds a
// manifest that reads, parts that match their records, and (after the last cut) exactly a
// prefix of the stream, with no byte lost or repeated.
TEST_F(StoreTest, KilledMidAppendOrCutLeavesAStretchThatSettles) {
  for (int round = 0; round < 12; ++round) {
    Stretch s = make(4096, "kill-" + std::to_string(round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) pump_forever(std::move(s));
    usleep(static_cast<useconds_t>(20'000 + round * 7'919 % 60'000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the pump stopped by itself with " << status;

    Stretch after = reread(s);
    ASSERT_FALSE(HasFailure()) << "round " << round;
    const std::string cut_before = parts_stream(after);
    EXPECT_EQ(cut_before, stream_slice(0, cut_before.size())) << "round " << round;
    while (cut(after, true)) {
    }
    const std::string all = parts_stream(after);
    EXPECT_GE(all.size(), cut_before.size());
    EXPECT_EQ(all, stream_slice(0, all.size())) << "round " << round;
    EXPECT_EQ(reread(after).manifest, after.manifest);
    EXPECT_EQ(wal_pending_bytes(after), 0u);
  }
}

}  // namespace
}  // namespace record::store
