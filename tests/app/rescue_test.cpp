/*
 * Checks that recordings left in an older folder tree are moved into the current one, and that the
 * older tree is removed only when nothing had to stay behind. Each test builds its folders in a
 * temporary data folder of its own, runs the rescue through one helper, and compares the returned
 * summary, the logged lines and what is then on disk. The function that lists a folder is passed
 * in, so a test can make a single folder fail to list while the others are read as usual.
 */
#include "app/rescue.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/log.hpp"

namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "cv-rescue-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path only after
  // this call.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

constexpr std::string_view summary_head = "the orphaned recording tree an older build left: ";

class RescueTest : public testing::Test {
 protected:
  void SetUp() override { data_ = make_temp_dir(); }
  // remove_all deletes a symbolic link itself and does not follow it, so this also works for the
  // test that links one tree to the other.
  void TearDown() override { fs::remove_all(data_); }

  fs::path old_root() const { return data_ / "recordings"; }
  fs::path tree() const { return old_root() / "Recording"; }
  fs::path new_root() const { return data_ / "Recording"; }

  // A stretch as an older build left it: a session folder with its manifest and a part.
  fs::path make_stretch(const std::string& application, const std::string& slot, const std::string& session) {
    const fs::path dir = tree() / application / slot / session;
    // The manifest is what makes a folder a stretch: a session folder without one is not moved and
    // goes away with the older tree.
    write_file(dir / "manifest.json", "{\"session\":\"" + session + "\"}");
    write_file(dir / "part-0001.mp4", "video");
    return dir;
  }

  // Runs the rescue and keeps the texts of the lines it logged under "record".
  app::RescueSummary run(const app::ListFolder& list = app::list_folder) {
    // Only the rescue runs while stderr is captured. The capture has to end before the next run,
    // since gtest allows one at a time.
    testing::internal::CaptureStderr();
    const auto summary = app::rescue_orphaned_recordings(data_, list);
    std::istringstream err(testing::internal::GetCapturedStderr());
    lines_.clear();
    for (std::string line; std::getline(err, line);) {
      const auto at = line.find(" [record] ");
      // " [record] " is 10 characters long, so the kept text starts right after it, without
      // whatever the log puts in front.
      if (at != std::string::npos) lines_.push_back(line.substr(at + 10));
    }
    return summary;
  }

  fs::path data_;
  std::vector<std::string> lines_;
};

TEST_F(RescueTest, NoOlderTreeLogsNothing) {
  write_file(old_root() / "other.txt", "kept");  // an older folder without its tree is not touched
  const auto s = run();
  EXPECT_FALSE(s.found);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(fs::exists(old_root() / "other.txt"));
}

TEST_F(RescueTest, TwoStretchesMoveAndTheRestIsRemoved) {
  make_stretch("brevolt-17", "slot-a", "s1");
  make_stretch("svo-3", "slot-b", "s2");
  write_file(tree() / "brevolt-17" / "notes.txt", "a plain file at the second level");
  fs::create_directories(tree() / "svo-3" / "slot-b" / "no-manifest" / "x");

  const auto s = run();

  EXPECT_EQ(s.rescued, 2u);
  // Neither the plain file nor the folder without a manifest counts as left, so they do not keep
  // the older tree alive.
  EXPECT_EQ(s.left, 0u);
  EXPECT_TRUE(s.removed);
  EXPECT_EQ(lines_, std::vector<std::string>{std::string(summary_head) +
                                             "2 stretch(es) rescued, 0 left in place, the rest removed"});
  EXPECT_FALSE(fs::exists(old_root()));
  EXPECT_TRUE(fs::exists(new_root() / "brevolt-17" / "slot-a" / "s1" / "manifest.json"));
  EXPECT_TRUE(fs::exists(new_root() / "svo-3" / "slot-b" / "s2" / "part-0001.mp4"));
  EXPECT_FALSE(fs::exists(new_root() / "svo-3" / "slot-b" / "no-manifest"));
}

TEST_F(RescueTest, EmptyTreeIsRemoved) {
  fs::create_directories(tree());
  const auto s = run();
  EXPECT_EQ(s.rescued, 0u);
  EXPECT_EQ(s.left, 0u);
  EXPECT_TRUE(s.removed);
  EXPECT_EQ(lines_, std::vector<std::string>{std::string(summary_head) +
                                             "0 stretch(es) rescued, 0 left in place, the rest removed"});
  EXPECT_FALSE(fs::exists(old_root()));
}

