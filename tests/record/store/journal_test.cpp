// The byte journal and the cutting of parts, including what a crash between the steps leaves.

#include "record/store/journal.hpp"

#include <atomic>
#include <csignal>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/crash_points.hpp"
#include "platform/sudden_end.hpp"
#include "record/store/held_fsync.hpp"
#include "record/store/store_fixture.hpp"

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
  fs::create_directories(part_path(s, 1));  // the part's file cannot be written
  const Manifest before = s.manifest;
  EXPECT_FALSE(wal_cut_part(s, false));
  EXPECT_EQ(s.manifest, before);
  fs::remove(part_path(s, 1));
  EXPECT_EQ(cut(s, false), 1u);
}

TEST_F(StoreTest, ACrashBeforeTheManifestKnowsThePartCutsItAgain) {
  Stretch s = make(4);
  ASSERT_TRUE(wal_append(s, bytes("abcdef")));
  put(part_path(s, 1), "stale and longer");  // written, but the run ended before the save
  EXPECT_EQ(cut(s, false), 1u);
  EXPECT_EQ(parts_stream(s), "abcd");
}

// The stream as the parts before the first hole give it back; every part from the hole on
// carries the missing marker and has no bytes of its own here.
std::string whole_stream(const Stretch& s) {
  const auto hole = first_hole(s.manifest);
  std::string out;
  for (const auto& p : s.manifest.parts) {
    if (hole && p.n >= *hole) {
      EXPECT_EQ(p.etag, kMissingPartEtag) << "part " << p.n << " after the hole at " << *hole;
      continue;
    }
    auto bytes = core::read_file(part_path(s, p.n));
    EXPECT_TRUE(bytes) << "part " << p.n;
    if (bytes) out += *bytes;
  }
  return out;
}

// A record of whole appends that does not read is named in the log with what is wrong with
// it, once, and the journal then counts whole to its end. Its ends go back, which those of
// appends never do. It is read at a later run (the one that appended counts its own appends).
TEST_F(StoreTest, AGarbledRecordOfAppendsIsNamedWithWhatIsWrong) {
  Stretch appended = make(4, "garbled-ends");
  ASSERT_TRUE(wal_append(appended, bytes("abcdef")));
  put(appended.dir / "wal.ends", std::string("\377\376\000garbage{\"not-", 16));
  Stretch s = reread(appended);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cut(s, true), 1u);
  EXPECT_EQ(wal_pending_bytes(s), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string named = (s.dir / "wal.ends").string() + " does not read as the journal's record of whole appends (";
  ASSERT_NE(log.find(named), std::string::npos) << log;
  EXPECT_EQ(log.find(named), log.rfind(named)) << "named once: " << log;
  EXPECT_NE(log.find("an append ends at 3275365347820791143, before the 7017296932062166783 an earlier one ends at"),
            std::string::npos)
      << log;
  EXPECT_EQ(parts_stream(s), "abcdef");
}

// What the next run finds where the journal starts. The first part ("abcdef") was cut and "ghij" waits;
// then the run ended at some step of a rewrite (its mark saved, the replacement renamed over
// the journal or not), or a power cut took journal bytes the disk never had (no mark: a
// manifest written before the mark existed reads so too).
TEST_F(StoreTest, WhereTheJournalStartsAfterARunEnded) {
  struct Case {
    const char* name;
    const char* journal;
    bool marked;
    bool replacement_left;
    const char* sealed;  // what the stream holds after the first part once all is cut
    bool lost;
  };
  const Case cases[] = {
      {"renamed, its offset's 0 not saved", "ghij", true, false, "ghij", false},
      {"marked, never renamed", "abcdefghij", true, true, "ghij", false},
      {"short of the offset, no mark", "abcd", false, false, "", true},
      {"emptied, no mark", "", false, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stretch s = make(6, std::string("start-") + c.name);
    ASSERT_TRUE(wal_append(s, bytes("abcdefghij")));
    ASSERT_EQ(cut(s, false), 1u);
    put(s.dir / "wal.bin", c.journal);
    (void)fs::remove(s.dir / "wal.ends");
    if (c.marked) s.manifest.journal_rewrite_from = s.manifest.consumed_offset;
    ASSERT_TRUE(write_manifest(s));
    if (c.replacement_left) put(s.dir / "wal.bin.new", "ghij");

    Stretch after = reread(s);
    ::testing::internal::CaptureStderr();
    while (cut(after, true)) {
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(whole_stream(after), std::string("abcdef") + c.sealed);
    EXPECT_EQ(first_hole(after.manifest).has_value(), c.lost);
    EXPECT_EQ(log.find("fewer than the 6 already sealed") != std::string::npos, c.lost) << log;
    EXPECT_FALSE(after.manifest.journal_rewrite_from);
    EXPECT_FALSE(fs::exists(s.dir / "wal.bin.new"));
    EXPECT_EQ(wal_pending_bytes(after), 0u);
    EXPECT_EQ(reread(after).manifest, after.manifest);
    if (c.lost) {
      // Bytes appended after the loss cannot be placed in the stream either.
      ASSERT_TRUE(wal_append(after, bytes("klmnop")));
      while (cut(after, true)) {
      }
      EXPECT_EQ(whole_stream(after), "abcdef");
    }
  }
}

// The byte at position i of the test stream.
char stream_byte(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 253) % 26); }

