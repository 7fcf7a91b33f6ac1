/*
 * Checks the platform file layer against real files. The fixture gives a test its own temporary
 * folder and deletes it afterwards; put writes a file through files::File and content_of reads it
 * back, so the cases built on them run open, write, close and read together. std::filesystem
 * serves as a second opinion on what is on disk. Failures are told apart by passing the returned
 * error to is_missing and is_taken, and two cases branch where the systems behave differently.
 */
#include "base/files.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

// The same cases run against the Linux backend here and the Windows one under Wine.
int process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return ::getpid();
#endif
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders. Process ids come round again, so a leftover folder is cleared first.
    dir = fs::temp_directory_path() / ("cv-files-" + std::to_string(process_id()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Uses EXPECT because ASSERT needs a function returning void. A file that fails to open or read
  // marks the test failed and comes back as an empty string, so the caller's comparison may fail
  // as well.
  std::string content_of(const fs::path& p) {
    auto f = files::File::open(p, files::Mode::read);
    EXPECT_TRUE(f.has_value());
    if (!f) return {};
    auto text = f->read_rest();
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }

  // A failed ASSERT here returns from put alone: the test that called it goes on and is reported
  // as failed. Close is checked too, since a write error may first show there.
  void put(const fs::path& p, std::string_view bytes) {
    auto f = files::File::open(p, files::Mode::replace);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    ASSERT_TRUE(f->write_all(bytes).has_value());
    ASSERT_TRUE(f->close().has_value());
  }

  fs::path dir;
};

TEST_F(Files, EachOpenModeTreatsAnExistingFileItsOwnWay) {
  struct Case {
    const char* name;
    files::Mode mode;
    bool exists_before;
    bool opens;
    std::string after;  // the content once "new" is written
  };
  const Case cases[] = {
      {"replace empties", files::Mode::replace, true, true, "new"},
      {"replace creates", files::Mode::replace, false, true, "new"},
      {"append keeps", files::Mode::append, true, true, "oldnew"},
      {"append creates", files::Mode::append, false, true, "new"},
      {"create_new creates", files::Mode::create_new, false, true, "new"},
      {"create_new refuses a taken name", files::Mode::create_new, true, false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "f";
    fs::remove(p);
    if (c.exists_before) put(p, "old");
    auto f = files::File::open(p, c.mode);
    ASSERT_EQ(f.has_value(), c.opens);
    if (f) {
      ASSERT_TRUE(f->write_all("new").has_value());
      ASSERT_TRUE(f->flush().has_value());
      ASSERT_TRUE(f->close().has_value());
      EXPECT_FALSE(f->is_open());
    } else {
      EXPECT_TRUE(files::is_taken(f.error())) << f.error().message();
    }
    EXPECT_EQ(content_of(p), c.after);
  }
}

TEST_F(Files, WholeWritesAndReadsKeepEveryByte) {
  // The tail is 7 bytes given with their length, as a plain literal would end at the zero byte.
  // That makes 300,007 bytes in all, with a zero and a 0xff that text handling could drop or
  // change.
  const std::string big = std::string(300'000, 'x') + std::string("\0\xff tail", 7);
  for (const std::string& bytes : {std::string(), std::string("a"), big}) {
    put(dir / "f", bytes);
    EXPECT_EQ(content_of(dir / "f"), bytes);
    EXPECT_EQ(files::file_size(dir / "f").value(), bytes.size());
  }
}

TEST_F(Files, ReadAtLeavesThePositionAndStopsAtTheEnd) {
  put(dir / "f", "0123456789");
  auto f = files::File::open(dir / "f", files::Mode::read);
  ASSERT_TRUE(f.has_value());
  char buffer[4];
  // With ten bytes and a buffer of 4, offset 6 fills it, offset 8 gives the 2 bytes left and
  // offset 10 gives none. The end is a count of 0, not an error, even for the largest 64-bit
  // offset.
  EXPECT_EQ(f->read_at(6, buffer).value(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(f->read_at(8, buffer).value(), 2u);
  EXPECT_EQ(f->read_at(10, buffer).value(), 0u);
  EXPECT_EQ(f->read_at(~std::uint64_t{0}, buffer).value(), 0u);
  // Reads "0123" from the start, which shows that the four read_at calls moved nothing.
  EXPECT_EQ(f->read_some(buffer).value(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(f->size().value(), 10u);
}

TEST_F(Files, MissingFilesAreToldApart) {
  const fs::path absent = dir / "absent";
  auto opened = files::File::open(absent, files::Mode::read);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(files::is_missing(opened.error()));
  EXPECT_FALSE(files::is_taken(opened.error()));
  // Removing a file that is not there counts as done, unlike the size, list and rename calls
  // below, which report it missing.
  EXPECT_TRUE(files::remove(absent).has_value());
  EXPECT_TRUE(files::is_missing(files::file_size(absent).error()));
  EXPECT_TRUE(files::is_missing(files::list(absent).error()));
  EXPECT_FALSE(files::modified_unix_ms(absent).has_value());
  EXPECT_TRUE(files::is_missing(files::rename(absent, dir / "b").error()));
}

TEST_F(Files, RenameReplacesAndRemoveDeletes) {
  put(dir / "a", "new");
  put(dir / "b", "old");
  ASSERT_TRUE(files::rename(dir / "a", dir / "b").has_value());
  EXPECT_EQ(content_of(dir / "b"), "new");
  EXPECT_FALSE(fs::exists(dir / "a"));
  ASSERT_TRUE(files::remove(dir / "b").has_value());
  EXPECT_FALSE(fs::exists(dir / "b"));
  // A folder is no file to remove.
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(files::remove(dir / "folder").has_value());
}

TEST_F(Files, AFileHeldOpenIsRemovedAndReplacedWhereTheSystemAllows) {
  // Deleting a file another handle reads is allowed on both systems (the handles share
  // deletion). Replacing it by a rename is allowed on Linux only: Windows refuses to rename
  // over a file that is open anywhere, so whoever replaces a file closes it first.
  put(dir / "target", "old");
  put(dir / "fresh", "new");
  {
    auto reader = files::File::open(dir / "target", files::Mode::read);
    ASSERT_TRUE(reader.has_value());
    auto replaced = files::rename(dir / "fresh", dir / "target");
#ifdef _WIN32
    ASSERT_FALSE(replaced.has_value());
    EXPECT_FALSE(files::is_missing(replaced.error()));
    EXPECT_EQ(content_of(dir / "target"), "old");
    EXPECT_TRUE(reader->close().has_value());
    ASSERT_TRUE(files::rename(dir / "fresh", dir / "target").has_value());
#else
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
#endif
    EXPECT_EQ(content_of(dir / "target"), "new");
  }
  auto held = files::File::open(dir / "target", files::Mode::read);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(files::remove(dir / "target").has_value());
  EXPECT_TRUE(held->close().has_value());
  // Looked up after the close because Windows may keep the name of a deleted file until its last
  // handle is closed.
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST_F(Files, ListsEveryEntry) {
  put(dir / "one", "1");
  put(dir / "two", "2");
  fs::create_directory(dir / "sub");
  auto entries = files::list(dir).value();
  // The order of a folder's entries is not fixed, so they are sorted before the comparison.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{dir / "one", dir / "sub", dir / "two"}));
}

TEST_F(Files, ModifiedTimeIsWholeMillisecondsSince1970) {
  put(dir / "f", "x");
  // This is 5 March 2024, 00:02:03.456 UTC. The 789 microseconds added below must be dropped by
  // the reading, not rounded up to .457.
  const auto when = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::milliseconds(123'456);
  const auto precise = std::chrono::time_point_cast<std::chrono::nanoseconds>(when) + std::chrono::microseconds(789);
#ifdef _WIN32
  // The C runtime under std::filesystem sets whole seconds only; the system call takes 100 ns.
  const auto ticks = static_cast<std::uint64_t>((precise.time_since_epoch().count() / 100) + 116'444'736'000'000'000LL);
  HANDLE h = CreateFileW((dir / "f").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written{static_cast<DWORD>(ticks & 0xFFFF'FFFFu), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
#else
  fs::last_write_time(dir / "f", fs::file_time_type::clock::from_sys(precise));
#endif
  EXPECT_EQ(files::modified_unix_ms(dir / "f"), when.time_since_epoch().count());
}

#ifndef _WIN32
TEST_F(Files, OwnerOnlyFilesAreClosedToOthers) {
  // A mask of 022 alone would leave the file readable by others (0666 becomes 0644), so 0600 has
  // to come from kOwnerOnly. The mask belongs to the whole process and is put back before an
  // assertion can leave the test.
  const mode_t mask = ::umask(022);
  auto f = files::File::open(dir / "secret", files::Mode::replace, files::kOwnerOnly);
  ::umask(mask);
  ASSERT_TRUE(f.has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_F(Files, FreeSpaceIsFoundForAFolderNotMadeYet) {
  auto here = files::free_bytes(dir);
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0u);
  // Neither "not" nor "yet" exists, but the space is still found; nearest_existing goes up past
  // both to dir.
  EXPECT_TRUE(files::free_bytes(dir / "not" / "yet").has_value());
  EXPECT_EQ(files::nearest_existing(dir / "not" / "yet"), dir);
}

}  // namespace
