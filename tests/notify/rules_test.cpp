// The rules under the looks: row times, what counts as new, how the marks move, the summary
// of held rows, the wake-up signal, and the toast identity diagnostic.

#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "notify/toast_identity.hpp"
#include "notify_fixture.hpp"

namespace notifytest {
namespace {

using notify::Marks;
using notify::Notification;

Notification n(std::string id, std::optional<std::string> at, bool promotional = false) {
  Notification r;
  r.id = std::move(id);
  r.title = "T " + r.id;
  r.created_at = std::move(at);
  r.promotional = promotional;
  return r;
}

std::vector<std::string> ids(const std::vector<Notification>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(RowTime, Rfc3339WithOffsetOnly) {
  using notify::parse_time;
  ASSERT_TRUE(parse_time("2026-03-01T10:00:00Z"));
  EXPECT_EQ(parse_time("2026-03-01T11:30:00+01:30"), parse_time("2026-03-01T10:00:00Z"));
  EXPECT_EQ(parse_time("2026-03-01t09:00:00-01:00"), parse_time("2026-03-01T10:00:00z"));
  EXPECT_LT(*parse_time("2026-03-01T10:00:00Z"), *parse_time("2026-03-01T10:00:00.000000001Z"));
  EXPECT_EQ(parse_time("2026-03-01T10:00:00.5Z"), parse_time("2026-03-01T10:00:00.500Z"));
  for (const char* bad :
       {"", "2026-03-01T10:00:00", "2026-03-01 10:00:00Z", "2026-02-30T10:00:00Z", "2026-03-01T24:00:00Z",
        "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00+0100", "2026-03-01T10:00:00Z ", "1772359200"})
    EXPECT_FALSE(parse_time(bad)) << bad;
}

TEST(NewRows, ThresholdIdAndTime) {
  const std::vector<Notification> rows{n("later", "2026-03-02T00:00:00Z"),
                                       n("same-time", "2026-03-01T10:00:00Z"),
                                       n("raised", "2026-03-03T00:00:00Z"),
                                       n("no-time", std::nullopt),
                                       n("bad-time", "yesterday"),
                                       n("early", "2026-03-01T09:00:00Z"),
                                       n("offset", "2026-03-01T12:00:00+01:00")};
  struct Case {
    const char* name;
    Marks marks;
    std::vector<std::string> want;
  } cases[] = {
      {"past raisedThrough, not raisedId, oldest first",
       {"2026-03-01T10:00:00Z", "raised", std::nullopt, "2020-01-01T00:00:00Z"},
       {"offset", "later"}},
      {"firstSeenAt when nothing was raised",
       {std::nullopt, std::nullopt, std::nullopt, "2026-03-02T12:00:00Z"},
       {"raised"}},
      {"no threshold", {std::nullopt, std::nullopt, "2026-01-01T00:00:00Z", std::nullopt}, {}},
      {"threshold that does not parse", {"soon", std::nullopt, std::nullopt, "2026-01-01T00:00:00Z"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(notify::new_rows(rows, c.marks)), c.want) << c.name;
}

TEST(Marks, AdvanceNeverMovesBack) {
  const Marks start{"2026-03-02T10:00:00Z", "a", "2026-03-05T00:00:00Z", "2026-03-01T00:00:00Z"};
  struct Case {
    const char* name;
    Notification row;
    bool moves;
  } cases[] = {
      {"later", n("b", "2026-03-03T10:00:00Z"), true},
      {"same time, other id", n("b", "2026-03-02T11:00:00+01:00"), true},
      {"earlier", n("b", "2026-03-01T10:00:00Z"), false},
      {"no time", n("b", std::nullopt), false},
  };
  for (const auto& c : cases) {
    Marks m = start;
    EXPECT_EQ(notify::advance_to(m, c.row), c.moves) << c.name;
    EXPECT_EQ(m.raised_id, c.moves ? "b" : "a") << c.name;
    EXPECT_EQ(m.raised_through, c.moves ? c.row.created_at : start.raised_through) << c.name;
    EXPECT_EQ(m.seen_at, start.seen_at);
    EXPECT_EQ(m.first_seen_at, start.first_seen_at);
  }
  Marks unparsable{"soon", "a", std::nullopt, std::nullopt};
  EXPECT_TRUE(notify::advance_to(unparsable, n("b", "2020-01-01T00:00:00Z")));
}

TEST(DecideRows, MarksWithoutFirstSeenTakeRaisedThrough) {
  const std::vector<Notification> rows{n("a", "2026-03-01T10:00:00Z"), n("b", "2026-03-03T10:00:00Z")};
  // Nothing new: only the copy of raisedThrough is stored.
  auto d = notify::decide_rows(rows, {"2026-03-03T10:00:00Z", "b", std::nullopt, std::nullopt}, "now",
                               notify::Route::os, true);
  EXPECT_FALSE(d.first_look);
  EXPECT_TRUE(d.raise.empty());
  ASSERT_TRUE(d.store);
  EXPECT_EQ(d.store->first_seen_at, "2026-03-03T10:00:00Z");
  // Marks that need nothing stored store nothing.
  EXPECT_FALSE(notify::decide_rows(rows, *d.store, "now", notify::Route::os, true).store);
  // Held: the new rows are held and the marks stay.
  auto held = notify::decide_rows(rows, {"2026-03-02T00:00:00Z", "x", std::nullopt, "2026-03-01T00:00:00Z"}, "now",
                                  notify::Route::held, true);
  EXPECT_EQ(ids(held.hold), std::vector<std::string>{"b"});
  EXPECT_FALSE(held.store);
}

TEST(HeldSummary, NamesTheNewestOfEqualTimesFirst) {
  auto s = notify::held_summary(
      {n("a", "2026-03-01T10:00:00Z"), n("b", "2026-03-03T10:00:00Z"), n("c", "2026-03-03T10:00:00Z")});
  EXPECT_EQ(s.title, "You have 3 new notifications");
  EXPECT_EQ(s.body, "T b, and 2 more.");
  EXPECT_EQ(notify::held_summary({n("x", std::nullopt), n("y", std::nullopt)}).body, "T x, and 1 more.");
}

// On this computer's clock: a kept wake ends the next wait at once, several count as one, and
// a wake given between two waits (the first ended by its timer) is not lost.
TEST(WakeSignal, KeepsOneWakeForTheNextWaitOnTheRealClock) {
  core::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  rt.start();
  auto clock = core::system_clock();
  notify::WakeSignal wake;
  auto wait = [&](std::chrono::seconds length) {
    auto ended = rt.spawn(clock->wait(length, wake), boost::asio::use_future);
    if (ended.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the wait did not end");
    return ended.get();
  };
  wake.wake();
  wake.wake();
  EXPECT_TRUE(wait(60s)) << "a kept wake";
  EXPECT_FALSE(wait(1s)) << "two wakes count as one";
  wake.wake();
  EXPECT_TRUE(wait(60s)) << "a wake between two waits";

  auto during = rt.spawn(clock->wait(60s, wake), boost::asio::use_future);
  std::this_thread::sleep_for(100ms);
  wake.wake();
  ASSERT_EQ(during.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(during.get()) << "a wake during a wait";
  EXPECT_FALSE(wake.take()) << "taken by the wait it ended";
}

class ToastIdentity : public sessiontest::SessionTest {
 protected:
  std::filesystem::path root = dir / "win";
  std::filesystem::path appdata = root / "Roaming";
  std::filesystem::path programdata = root / "ProgramData";
  std::filesystem::path programs(const std::filesystem::path& base) {
    return base / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }
  void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "";
  }
  notify::EnvRead env() {
    return [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "APPDATA") return appdata.string();
      if (std::string_view(name) == "ProgramData") return programdata.string();
      return std::nullopt;
    };
  }
  config::AppConfig config() {
    config::AppConfig c;
    c.product_name = "Corvantis";
    c.identifier = "org.selvane.corvantis.desktop";
    c.desktop_entry = "org.selvane.Corvantis";
    return c;
  }
};

TEST_F(ToastIdentity, FindsTheShortcutTwoLevelsDownAndPrefersTheStudentsOwn) {
  touch(programs(programdata) / "Corvantis.lnk");
  touch(programs(appdata) / "Vendor" / "Tools" / "CORVANTIS.LNK");
  touch(programs(appdata) / "a" / "b" / "c" / "corvantis.lnk");  // three levels down: not searched
  notify::toast_identity_check(config(), env(), std::filesystem::path("/opt/x/target/Release/corvantis"));
  EXPECT_EQ(log.count("[notify] Windows: toasts carry AppUserModelID org.selvane.corvantis.desktop (dropped by the "
                      "plugin in a target dir: true); Start Menu shortcut Corvantis.lnk: " +
                      (programs(appdata) / "Vendor" / "Tools" / "CORVANTIS.LNK").string() +
                      ". A toast whose id has no matching shortcut is discarded with no error \u2014 confirm the "
                      "id with Get-StartApps."),
            1);

  EXPECT_FALSE(notify::find_shortcut(programs(appdata) / "a", "corvantis.lnk", 1));
  EXPECT_TRUE(notify::find_shortcut(programs(appdata) / "a", "corvantis.lnk", 2));
}

TEST_F(ToastIdentity, NothingFoundAndNoVariablesSet) {
  auto c = config();
  c.product_name.clear();
  notify::toast_identity_check(
      c, [](const char*) { return std::optional<std::string>(); }, std::nullopt);
  EXPECT_EQ(log.count("(dropped by the plugin in a target dir: false); Start Menu shortcut Corvantis.lnk: not found."),
            1);
}

TEST_F(ToastIdentity, LinuxLooksForTheDesktopEntryInTheXdgFoldersAndLogsOnlyWhenMissing) {
  std::map<std::string, std::string> vars = {
      {"HOME", (root / "home").string()},
      {"XDG_DATA_DIRS", (root / "usr").string() + ":relative::" + (root / "opt").string()}};
  auto env = [&vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(notify::xdg_application_folders(env),
            (std::vector<std::filesystem::path>{root / "home" / ".local" / "share" / "applications",
                                                root / "usr" / "applications", root / "opt" / "applications"}));
  notify::desktop_entry_check(config(), env);
  EXPECT_EQ(log.count("[notify] Linux: notifications name the desktop entry org.selvane.Corvantis; "
                      "org.selvane.Corvantis.desktop is in none of the application folders (" +
                      (root / "home" / ".local" / "share" / "applications").string()),
            1);

  touch(root / "opt" / "applications" / "org.selvane.Corvantis.desktop");
  EXPECT_EQ(notify::find_desktop_entry(notify::xdg_application_folders(env), "org.selvane.Corvantis"),
            root / "opt" / "applications" / "org.selvane.Corvantis.desktop");
  vars["XDG_DATA_HOME"] = (root / "data").string();
  touch(root / "data" / "applications" / "org.selvane.Corvantis.desktop");
  EXPECT_EQ(notify::find_desktop_entry(notify::xdg_application_folders(env), "org.selvane.Corvantis"),
            root / "data" / "applications" / "org.selvane.Corvantis.desktop");
  notify::desktop_entry_check(config(), env);
  EXPECT_EQ(log.count("none of the application folders"), 1) << "a found entry logs nothing";

  vars.clear();
  EXPECT_EQ(notify::xdg_application_folders(env),
            (std::vector<std::filesystem::path>{"/usr/local/share/applications", "/usr/share/applications"}));
}

TEST(ToastIdentityMark, BuildOutputFolders) {
  struct Case {
    const char* path;
    bool mark;
  } cases[] = {{"/w/target/debug/app", true}, {"/w/TARGET/release/app", true},
               {"/w/target/bin/app", false},  {"/w/build/debug/app", false},
               {"debug/app", false},          {"/app", false}};
  for (const auto& c : cases) EXPECT_EQ(notify::build_output_mark(std::filesystem::path(c.path)), c.mark) << c.path;
  EXPECT_FALSE(notify::build_output_mark(std::nullopt));
}

}  // namespace
}  // namespace notifytest