std::string stream_slice(std::uint64_t from, std::uint64_t size) {
  std::string out(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) out[i] = stream_byte(from + i);
  return out;
}

// The journal cut short from outside while the capture appends to it, by a byte up to all of
// it, above the offset already cut or below it (and once after a rewrite started it again), or
// removed:
// nothing more is appended to it, what it still holds is sealed, and the loss is recorded
// after it, so the stream the parts give back is the start of what was appended, with no
// byte of a later append spliced in. The loss is seen by the next append, or first by a cut,
// or, the client killed before either, at the next launch from the files alone; it is counted
// once, however often the client starts again.
enum class Seen { by_the_append, by_a_cut, at_the_next_launch };

TEST_F(StoreTest, AJournalCutShortWhileRecordingEndsWithAHole) {
  struct Case {
    const char* name;
    std::uint64_t appended;  // in live chunks of 10 bytes
    int parts_cut;           // of 16 bytes each
    std::uint64_t lost;      // cut off the journal's end
    bool removed = false;    // the journal's file removed as well
  };
  const Case cases[] = {
      {"a byte of the waiting bytes", 50, 2, 1},
      {"every waiting byte", 50, 2, 18},
      {"a byte below the offset", 50, 2, 19},
      {"more than a part, all waiting", 50, 1, 20},
      {"more than a part, below the offset", 50, 2, 40},
      {"the whole journal", 50, 2, 50},
      {"a byte after a rewrite", 70, 4, 1},
      {"the journal removed", 50, 2, 50, true},
  };
  for (const Case& c : cases) {
    for (const Seen seen : {Seen::by_the_append, Seen::by_a_cut, Seen::at_the_next_launch}) {
      const char* how[] = {"seen by the append", "seen by a cut", "seen at the next launch"};
      SCOPED_TRACE(std::string(c.name) + ", " + how[int(seen)]);
      Stretch recording = make(16, std::string("cut-short-") + c.name + "-" + std::to_string(int(seen)));
      for (std::uint64_t at = 0; at < c.appended; at += 10)
        ASSERT_TRUE(wal_append_live(recording, bytes(stream_slice(at, 10))));
      for (int i = 0; i < c.parts_cut; ++i) ASSERT_TRUE(cut(recording, false));
      ASSERT_EQ(recording.manifest.parts.size(), std::size_t(c.parts_cut));
      Stretch s = recording;
      const std::uint64_t cut_before = 16 * std::uint64_t(c.parts_cut);
      // Where the journal's bytes start in the stream (a rewrite drops its cut head).
      const std::uint64_t journal_from = c.appended - journal_length(s);
      fs::resize_file(s.dir / "wal.bin", journal_length(s) - c.lost);
      if (c.removed) fs::remove(s.dir / "wal.bin");
      if (seen == Seen::at_the_next_launch) s = reread(recording);
      EXPECT_NE(wal_pending_bytes(s), 0u) << "a close would take the loss for a sealed journal";
      const std::uint64_t held = c.appended - c.lost;

      ::testing::internal::CaptureStderr();
      std::optional<std::uint32_t> hole;
      if (seen == Seen::at_the_next_launch) {
        auto settled = wal_settle_tail(s);
        EXPECT_TRUE(settled && *settled == 0) << "a whole append cut off as one cut short";
        hole = cut(s, false);
      } else if (seen == Seen::by_a_cut) {
        hole = cut(s, false);
      } else {
        auto refused = wal_append_live(s, bytes(stream_slice(c.appended, 10)));
        EXPECT_FALSE(refused) << "appended after the cut";
        if (!refused) {
          EXPECT_EQ(refused.error().kind, StoreError::Kind::lost);
        }
        EXPECT_EQ(journal_length(s), held - journal_from) << "nothing was appended";
        auto settled = wal_settle_loss(s);
        ASSERT_TRUE(settled) << settled.error().text;
        hole = *settled;
      }
      const std::string log = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(hole);
      EXPECT_EQ(first_hole(s.manifest), hole);
      EXPECT_NE(log.find("so nothing more is sealed from it and the video ends there"), std::string::npos) << log;
      if (seen != Seen::at_the_next_launch) {
        EXPECT_NE(log.find("appended to it while it recorded; the bytes after them were lost"), std::string::npos)
            << log;
      }
      // What a pump still appends before it stops, and the close's last cut.
      (void)wal_append_live(s, bytes(stream_slice(c.appended, 10)));
      while (cut(s, true)) {
      }
      EXPECT_EQ(whole_stream(s), stream_slice(0, std::max(held, cut_before)));
      EXPECT_EQ(wal_pending_bytes(s), 0u);
      // A later launch (the close did not get to finalise) finds nothing more to cut or count.
      Stretch again = reread(s);
      EXPECT_EQ(again.manifest, s.manifest);
      ASSERT_TRUE(wal_settle_tail(again));
      EXPECT_FALSE(cut(again, true));
      EXPECT_EQ(again.manifest, s.manifest);
    }
  }
}

