/*
 * Checks how a settings page id leads to a desktop entry being started. The table tests pass in a
 * launcher that keeps its answers and its log in memory, so they see what was looked up, what was
 * started and in which order. The last test goes through GIO instead, with entries written to a
 * temporary data folder.
 */
#include "platform/linux/settings_pages.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/permission_steps.hpp"

namespace {

using platform::linux_backend::open_settings_page;
using testing::ElementsAre;
using testing::IsEmpty;

// A desktop with some entries installed, some of which fail to start.
struct FakeLauncher : platform::linux_backend::SettingsLauncher {
  // std::less<> lets contains take the string_view as it is. An entry in both sets is installed
  // but fails to start.
  std::set<std::string, std::less<>> present, broken;
  // A lookup is noted whether or not it finds the entry, a launch only when it works, so a broken
  // entry shows up in asked alone.
  std::vector<std::string> asked, started;
  bool installed(std::string_view id) override {
    asked.emplace_back(id);
    return present.contains(id);
  }
  // Looks at broken but not at present, so "no settings program" starts nothing only because
  // open_settings_page asks installed() first.
  bool launch(std::string_view id) override {
    if (broken.contains(id)) return false;
    started.emplace_back(id);
    return true;
  }
};

TEST(SettingsPages, TheCameraOpensTheBestInstalledPage) {
  const struct {
    const char* name;
    std::set<std::string, std::less<>> present, broken;
    bool opened;
    std::vector<std::string> started;
  } cases[] = {
      {"the Camera panel",
       {"gnome-camera-panel.desktop", "org.gnome.Settings.desktop"},
       {},
       true,
       {"gnome-camera-panel.desktop"}},
      {"only the Privacy panel", {"gnome-privacy-panel.desktop"}, {}, true, {"gnome-privacy-panel.desktop"}},
      {"only Settings itself", {"org.gnome.Settings.desktop"}, {}, true, {"org.gnome.Settings.desktop"}},
      {"a panel that does not start gives way",
       {"gnome-camera-panel.desktop", "org.gnome.Settings.desktop"},
       {"gnome-camera-panel.desktop"},
       true,
       {"org.gnome.Settings.desktop"}},
      {"no settings program", {"org.kde.dolphin.desktop"}, {}, false, {}},
      {"nothing starts", {"gnome-camera-panel.desktop"}, {"gnome-camera-panel.desktop"}, false, {}},
  };
  for (const auto& c : cases) {
    FakeLauncher launcher;
    launcher.present = c.present;
    launcher.broken = c.broken;
    EXPECT_EQ(open_settings_page("camera", launcher), c.opened) << c.name;
    // The result alone would not tell which entry opened. With a broken Camera panel the answer is
    // still true, because the search goes on past the missing Privacy panel and starts Settings.
    EXPECT_EQ(launcher.started, c.started) << c.name;
  }
}

TEST(SettingsPages, OtherIdsAskTheDesktopNothing) {
  // A capital letter, a trailing blank or a path must be turned away before any lookup, so asked
  // stays empty although all three entries are installed.
  for (const char* id : {"screen", "Camera", "notifications", "", "../../usr/bin/sh", "camera "}) {
    FakeLauncher launcher;
    launcher.present = {"gnome-camera-panel.desktop", "gnome-privacy-panel.desktop", "org.gnome.Settings.desktop"};
    EXPECT_FALSE(open_settings_page(id, launcher)) << id;
    EXPECT_THAT(launcher.asked, IsEmpty()) << id;
  }
}

// Whether a page exists is asked of what is installed, and starts nothing.
TEST(SettingsPages, APageExistsWhereAnEntryIsInstalled) {
  // The general Settings entry is enough for "camera" but not for "screen": the id decides first,
  // whatever is installed.
  struct Case {
    const char* id;
    std::set<std::string, std::less<>> present;
    bool exists;
  } cases[] = {
      {"camera", {}, false},
      {"camera", {"org.gnome.Settings.desktop"}, true},
      {"screen", {"gnome-camera-panel.desktop", "org.gnome.Settings.desktop"}, false},
  };
  for (const auto& c : cases) {
    FakeLauncher launcher;
    launcher.present = c.present;
    EXPECT_EQ(platform::linux_backend::settings_page_installed(c.id, launcher), c.exists) << c.id;
    EXPECT_THAT(launcher.started, IsEmpty()) << c.id;
  }
}

TEST(SettingsPages, TheCameraLooksInOrderAndStopsAtTheFirstStarted) {
  FakeLauncher launcher;
  // The first choice is left out, so the search moves on to the second. The third is installed
  // too, but must not be asked once the second has started.
  launcher.present = {"gnome-privacy-panel.desktop", "org.gnome.Settings.desktop"};
  EXPECT_TRUE(open_settings_page("camera", launcher));
  EXPECT_THAT(launcher.asked, ElementsAre("gnome-camera-panel.desktop", "gnome-privacy-panel.desktop"));
}

}  // namespace

// GIO itself: a desktop entry installed in a private data folder is found and started, and a
// hidden one is not there. The entry's program tells it started by writing into a pipe the
// test reads.
TEST(SettingsPages, GioFindsAndStartsAnInstalledEntry) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("cv-settings-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would make mkfifo fail, since the pipe
  // would already exist.
  fs::remove_all(root);
  fs::create_directories(root / "applications");
  const fs::path fifo = root / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path program = root / "panel.sh";
  std::ofstream(program) << "#!/bin/sh\necho started > '" << fifo.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  // NoDisplay only keeps an entry out of menus, so this one still counts as installed. Hidden, in
  // the next entry, means the same as deleted.
  std::ofstream(root / "applications" / "gnome-camera-panel.desktop")
      << "[Desktop Entry]\nType=Application\nName=Camera\nExec=" << program.string() << "\nNoDisplay=true\n";
  std::ofstream(root / "applications" / "gnome-privacy-panel.desktop")
      << "[Desktop Entry]\nType=Application\nName=Privacy\nExec=" << program.string() << "\nHidden=true\n";
  // GIO reads the data folders once, at its first look; nothing in this program looked before.
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", root.c_str(), 1);

  auto& gio = platform::linux_backend::gio_settings_launcher();
  EXPECT_FALSE(gio.installed("gnome-privacy-panel.desktop")) << "a hidden entry is not installed";
  EXPECT_FALSE(gio.installed("org.gnome.Settings.desktop"));
  EXPECT_FALSE(gio.launch("org.gnome.Settings.desktop"));
  ASSERT_TRUE(gio.installed("gnome-camera-panel.desktop"));

  // The reading end is opened before the launch. With O_NONBLOCK this returns at once without a
  // writer, whereas the script's own open for writing blocks until there is a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(platform::open_permission_settings("camera"));
  pollfd wait{reader, POLLIN, 0};
  // A generous bound only so that a program that never starts fails the test.
  ASSERT_EQ(::poll(&wait, 1, 60'000), 1) << "the entry's program did not start";
  // Zeroed, and read one byte short of its size, so the text is still terminated for the string
  // comparison.
  char got[16] = {};
  EXPECT_GT(::read(reader, got, sizeof got - 1), 0);
  EXPECT_STREQ(got, "started\n");
  ::close(reader);
  fs::remove_all(root);
}
