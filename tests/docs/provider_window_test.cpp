// The provider window: its build, the strip's configuration and world, the reports of its own
// "tool.html" (only with this window's mark, once per window), the watchdog and the closing.
#include "docs/provider_window.hpp"

#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "docs/checkout.hpp"
#include "fakes/fake_paths.hpp"
#include "settings/settings_file.hpp"
#include "shell/guard_fakes.hpp"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Stage = platform::PageLoad::Stage;

// The tests drive a fake window set: they open the window labelled "tool", play page loads into it
// with windows.load, and read back the events it emitted, the scripts it was given and the address
// it shows.
class ProviderTest : public guard_fakes::GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    // A new window takes the student's stored appearance, read from the data folder.
    core::register_object<platform::PathResolver>(std::make_shared<fakes::FakePaths>(folder.path()));
    // The fixture owns the runtime, so the shared pointer gets a deleter that does nothing. With
    // the usual one, the registry would delete an object that is not its own.
    core::register_object<core::Runtime>(std::shared_ptr<core::Runtime>(&runtime, [](core::Runtime*) {}));
    // Set before each test because two of them shorten it. At 25 seconds the watchdog stays quiet
    // in the tests that are not about it.
    docs::set_provider_watchdog_delay(std::chrono::milliseconds(25'000));
  }

  std::expected<void, std::string> open(std::string url = "https://codecombat.example/play?x=1",
                                        std::optional<docs::Strip> strip = std::nullopt) {
    return run(docs::open_provider_window(windows, std::move(url), docs::Provider::codecombat, std::move(strip)));
  }
  // The window's mark, read from the finish address in its strip's configuration.
  std::string nonce() const {
    // The match keeps iterators into the script, so the script is held by reference and not as a
    // temporary. The result is empty when no mark is found. A reused window adds no entry to
    // created, so this reads the mark of the latest window built.
    std::smatch m;
    const std::string& script = windows.created.back().isolated_scripts.at(0);
    if (!std::regex_search(script, m, std::regex("event=finished&nonce=([0-9a-f-]{36})"))) return {};
    return m[1];
  }
  std::vector<nlohmann::json> tool_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : windows.emitted)
      if (e.event == "tool:event") out.push_back(e.payload);
    return out;
  }
  fakes::TempFolder folder;
  // Lets posted main-thread work (the finish's destroy) run.
  void settle() {
    // Twenty rounds of 5 ms give posted work at least 100 ms to arrive and run. The loop is polled
    // without blocking, so an idle one does not hang the test.
    for (int i = 0; i < 20; ++i) {
      g_main_context_iteration(nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

TEST_F(ProviderTest, TheStripRunsInTheProgramsOwnWorldWithThisWindowsFinishAddress) {
  ASSERT_TRUE(open());
  const auto& spec = windows.created.back();
  EXPECT_EQ(spec.title, "CodeCombat \u2014 Corvantis");
  // The provider's page shares its world with this one script. The strip, and with it the mark in
  // its finish address, is in the isolated scripts, out of reach of the page's own code.
  EXPECT_THAT(spec.scripts, ElementsAre(std::string(docs::kNoDialogsScript)));
  ASSERT_EQ(spec.isolated_scripts.size(), 1u);
  // isTrusted is false for an event that a script dispatched, so the strip can tell a real click
  // from one made by code.
  EXPECT_THAT(spec.isolated_scripts[0], HasSubstr("e.isTrusted"));
  EXPECT_FALSE(spec.access.bridge) << "the provider's pages never reach the core";
  EXPECT_FALSE(spec.access.shell_operations);
  const std::string first = nonce();
  ASSERT_EQ(first.size(), 36u);

  // Every new window gets a new mark; a reused one keeps its strip.
  windows.destroy("tool");
  ASSERT_TRUE(open());
  EXPECT_NE(nonce(), first);
  // The window from the second open is still there, so this one reuses it: three successful opens,
  // but two windows created.
  ASSERT_TRUE(open("https://codecombat.example/other"));
  EXPECT_EQ(windows.created.size(), 2u);
}

TEST_F(ProviderTest, ANewWindowFollowsTheStoredAppearance) {
  ASSERT_TRUE(open());
  EXPECT_EQ(windows.themes.at("tool"), std::nullopt) << "no settings yet: the desktop's choice";
  windows.destroy("tool");
  // Written while no window is open, because what is tested is that the setting is read when the
  // next window is built.
  ASSERT_TRUE(core::write_file_atomic(folder.path() / settings::kSettingsFile, R"({"appearance":"dark"})"));
  ASSERT_TRUE(open());
  EXPECT_EQ(windows.themes.at("tool"), platform::Theme::dark);
}

TEST_F(ProviderTest, OnlyAReportWithTheWindowsMarkCountsAndOnlyOnce) {
  ASSERT_TRUE(open());
  const std::string origin(platform::own_pages_origin());
  const std::string mark = nonce();
  struct Case {
    std::string address;
    const char* why;
  } ignored[] = {
      {origin + "/tool.html?event=finished", "no mark, as a page script would send it"},
      {origin + "/tool.html?event=finished&nonce=" + std::string(36, '0'), "another mark"},
      {origin + "/tool.html?event=finished&nonce=", "an empty mark"},
      {origin + "/tool.html?event=blocked", "a forged trouble report"},
      {"https://evil.example/tool.html?event=finished&nonce=" + mark, "not the program's page"},
      {origin + "/tool.html?event=done&nonce=" + mark, "an unknown event"},
  };
  // Each address is played through both stages, as a real load would be, so neither may let it
  // count. The events are not cleared between rows, so one wrongly accepted report also fails the
  // rows after it.
  for (const auto& c : ignored) {
    windows.load("tool", c.address, Stage::Committed);
    windows.load("tool", c.address, Stage::Finished);
    EXPECT_TRUE(tool_events().empty()) << c.why;
  }
  EXPECT_TRUE(windows.exists("tool"));

  // The same address shape with the right origin and mark is accepted. Two stages are played and
  // one event is expected, so the second stage must not report again.
  const std::string finish = docs::finish_url(origin, mark);
  windows.load("tool", finish, Stage::Committed);
  windows.load("tool", finish, Stage::Finished);
  EXPECT_THAT(tool_events(), ElementsAre(nlohmann::json("finished")));
  settle();
  EXPECT_FALSE(windows.exists("tool"));
}

TEST_F(ProviderTest, ReportsReadTheirEventAndMark) {
  const std::string o(platform::own_pages_origin());
  struct Case {
    std::string address;
    std::optional<docs::ToolPageReport> want;
  } cases[] = {
      {o + "/tool.html?event=finished&nonce=ab", docs::ToolPageReport{docs::ToolEvent::finished, "ab"}},
      {o + "/tool.html?nonce=ab&event=blocked&code=x", docs::ToolPageReport{docs::ToolEvent::blocked, "ab"}},
      {o + "/tool.html?event=blocked", docs::ToolPageReport{docs::ToolEvent::blocked, ""}},
      {o + "/tool.html?event=finished&event=blocked&nonce=a&nonce=b",
       docs::ToolPageReport{docs::ToolEvent::finished, "a"}},
      {o + "/tool.html?event=other&event=finished", std::nullopt},
      {o + "/tool.html", std::nullopt},
      {o + "/index.html?event=finished", std::nullopt},
      {"https://example.org/tool.html?event=finished", std::nullopt},
  };
  // Reading does not judge the mark: a missing one comes back as an empty string. Of repeated
  // parameters the first counts, so "event=finished&event=blocked" reads as finished, while
  // "event=other&event=finished" reads as nothing because an unknown first value is not skipped.
  for (const auto& c : cases) EXPECT_EQ(docs::tool_page_event(c.address), c.want) << c.address;
  EXPECT_EQ(docs::finish_url("corvantis://localhost", "n-1"),
            "corvantis://localhost/tool.html?event=finished&nonce=n-1");
  docs::Strip strip;
  strip.support_code = "  A<1> ";
  strip.contact = "   ";
  // The code is trimmed and then escaped: "  A<1> " becomes "A<1>" and then "A%3C1%3E". The
  // contact is blank, so it adds no parameter at all.
  EXPECT_EQ(docs::blocked_url("corvantis://localhost", strip, "n"),
            "corvantis://localhost/tool.html?event=blocked&nonce=n&code=A%3C1%3E");
}

// The watchdog waits for a provider page: a committed load of an https address. The view's
// first empty load, about:blank, a load that failed before anything came and the view's error
// page for it are not one.
TEST_F(ProviderTest, AProviderThatNeverAnswersGetsTheTroublePageAndBlockedOnce) {
  docs::set_provider_watchdog_delay(std::chrono::milliseconds(200));
  docs::Strip strip;
  strip.support_code = "S-1";
  ASSERT_TRUE(open("https://codecombat.example/play", strip));
  // None of these five loads may stop the watchdog. The last argument marks a failed load, so the
  // provider's own https address does not count in the three loads that carry it.
  windows.load("tool", "", Stage::Committed);
  windows.load("tool", "about:blank", Stage::Committed);
  windows.load("tool", "https://codecombat.example/play", Stage::Finished, true);
  windows.load("tool", "https://codecombat.example/play", Stage::Committed, true);
  windows.load("tool", "https://codecombat.example/play", Stage::Finished, true);
  const std::string trouble =
      std::string(platform::own_pages_origin()) + "/tool.html?event=blocked&nonce=" + nonce() + "&code=S-1";
  // Waits for the address to change, for up to 10 seconds, instead of sleeping a fixed time. A
  // slow machine gets its time and a fast one goes on after a round or two.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (windows.addresses["tool"] != trouble && std::chrono::steady_clock::now() < deadline) settle();
  ASSERT_EQ(windows.addresses["tool"], trouble);
  // The fake does not load the page by itself, so the test plays its two stages. The address
  // carries this window's mark, which is why the report is accepted.
  windows.load("tool", trouble, Stage::Committed);
  windows.load("tool", trouble, Stage::Finished);
  EXPECT_THAT(tool_events(), ElementsAre(nlohmann::json("blocked")));
  EXPECT_TRUE(windows.exists("tool")) << "a blocked window stays for the student to read";
}

TEST_F(ProviderTest, AProviderPageThatBeginsToShowKeepsTheWatchdogAway) {
  docs::set_provider_watchdog_delay(std::chrono::milliseconds(100));
  ASSERT_TRUE(open("https://codecombat.example/play"));
  windows.load("tool", "https://codecombat.example/play", Stage::Committed);
  // Eight rounds of at least 150 ms make 1.2 seconds, twelve times the watchdog's delay. Just the
  // committed stage was played, so a page that is slow to finish is left alone too.
  for (int i = 0; i < 8; ++i) {
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(windows.addresses["tool"], "https://codecombat.example/play");
  EXPECT_TRUE(tool_events().empty());
}

TEST_F(ProviderTest, TheStripIsUpdatedInItsOwnWorldAndClosingAnnouncesOnlyTheLatestWindow) {
  EXPECT_TRUE(docs::tool_update(windows, docs::Strip{}));  // no window: nothing to do
  ASSERT_TRUE(open());
  docs::Strip strip;
  strip.remaining_ms = 59'000;
  strip.recording = true;
  ASSERT_TRUE(docs::tool_update(windows, strip));
  EXPECT_THAT(windows.calls, testing::Contains("evaluate-isolated tool"));
  // The backslashes are part of the expected text: the strip's state is JSON inside a quoted
  // string of the script, so its quotes are escaped. The time goes over in milliseconds, as it was
  // set.
  EXPECT_THAT(windows.evaluated.back(), HasSubstr(R"(\"recording\":true,\"remainingMs\":59000)"));
  windows.evaluate_error = "the page is gone";
  EXPECT_EQ(docs::tool_update(windows, strip).error(), "the page is gone");

  windows.evaluate_error.clear();

  // The window goes and a new one takes its label before the first one's end is delivered
  // (the shell reports a destroyed view later): the old window's end must not tell the pages
  // that the new one closed.
  auto closed = [&] {
    return std::count_if(windows.emitted.begin(), windows.emitted.end(),
                         [](const auto& e) { return e.event == "tool:closed"; });
  };
  // The handler is copied out now, because the next window under this label puts its own in the
  // same place. Calling the copy later plays the late end of the first window.
  auto first_end = windows.handlers.at("tool");
  // Removes the window without telling its handler, unlike destroy(), whose call at the end of
  // this test does lead to the close event.
  windows.open.erase("tool");
  ASSERT_TRUE(open("https://codecombat.example/next"));
  ASSERT_EQ(windows.created.size(), 2u) << "a new window, not the old one reused";
  platform::WindowEvent gone{platform::WindowEvent::Kind::Destroyed};
  first_end(gone);
  EXPECT_EQ(closed(), 0) << "the replaced window's end announced a close";
  // The late end must not disturb the new window's state either: an update still has to reach its
  // strip.
  ASSERT_TRUE(docs::tool_update(windows, strip));
  EXPECT_THAT(windows.evaluated.back(), HasSubstr("__corvantisBar.update"));

  windows.destroy("tool");
  // The count covers everything emitted so far, so one here means that the replaced window added
  // nothing and the latest one was announced once.
  EXPECT_EQ(closed(), 1);
  EXPECT_FALSE(open("http://codecombat.example/").has_value());
}

}  // namespace