// The journal is not the file the capture appended to any more: another file took its name
// (a restore or a sync tool put back a copy, longer than the journal, as long or shorter),
// or the stretch's whole folder was removed. None of the other file's bytes join the stream,
// the bytes appended and not yet cut are lost, and the loss is recorded after the parts cut
// before, in a manifest a later launch reads back; seen by the next append or first by a cut.
TEST_F(StoreTest, AJournalThatIsNotTheOneAppendedToEndsWithAHole) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> other;  // the length of the file put in its place; none: the folder gone
    const char* logged;
    bool folder_a_file = false;  // a file stands where the stretch's folder was
  };
  const Case cases[] = {
      {"replaced by a longer file", 200, "is another file than the one appended to while it recorded"},
      {"replaced by one as long", 50, "is another file than the one appended to while it recorded"},
      {"replaced by a shorter one", 5, "is another file than the one appended to while it recorded"},
      {"its folder removed", std::nullopt, "went with the stretch's folder"},
      {"its folder replaced by a file", std::nullopt, "went with the stretch's folder", true},
  };
  for (const Case& c : cases) {
    for (const bool by_the_append : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (by_the_append ? ", seen by the append" : ", seen by a cut"));
      Stretch s = make(16, std::string("not-the-one-") + c.name + (by_the_append ? "-a" : "-c"));
      for (std::uint64_t at = 0; at < 50; at += 10) ASSERT_TRUE(wal_append_live(s, bytes(stream_slice(at, 10))));
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(cut(s, false));
      if (c.other) {
        const fs::path restored = s.dir / "wal.bin.restored";
        ASSERT_TRUE(core::write_file_atomic(restored, std::string(*c.other, 'x')));
        fs::rename(restored, s.dir / "wal.bin");
      } else {
        fs::remove_all(s.dir);
        if (c.folder_a_file) {
          ASSERT_TRUE(core::write_file_atomic(s.dir, "not the stretch's"));
        }
      }
      EXPECT_NE(wal_pending_bytes(s), 0u) << "a close would take the loss for a sealed journal";

      ::testing::internal::CaptureStderr();
      std::optional<std::uint32_t> hole;
      if (by_the_append) {
        auto refused = wal_append_live(s, bytes(stream_slice(50, 10)));
        ASSERT_FALSE(refused) << "appended to a journal that is not the one appended to";
        EXPECT_EQ(refused.error().kind, StoreError::Kind::lost) << refused.error().text;
        auto settled = wal_settle_loss(s);
        ASSERT_TRUE(settled) << settled.error().text;
        hole = *settled;
      } else {
        hole = cut(s, false);
      }
      const std::string log = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(hole);
      EXPECT_EQ(hole, 3u) << "the loss follows the parts cut before";
      EXPECT_EQ(first_hole(s.manifest), hole);
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      // What a pump still appends before it stops, and the close's last cut.
      (void)wal_append_live(s, bytes(stream_slice(60, 10)));
      while (cut(s, true)) {
      }
      EXPECT_EQ(wal_pending_bytes(s), 0u);
      if (c.other) {
        EXPECT_EQ(whole_stream(s), stream_slice(0, 32)) << "another file's bytes joined the stream";
      }
      if (c.folder_a_file) {
        const fs::path kept = s.dir / (s.dir.filename().string() + std::string(kDisplacedSuffix));
        EXPECT_EQ(core::read_file(kept).value_or(""), "not the stretch's") << "the file in the folder's place was lost";
      }
      // The manifest that records the loss is on the disk, the folder made again if it went.
      Stretch again = reread(s);
      EXPECT_EQ(again.manifest, s.manifest);
      ASSERT_TRUE(wal_settle_tail(again));
      EXPECT_FALSE(cut(again, true));
      EXPECT_EQ(again.manifest, s.manifest);
      // Once the stretch is removed, nothing of it stays beside the other stretches for good.
      remove_stretch(again);
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(s.dir.parent_path()))
        if (entry.path().filename().string().starts_with(s.dir.filename().string()))
          left.push_back(entry.path().filename().string());
      EXPECT_TRUE(left.empty()) << "left on the disk: " << left.front();
    }
  }
}

