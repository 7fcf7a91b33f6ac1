/*
 * Checks that an atomic write gives either the whole new file or the old state, with no temporary
 * left beside it. The tests write through write_file_atomic or write_new_file_placed_first, read
 * back with read_file and list the folder with names, which is how a stray temporary would show.
 * The fixture gives every test a fresh folder, so such a list can be compared whole.
 */
#include "core/atomic_file.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("cv-atomic-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Folders are listed in no fixed order, so a result with more than one name has to be sorted
  // before it is compared.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path dir;
};

TEST_F(AtomicFile, WritesAndReplacesLeavingNothingBehind) {
  const auto target = dir / "settings.json";
  // The sizes go down and up again: 8 bytes, none, then 200,005 with a zero byte among them.
  // Leftovers of a longer earlier text or a cut at the zero would show.
  const std::string contents[] = {"{\"a\": 1}", "", std::string(200000, 'x') + std::string("\0tail", 5)};
  for (const auto& content : contents) {
    ASSERT_TRUE(core::write_file_atomic(target, content).has_value());
    auto back = core::read_file(target);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, content);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(AtomicFile, ConcurrentWritersOfOneTargetEachLandWhole) {
  const auto target = dir / "ledger.json";
  // The two texts differ in letter and length, so a mixed or cut file equals neither.
  const std::string a(50000, 'a'), b(70000, 'b');
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(core::write_file_atomic(target, text).has_value());
  };
  // std::thread copies its arguments; cref spares a copy of each text, and both texts outlive the
  // joins.
  std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
  t1.join();
  t2.join();
  auto back = core::read_file(target);
  ASSERT_TRUE(back.has_value());
  // Which writer ends last is open, so either text is right as long as it is whole.
  EXPECT_TRUE(*back == a || *back == b);
  EXPECT_EQ(names(), std::vector<std::string>{"ledger.json"});
}

TEST_F(AtomicFile, FailuresAreClearTextsAndLeaveTheFolderAsItWas) {
  ASSERT_TRUE(core::write_file_atomic(dir / "keep.json", "old").has_value());
  fs::create_directory(dir / "a-folder");

  struct Case {
    const char* name;
    fs::path target;
    std::string starts_with;
  };
  const Case cases[] = {
      {"missing folder", dir / "missing" / "x.json",
       "could not create a temporary file in " + (dir / "missing").string() + ": no such file or directory"},
      {"target is a folder", dir / "a-folder", "could not replace " + (dir / "a-folder").string() + ": "},
      {"no file name", dir / "", "does not name a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = core::write_file_atomic(c.target, "new");
    ASSERT_FALSE(r.has_value());
    // Looks for the text anywhere in the message, not just at its start.
    EXPECT_NE(r.error().find(c.starts_with), std::string::npos) << r.error();
  }
  auto names_now = names();
  std::sort(names_now.begin(), names_now.end());
  EXPECT_EQ(names_now, (std::vector<std::string>{"a-folder", "keep.json"}));
  EXPECT_EQ(core::read_file(dir / "keep.json").value(), "old");
  EXPECT_TRUE(fs::is_empty(dir / "a-folder"));
}

// A record placed first is whole under its name before the disk is asked to flush it: a
// process killed at that moment leaves the next run the file, not a temporary beside it.
TEST_F(AtomicFile, PlacedFirstIsWholeUnderItsNameBeforeTheFlush) {
  const auto target = dir / "manifest.json";
  const std::string content = std::string(100000, 'm') + "end";
  // Stays empty if placed never runs or cannot read the target, and then the comparison with
  // content fails.
  std::optional<std::string> seen;
  std::vector<std::string> names_seen;
  auto placed = [&] {
    auto now = core::read_file(target);
    if (now) seen = *now;
    names_seen = names();
  };
  ASSERT_TRUE(core::write_new_file_placed_first(target, content, placed).has_value());
  EXPECT_EQ(seen, content);
  // One name at that moment means the temporary was already gone when placed was called.
  EXPECT_EQ(names_seen, std::vector<std::string>{"manifest.json"});
  EXPECT_EQ(core::read_file(target).value(), content);
  EXPECT_EQ(names(), std::vector<std::string>{"manifest.json"});
}

TEST_F(AtomicFile, PlacedFirstFailuresLeaveNoTemporaryAndNeverPlace) {
  fs::create_directory(dir / "a-folder");
  struct Case {
    const char* name;
    fs::path target;
    std::string contains;
  };
  const Case cases[] = {
      {"missing folder", dir / "missing" / "x.json",
       "could not create a temporary file in " + (dir / "missing").string() + ": no such file or directory"},
      {"target is a folder", dir / "a-folder", "could not place " + (dir / "a-folder").string() + "."},
      {"no file name", dir / "", "does not name a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool placed = false;
    auto r = core::write_new_file_placed_first(c.target, "new", [&] { placed = true; });
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
    // A failure must come before the callback, as placed tells the caller that the file is under
    // its name.
    EXPECT_FALSE(placed);
    // Checked after every case, so a temporary is traced to the case that left it.
    EXPECT_EQ(names(), std::vector<std::string>{"a-folder"});
    EXPECT_TRUE(fs::is_empty(dir / "a-folder"));
  }
}

TEST_F(AtomicFile, ReadingAMissingFileFails) {
  auto r = core::read_file(dir / "absent.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not open " + (dir / "absent.json").string() + ": no such file or directory");
}

}  // namespace