TEST_F(RescueTest, StretchThatCannotMoveKeepsTheTreeUntilTheNextStart) {
  const fs::path stretch = make_stretch("brevolt-17", "slot-a", "s1");
  // A file in the way makes the move fail whatever rights the tests run with.
  write_file(new_root() / "brevolt-17", "a plain file where the application folder must go");

  const auto s = run();

  EXPECT_EQ(s.rescued, 0u);
  EXPECT_EQ(s.left, 1u);
  EXPECT_FALSE(s.removed);
  ASSERT_EQ(lines_.size(), 2u);
  const std::string head = "could not rescue the orphaned stretch at " + stretch.string() + ": ";
  // The reason between this head and the ending comes from the system and may vary, so only the
  // two ends are compared.
  EXPECT_EQ(lines_[0].substr(0, head.size()), head);
  EXPECT_TRUE(lines_[0].ends_with("; it stays where it is")) << lines_[0];
  EXPECT_EQ(lines_[1], std::string(summary_head) + "0 stretch(es) rescued, 1 left in place, kept for the next launch");
  EXPECT_TRUE(fs::exists(stretch / "manifest.json"));

  // The next start tries again.
  fs::remove(new_root() / "brevolt-17");
  const auto again = run();
  EXPECT_EQ(again.rescued, 1u);
  EXPECT_TRUE(again.removed);
  EXPECT_TRUE(fs::exists(new_root() / "brevolt-17" / "slot-a" / "s1" / "manifest.json"));
  EXPECT_FALSE(fs::exists(old_root()));
}

// A folder that cannot be listed may hold unsent stretches: the older tree is kept.
TEST_F(RescueTest, FolderThatCannotBeListedKeepsTheTree) {
  struct Case {
    const char* name;
    fs::path unlistable;  // relative to the older tree; empty for the tree itself
    std::size_t rescued;
  };
  // With the tree itself unlistable no stretch is found, so 0 are rescued. In the other two cases
  // only the brevolt-17 branch is hidden and the svo-3 stretch still moves, which gives 1.
  const Case cases[] = {
      {"the tree itself", "", 0},
      {"an application folder", "brevolt-17", 1},
      {"a slot folder", "brevolt-17/slot-a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have moved a stretch and has kept the older tree, so each case starts
    // from an empty data folder.
    fs::remove_all(data_);
    fs::create_directories(data_);
    const fs::path hidden = make_stretch("brevolt-17", "slot-a", "s1");
    make_stretch("svo-3", "slot-b", "s2");
    // The empty case needs its own branch: appending an empty path adds a trailing separator, and
    // the result would not compare equal to tree() in the lister below.
    const fs::path bad = c.unlistable.empty() ? tree() : tree() / c.unlistable;

    const auto s = run([&](const fs::path& p) -> std::expected<std::vector<fs::path>, std::error_code> {
      if (p == bad) return std::unexpected(std::make_error_code(std::errc::permission_denied));
      return app::list_folder(p);
    });

    EXPECT_EQ(s.rescued, c.rescued);
    // An unlistable folder counts as one left, however much it holds: with the tree itself hidden,
    // two stretches stay but the count is 1.
    EXPECT_EQ(s.left, 1u);
    EXPECT_FALSE(s.removed);
    EXPECT_EQ(lines_, std::vector<std::string>{std::string(summary_head) + std::to_string(c.rescued) +
                                               " stretch(es) rescued, 1 left in place, kept for the next launch"});
    EXPECT_TRUE(fs::exists(hidden / "manifest.json"));
  }
}

TEST_F(RescueTest, CurrentTreeThatIsTheOlderOneIsLeftAlone) {
  make_stretch("brevolt-17", "slot-a", "s1");
  // The link's target is relative to the folder the link is in, so the current root leads to the
  // older one. Moving stretches there and then removing the older root would delete them, so the
  // rescue must report nothing found.
  fs::create_directory_symlink("recordings", new_root());
  const auto s = run();
  EXPECT_FALSE(s.found);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(fs::exists(tree() / "brevolt-17" / "slot-a" / "s1" / "manifest.json"));
}

}  // namespace