// The parts folder removed while the stretch records (or a file put in its place): the next
// cut makes it again, so the capture's cuts, the close's seal and a later launch's sweep go on
// writing parts. The parts not yet sent went with it: the first of them is the hole, and the
// video ends before it. Parts in storage lost nothing, so with every cut part sent the stream
// goes on whole.
TEST_F(StoreTest, APartsFolderRemovedIsMadeAgainWithItsUnsentPartsLost) {
  struct Case {
    const char* name;
    std::uint32_t sent;  // of the 3 parts cut before
    bool a_file = false;
    bool later_launch = false;  // the seal is a later launch's, which knows nothing of the appends
  };
  const Case cases[] = {
      {"every part sent", 3},
      {"two parts waiting", 1},
      {"every part sent, a file in its place", 3, true},
      {"every part sent, sealed at a later launch", 3, false, true},
      {"two parts waiting, sealed at a later launch", 1, false, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stretch s = make(16, "parts-gone-" + std::to_string(i++));
    for (std::uint64_t at = 0; at < 48; at += 8) ASSERT_TRUE(wal_append_live(s, bytes(stream_slice(at, 8))));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(cut(s, false));
    for (std::uint32_t n = 1; n <= c.sent; ++n) ASSERT_TRUE(set_part_etag(s, n, "\"e" + std::to_string(n) + "\""));
    ASSERT_TRUE(wal_append_live(s, bytes(stream_slice(48, 10))));
    fs::remove_all(s.dir / "parts");
    if (c.a_file) {
      ASSERT_TRUE(core::write_file_atomic(s.dir / "parts", "not a folder"));
    }
    Stretch t = c.later_launch ? reread(s) : s;

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cut(t, true), 4u) << "the seal cut no part";
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("parts folder"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(t.dir / "parts"));
    EXPECT_EQ(wal_pending_bytes(t), 0u);
    const std::optional<std::uint32_t> hole = c.sent < 3 ? std::optional(c.sent + 1) : std::nullopt;
    EXPECT_EQ(first_hole(t.manifest), hole) << log;
    if (hole) {
      EXPECT_NE(log.find("part " + std::to_string(*hole) + ", not yet sent, went with it"), std::string::npos) << log;
    } else {
      EXPECT_EQ(core::read_file(part_path(t, 4)).value_or(""), stream_slice(48, 10)) << "the stream did not go on";
    }
    EXPECT_EQ(reread(t).manifest, t.manifest) << "the loss is not on the disk";
  }
}

// The record of appends damaged while the capture appends (emptied, cut back to its first two
// ends, torn in its third): a cut takes where the whole appends end from the appender, not from the
// record, so no whole byte is cut off the journal, and the stream stays whole.
TEST_F(StoreTest, ARecordOfAppendsDamagedWhileRecordingCutsNothingOff) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"emptied", 0}, {"two ends left", 16}, {"torn", 20}};
  for (const auto& [name, left] : cases) {
    SCOPED_TRACE(name);
    Stretch s = make(16, std::string("ends-damaged-") + name);
    std::uint64_t written = 0;
    for (; written < 50; written += 10) ASSERT_TRUE(wal_append_live(s, bytes(stream_slice(written, 10))));
    fs::resize_file(s.dir / "wal.ends", left);
    EXPECT_TRUE(cut(s, false));
    for (; written < 80; written += 10) ASSERT_TRUE(wal_append_live(s, bytes(stream_slice(written, 10))));
    while (cut(s, true)) {
    }
    EXPECT_EQ(parts_stream(s), stream_slice(0, written));
  }
}

// A capture child is slower than the cutter: after each part's worth of quarter-part chunks
// the appender waits (at most 2 ms) for the cutter to take it, so the cutter often takes the
// whole journal and empties it while the next appends are due.
void let_the_cutter_catch_up(const Stretch& s, std::uint64_t chunk) {
  if (chunk % 4 != 3) return;
  for (int i = 0; i < 40 && journal_length(s) >= 4096; ++i) usleep(50);
}

// A capture pump that never stops. In order: appends chunks of varying size and cuts after
// each. Beside: a thread appends as the live pump does, without the cutter's lock, while the
// cutter cuts as fast as it can.
[[noreturn]] void pump_forever(Stretch s, bool beside) {
  if (!beside) {
    std::uint64_t written = 0;
    for (std::uint64_t chunk = 1;; ++chunk) {
      const std::string piece = stream_slice(written, 300 + (chunk * 131) % 1700);
      const std::vector<std::uint8_t> data(piece.begin(), piece.end());
      if (!wal_append(s, data)) _exit(3);
      written += piece.size();
      (void)wal_cut_part(s, false);
    }
  }
  std::thread appender([&s] {
    for (std::uint64_t chunk = 0;; ++chunk) {
      const std::string piece = stream_slice(chunk * 1024, 1024);
      if (!wal_append_live(s, std::vector<std::uint8_t>(piece.begin(), piece.end()))) _exit(3);
      let_the_cutter_catch_up(s, chunk);
    }
  });
  for (;;) (void)wal_cut_part(s, false);
}

// kill -9 at arbitrary moments of appending and cutting: the next start always finds a
// manifest that reads, parts that match their records, and (after the last cut) exactly a
// prefix of the stream, with no byte lost or repeated.
TEST_F(StoreTest, KilledMidAppendOrCutLeavesAStretchThatSettles) {
  for (const bool beside : {false, true}) {
    for (int round = 0; round < 12; ++round) {
      const std::string name = std::string(beside ? "beside-" : "in-order-") + std::to_string(round);
      Stretch s = make(4096, "kill-" + name);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) pump_forever(std::move(s), beside);
      usleep(static_cast<useconds_t>(20'000 + round * 7'919 % 60'000));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the pump stopped by itself with " << status;

      Stretch after = reread(s);
      ASSERT_FALSE(HasFailure()) << name;
      const std::string cut_before = parts_stream(after);
      EXPECT_EQ(cut_before, stream_slice(0, cut_before.size())) << name;
      while (cut(after, true)) {
      }
      const std::string all = parts_stream(after);
      EXPECT_GE(all.size(), cut_before.size());
      EXPECT_EQ(all, stream_slice(0, all.size())) << name;
      EXPECT_EQ(reread(after).manifest, after.manifest);
      EXPECT_EQ(wal_pending_bytes(after), 0u);
    }
  }
}

// A round cuts what was full when it began: the capture's appends meanwhile wait for the next
// one, or a disk slower than the stream would hold the stretch's lock for the whole recording.
TEST_F(StoreTest, ARoundOfCutsTakesOnlyThePartsFullWhenItBegan) {
  Stretch s = make(8);
  ASSERT_TRUE(wal_append(s, bytes("0123456789abcdefXYZ")));  // two full parts and three bytes
  int appends = 0;
  const auto cut_count = wal_cut_full_parts(s, [&] {
    // A whole part arrives during every cut (bounded, so a round that chased them ends).
    if (++appends <= 10) {
      ASSERT_TRUE(wal_append_live(s, bytes("PPPPPPPP")));
    }
  });
  EXPECT_EQ(cut_count, 2u);
  EXPECT_EQ(s.manifest.parts.size(), 2u);
  EXPECT_EQ(wal_pending_bytes(s), 3u + 2 * 8);
  EXPECT_EQ(wal_cut_full_parts(s), 2u) << "the next round takes the parts that filled meanwhile";
  EXPECT_EQ(wal_pending_bytes(s), 3u);
  EXPECT_EQ(reread(s).manifest, s.manifest);
}

// The live append and the cut side by side in one run: every byte appended comes back, in
// order, from the parts and what the journal still holds.
TEST_F(StoreTest, LiveAppendsBesideCutsLoseNothing) {
  Stretch s = make(4096, "beside");
  constexpr std::uint64_t kChunks = 3000;
  std::atomic<bool> appended{false};
  std::thread appender([&] {
    for (std::uint64_t i = 0; i < kChunks; ++i) {
      const std::string piece = stream_slice(i * 1024, 1024);
      auto done = wal_append_live(s, std::vector<std::uint8_t>(piece.begin(), piece.end()));
      EXPECT_TRUE(done) << (done ? "" : done.error().text);
      if (!done) break;
      let_the_cutter_catch_up(s, i);
    }
    appended = true;
  });
  while (!appended) (void)wal_cut_part(s, false);
  appender.join();
  while (cut(s, true)) {
  }
  EXPECT_EQ(parts_stream(s), stream_slice(0, kChunks * 1024));
  EXPECT_EQ(reread(s).manifest, s.manifest);
}

// A stretch whose folder goes and comes back under the same name in the same run (the same
// session and slot) takes where its whole appends end from its own record of ends, however
// the old one's were read before: bytes a crash left after the last whole append are neither
// counted nor sealed.
TEST_F(StoreTest, ANewJournalInTheSameFolderKeepsItsOwnEnds) {
  struct Case {
    const char* name;
    std::vector<std::size_t> before, after;  // append sizes of the old and the new journal
  };
  const Case cases[] = {
      {"fewer appends", {5, 5, 5}, {2, 3}},
      {"more, smaller appends", {5, 5, 5}, {1, 1, 1, 1, 1}},
      {"the same appends", {5, 5, 5}, {5, 5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = std::string("again-") + c.name;
    {
      Stretch old = make(1000, session);
      std::uint64_t total = 0;
      for (auto n : c.before) {
        ASSERT_TRUE(wal_append_live(old, bytes(std::string(n, 'o'))));
        total += n;
        EXPECT_EQ(wal_pending_bytes(old), total);
      }
      fs::remove_all(old.dir);
    }
    // Nothing asks the new journal's ends until all of it is written, so its record of ends
    // may be longer than the old one was when it was last read.
    Stretch s = make(1000, session);
    std::uint64_t total = 0;
    for (auto n : c.after) {
      ASSERT_TRUE(wal_append_live(s, bytes(std::string(n, 'n'))));
      total += n;
    }
    {
      std::FILE* f = std::fopen((s.dir / "wal.bin").c_str(), "ab");
      ASSERT_TRUE(f);
      std::fputs("torn", f);
      std::fclose(f);
    }
    EXPECT_EQ(wal_pending_bytes(s), total) << "the torn tail is not waiting to be cut";
    while (cut(s, true)) {
    }
    EXPECT_EQ(parts_stream(s), std::string(total, 'n'));
  }
}

// Files may grow to `limit` bytes while it lives: a write that crosses it stores what fits and
// then fails, as a full disk cuts an append short. The signal the limit raises is ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

std::uint64_t ends_length(const Stretch& s) {
  std::error_code ec;
  auto n = fs::file_size(s.dir / "wal.ends", ec);
  return ec ? 0 : n;
}

// An append the disk cuts short leaves nothing of itself: the journal is cut back at once, and
// what is sealed afterwards is exactly the whole appends, byte for byte. The failure may come
// in the journal's own write or in the record of where the append ends.
TEST_F(StoreTest, AnAppendCutShortIsCutBackAndNeverSealed) {
  struct Case {
    const char* name;
    bool live;
    std::uint64_t whole_appends;  // one-byte appends before the failing one
    std::uint64_t failing;        // the failing append's size
    std::uint64_t limit;          // the file size limit during the failing append
  };
  const Case cases[] = {
      // The journal holds 6 bytes; 3 of the 10 fit.
      {"journal cut short", false, 6, 10, 9},
      {"journal cut short, live", true, 6, 10, 9},
      // 6 bytes in the journal, 48 in the record of ends: the journal's byte fits, its end
      // record does not.
      {"end record cut short", false, 6, 1, 52},
      {"end record cut short, live", true, 6, 1, 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stretch s = make(4, std::string("short-") + (c.live ? "live-" : "") + std::to_string(c.limit));
    std::string whole;
    for (std::uint64_t i = 0; i < c.whole_appends; ++i) {
      const std::string one = stream_slice(i, 1);
      ASSERT_TRUE(c.live ? wal_append_live(s, bytes(one)) : wal_append(s, bytes(one)));
      whole += one;
    }
    // The cuts of whole parts along the way.
    while (true) {
      auto n = wal_cut_part(s, false);
      ASSERT_TRUE(n);
      if (!*n) break;
    }
    const std::string failing(c.failing, 'X');
    {
      FileSizeLimit limit(c.limit);
      auto r = c.live ? wal_append_live(s, bytes(failing)) : wal_append(s, bytes(failing));
      ASSERT_FALSE(r) << "the append cut short must fail";
      EXPECT_EQ(r.error().code, std::errc::file_too_large) << "the system's failure is handed on";
    }
    EXPECT_EQ(journal_length(s), s.manifest.consumed_offset + wal_pending_bytes(s)) << "cut back at once";
    EXPECT_EQ(ends_length(s) % 8, 0u);
    // A later whole append after the failed one (no caller does this today, but its end
    // must not hide the torn record behind it).
    const std::string more = "tail";
    ASSERT_TRUE(wal_append(s, bytes(more)));
    whole += more;
    while (cut(s, true)) {
    }
    EXPECT_EQ(parts_stream(s), whole);
    EXPECT_EQ(wal_pending_bytes(s), 0u);
  }
}

// What a crash in the middle of an append left after the last whole one: never cut into a
// part, never counted as waiting, and cut off the journal before anything more is sealed.
// A journal from before the record of ends existed counts whole to its end.
TEST_F(StoreTest, ACrashInTheMiddleOfAnAppendLeavesNothingToSeal) {
  struct Case {
    const char* name;
    bool ends_recorded;
    std::string sealed;
  };
  const Case cases[] = {
      {"ends recorded", true, "abcdefghij"},
      {"older journal without them", false, "abcdefghij" + std::string("torn")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stretch s = make(4, std::string("crash-") + (c.ends_recorded ? "a" : "b"));
    ASSERT_TRUE(wal_append(s, bytes("abcdef")));
    EXPECT_EQ(cut(s, false), 1u);
    ASSERT_TRUE(wal_append(s, bytes("ghij")));
    {
      std::FILE* f = std::fopen((s.dir / "wal.bin").c_str(), "ab");
      ASSERT_TRUE(f);
      std::fputs("torn", f);
      std::fclose(f);
    }
    if (!c.ends_recorded) fs::remove(s.dir / "wal.ends");
    Stretch after = reread(s);
    EXPECT_EQ(wal_pending_bytes(after), c.sealed.size() - 4);
    while (cut(after, true)) {
    }
    EXPECT_EQ(parts_stream(after), c.sealed);
    EXPECT_EQ(wal_pending_bytes(after), 0u);
    EXPECT_EQ(journal_length(after), 0u) << "all of it cut, so the journal starts again";
  }
}

TEST_F(StoreTest, SettlingTheTailCutsOffOnlyWhatFollowsTheLastWholeAppend) {
  Stretch s = make(100);
  ASSERT_TRUE(wal_append(s, bytes("whole")));
  {
    auto settled = wal_settle_tail(s);
    ASSERT_TRUE(settled);
    EXPECT_EQ(*settled, 0u);
  }
  {
    std::FILE* f = std::fopen((s.dir / "wal.bin").c_str(), "ab");
    ASSERT_TRUE(f);
    std::fputs("-torn", f);
    std::fclose(f);
  }
  auto settled = wal_settle_tail(s);
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, 5u);
  EXPECT_EQ(read(s.dir / "wal.bin"), "whole");
  Stretch none = make(100, "no-journal");
  auto nothing = wal_settle_tail(none);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
}

// A long recording: the journal stays near the bytes not yet cut, however long the stream.
TEST_F(StoreTest, TheJournalStaysBoundedOverALongRecording) {
  constexpr std::uint64_t kTarget = 64;
  Stretch s = make(kTarget, "long");
  std::uint64_t written = 0;
  std::uint64_t largest = 0, largest_ends = 0;
  for (std::uint64_t chunk = 1; chunk <= 150; ++chunk) {
    const std::string piece = stream_slice(written, 1 + (chunk * 37) % 50);
    ASSERT_TRUE(wal_append_live(s, bytes(piece)));
    written += piece.size();
    (void)wal_cut_full_parts(s);
    largest = std::max(largest, journal_length(s));
    largest_ends = std::max(largest_ends, ends_length(s));
  }
  // The head is rewritten once kCompactAfterParts parts of it are cut; one part and one
  // chunk more may wait at that moment.
  EXPECT_LE(largest, (kCompactAfterParts + 1) * kTarget + 50);
  EXPECT_LE(largest_ends, 8 * ((kCompactAfterParts + 1) * kTarget + 50));
  EXPECT_GT(written, 5 * largest) << "the stream is far longer than the journal ever was";
  EXPECT_EQ(reread(s).manifest, s.manifest);
  while (cut(s, true)) {
  }
  EXPECT_EQ(parts_stream(s), stream_slice(0, written));
}

// Parts and rewrites larger than the piece a cut copies at a time (64 KiB), of sizes either
// side of a piece's edge and none of them a whole number of pieces, fed in chunks that straddle
// every edge: the parts and the journal's remainder give the stream back byte for byte.
TEST_F(StoreTest, PartsLargerThanACopyPieceKeepEveryByte) {
  for (const std::uint64_t target : {std::uint64_t{65'535}, std::uint64_t{65'537}, std::uint64_t{150'001}}) {
    SCOPED_TRACE(target);
    Stretch s = make(target, "big-" + std::to_string(target));
    std::uint64_t written = 0;
    for (std::uint64_t chunk = 1; chunk <= 24; ++chunk) {
      const std::string piece = stream_slice(written, 20'000 + (chunk * 7'919) % 40'000);
      ASSERT_TRUE(wal_append_live(s, bytes(piece)));
      written += piece.size();
      (void)wal_cut_full_parts(s);
    }
    EXPECT_LT(journal_length(s), written / 2) << "the cut head was rewritten away";
    EXPECT_EQ(reread(s).manifest, s.manifest);
    while (cut(s, true)) {
    }
    EXPECT_EQ(parts_stream(s), stream_slice(0, written));
  }
}

// kill -9 at each step of the journal's rewrite: the next start finds every byte that was
// appended, in order, once, whether the rewrite happened or not.
TEST_F(StoreTest, KilledAtEachStepOfTheRewriteLosesNothing) {
  for (const char* point : {"journal-rewritten", "journal-marked", "journal-replaced", "journal-ends-restarted"}) {
    for (const char* nth : {"1", "3"}) {
      const std::string at = std::string(point) + ":" + nth;
      SCOPED_TRACE(at);
      Stretch s = make(16, std::string("rewrite-") + point + nth);
      const fs::path count = s.dir / "appended";
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        core::crash_points::arm(at, [] { platform::end_now(); });
        std::uint64_t written = 0;
        for (std::uint64_t chunk = 1; chunk < 100000; ++chunk) {
          const std::string piece = stream_slice(written, 1 + chunk % 11);
          if (!wal_append_live(s, std::vector<std::uint8_t>(piece.begin(), piece.end()))) _exit(3);
          written += piece.size();
          if (!core::write_file_atomic(count, std::to_string(written))) _exit(4);
          (void)wal_cut_full_parts(s);
        }
        _exit(5);
      }
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the point was never reached: " << status;
      const std::uint64_t written = std::stoull(read(count));

      // Settled as the launch sweep settles it: nothing is damaged, so nothing names the
      // record of appends or a loss.
      Stretch after = reread(s);
      ASSERT_FALSE(HasFailure());
      ::testing::internal::CaptureStderr();
      auto settled = wal_settle_tail(after);
      (void)wal_pending_bytes(after);
      while (cut(after, true)) {
      }
      const std::string log = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(settled) << settled.error().text;
      EXPECT_EQ(*settled, 0u);
      EXPECT_EQ(log.find("wal.ends"), std::string::npos) << log;
      EXPECT_EQ(log.find("lost"), std::string::npos) << log;
      EXPECT_EQ(parts_stream(after), stream_slice(0, written));
      EXPECT_EQ(reread(after).manifest, after.manifest);
    }
  }
}

// The cut that rewrites the journal flushes the rewritten bytes, the mark, the rename and
// the offset's return to 0; the capture's append goes on meanwhile at every one of them (it
// takes the journal's lock only), and no byte appended beside the rewrite is lost.
TEST_F(StoreTest, AnAppendDuringARewriteWaitsForNoneOfItsFlushes) {
  Stretch s = make(8, "held");
  ASSERT_TRUE(wal_append_live(s, bytes(stream_slice(0, 4 * 8 + 3))));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cut(s, false));
  std::uint64_t written = 4 * 8 + 3;

  std::optional<storetest::HeldFsync> held(std::in_place);
  std::atomic<bool> done{false};
  StoreResult<std::optional<std::uint32_t>> rewrote = std::nullopt;
  std::thread cutter([&] {
    rewrote = wal_cut_part(s, false);  // the fourth part: a head of four parts goes
    done = true;
  });
  std::size_t flushes = 0;
  bool appends_waited = false;
  while (held->wait_for_held(done)) {
    ++flushes;
    const std::string piece = stream_slice(written, 5);
    auto append = std::async(std::launch::async, [&s, piece] { return wal_append_live(s, bytes(piece)).has_value(); });
    if (append.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      appends_waited = true;
      held.reset();  // lets the flushes go, so that the waiting append ends
      ASSERT_TRUE(append.get());
      break;
    }
    ASSERT_TRUE(append.get());
    written += piece.size();
    held->release_one();
  }
  held.reset();
  cutter.join();
  EXPECT_FALSE(appends_waited) << "an append waited for flush " << flushes << " of the cut";
  ASSERT_TRUE(rewrote && *rewrote) << (rewrote ? "" : rewrote.error().text);
  EXPECT_GE(flushes, 5u) << "the part, the rewritten bytes, the folder twice and the manifest twice";
  EXPECT_EQ(s.manifest.consumed_offset, 0u) << "the head was rewritten away";
  EXPECT_EQ(reread(s).manifest, s.manifest);
  while (cut(s, true)) {
  }
  EXPECT_EQ(parts_stream(s), stream_slice(0, written));
}

}  // namespace
}  // namespace record::store
