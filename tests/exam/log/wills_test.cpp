// The wills of exam tabs: take-over, ticks, the page's exit and clear, the marks of a destroyed
// exam window and of a clean exit, and sign-out.

#include <limits>

#include "core/time.hpp"
#include "exam/log/wills_fixture.hpp"
#include "net/net.hpp"

namespace exam::wills_test {
namespace {

// Each refused row differs from an accepted one in a single respect, so a failing row names the
// broken condition. The six-hour limit is inclusive: an age of exactly kWillLifetimeMs is taken,
// one millisecond more is not. A stamp in the future is taken too. With the smallest int64 as
// alive_at, now - alive_at does not fit in an int64, so the age check must give its answer without
// relying on that subtraction.
TEST(WillTakeOverTest, AcceptsOnlyTheSameStudentsOtherRecentTabInAKnownPhase) {
  // A fixed time keeps the ages exact to the millisecond; with the real clock the two rows at the
  // six-hour edge could not be told apart reliably.
  const std::int64_t now = 1'800'000'000'000;
  const struct {
    const char* what;
    std::optional<std::string> stored_user, student;
    std::string device, tab, phase;
    std::int64_t alive_at;
    bool taken;
  } cases[] = {
      {"another tab of the same student", "u1", "u1", "dev", "tab-old", "active", now - 1000, true},
      {"preparing", "u1", "u1", "dev", "tab-old", "preparing", now, true},
      {"exactly six hours old", "u1", "u1", "dev", "tab-old", "active", now - kWillLifetimeMs, true},
      {"stamped in the future", "u1", "u1", "dev", "tab-old", "active", now + 3'600'000, true},
      {"one ms older than six hours", "u1", "u1", "dev", "tab-old", "active", now - kWillLifetimeMs - 1, false},
      {"the oldest stamp a file can hold", "u1", "u1", "dev", "tab-old", "active",
       std::numeric_limits<std::int64_t>::min(), false},
      {"the will names no student", std::nullopt, "u1", "dev", "tab-old", "active", now, false},
      {"no student resolved", "u1", std::nullopt, "dev", "tab-old", "active", now, false},
      {"another student", "u2", "u1", "dev", "tab-old", "active", now, false},
      {"another computer", "u1", "u1", "dev-2", "tab-old", "active", now, false},
      {"the same tab", "u1", "u1", "dev", "tab-new", "active", now, false},
      {"a finished phase", "u1", "u1", "dev", "tab-old", "finished", now, false},
      {"phase in other case", "u1", "u1", "dev", "tab-old", "Active", now, false},
  };
  for (const auto& c : cases) {
    // will_of fills in the real clock, an empty device id and the active phase, so the row's
    // values have to be set after it.
    Will w = will_of("app-1", c.stored_user, c.tab);
    w.device_id = c.device;
    w.phase = c.phase;
    w.alive_at = c.alive_at;
    // "dev" and "tab-new" are the taker's own computer and tab; the rows vary only what the will
    // holds and which student takes it.
    EXPECT_EQ(will_take_over_test(w, c.student, "dev", "tab-new", now), c.taken) << c.what;
  }
}

// Every field that a take-over resets starts with a value other than its reset one, for example
// seq 41 and window_gen 5, so a forgotten reset shows up in the final comparison.
TEST_F(WillsTest, TakeOverAnswersTheEarlierWillAndRewritesItForTheNewTab) {
  Will old = will_of("app-1", "u1", "tab-old", "9999aaaa-0000-4000-8000-000000000000");
  old.v = 2;
  old.seq = 41;
  old.q = 3;
  old.phase = "preparing";
  old.hidden = true;
  old.clean_exit = true;
  old.window_gen = 5;
  old.exit_reason = "closed";
  put(old);
  // The taking student comes from the context's user_key. Without this line no student would be
  // known and prev would be null.
  set_context("app-1", "u1");

  auto a = take("app-1", "tab-new");
  ASSERT_TRUE(is_ok(a)) << a.body;
  EXPECT_EQ(a.body["launchId"], kLaunch);
  EXPECT_EQ(a.body["windowGen"], 0);
  auto prev = core::json::from_value<Will>(a.body["prev"]);
  ASSERT_TRUE(prev);
  EXPECT_EQ(*prev, old) << "the answer shows the will as it was";

  // Read without drain(): the rewrite has to be on disk by the time the take is answered.
  Will now = *stored("app-1");
  // Starting from the old will means that whatever is not changed below must carry over: v 2, q 3,
  // the preparing phase, the user and the application.
  Will expected = old;
  expected.tab_id = "tab-new";
  expected.launch_id = kLaunch;
  // The new stamp comes from the clock and cannot be predicted, so it is copied here and checked
  // on its own at the end. That check allows equality because both stamps may fall in the same
  // millisecond.
  expected.alive_at = now.alive_at;
  expected.seq = 0;
  expected.window_gen = 0;
  expected.hidden = false;
  expected.clean_exit = false;
  expected.exit_reason.reset();
  EXPECT_EQ(now, expected);
  EXPECT_GE(now.alive_at, old.alive_at);
}

TEST_F(WillsTest, ATakeWithNothingToTakeOverWritesNothing) {
  set_context("app-1", "u1");
  Will own = will_of("app-1", "u1", "tab-a");
  const struct {
    const char* what;
    std::optional<std::string> file;  // the will file's text, none for no file
    std::optional<std::string> context_user;
  } cases[] = {
      {"no will", std::nullopt, "u1"},
      {"the will of the taking tab", core::json::to_text(own), "u1"},
      {"a damaged will", "{\"v\":1,", "u1"},
      {"a will without its tab", R"({"v":1,"app":"app-1","deviceId":"","aliveAt":1,"phase":"active","launchId":"x"})",
       "u1"},
      {"no student known", core::json::to_text(will_of("app-1", "u1", "tab-b")), std::nullopt},
  };
  // The cases share one file name, so each starts by removing what the previous one left. The
  // error code overload keeps a failed removal from throwing.
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(file("app-1"), ec);
    if (c.file) put_text(file("app-1"), *c.file);
    set_context("app-1", c.context_user);
    auto a = take("app-1", "tab-a");
    ASSERT_TRUE(is_ok(a)) << c.what;
    EXPECT_TRUE(a.body["prev"].is_null()) << c.what;
    EXPECT_EQ(a.body["launchId"], kLaunch) << c.what;
    // Raw text is compared because the damaged wills cannot be read back as a Will, and because
    // any rewrite that changes a byte should fail the case.
    if (c.file)
      EXPECT_EQ(text(file("app-1")), *c.file) << c.what;
    else
      EXPECT_FALSE(fs::exists(file("app-1"))) << c.what;
  }
}

TEST_F(WillsTest, TickWritesTheWholeWillAndGivesTheContextItsQuestion) {
  set_context("app-1", "u1");
  auto a = tick("app-1", "tab-a", {{"seq", 12}, {"q", 4}, {"hidden", true}});
  ASSERT_TRUE(is_ok(a)) << a.body;
  EXPECT_TRUE(a.body.is_null());
  Will w = *stored("app-1");
  EXPECT_EQ(w.v, 1u);
  EXPECT_EQ(w.user, "u1");
  EXPECT_EQ(w.tab_id, "tab-a");
  EXPECT_EQ(w.seq, 12u);
  EXPECT_EQ(w.q, 4);
  EXPECT_TRUE(w.hidden);
  EXPECT_FALSE(w.clean_exit);
  EXPECT_EQ(w.launch_id, kLaunch);
  EXPECT_EQ(w.window_gen, 0u);
  // The context is on app-1 as well, so the tick's question reaches it; the same tick must
  // therefore update both the file and the shared context.
  EXPECT_EQ(log_->context.copy()->q, 4);

  // A question of null clears the context's; a tick of another application leaves it.
  ASSERT_TRUE(is_ok(tick("app-1", "tab-a", {{"q", nullptr}})));
  EXPECT_EQ(log_->context.copy()->q, std::nullopt);
  ASSERT_TRUE(is_ok(tick("app-2", "tab-a", {{"q", 9}})));
  // Had the tick of app-2 reached the context, the question would be 9 here.
  EXPECT_EQ(log_->context.copy()->q, std::nullopt);
  EXPECT_EQ(stored("app-2")->user, std::nullopt) << "the context is of another application and no olympiad is entered";
}

// A tab id of 3 characters is too short and one of 65 too long, while the 5 of "tab-a" pass in the
// other tests. An ignored tick is answered with success and null, just like a written one, so only
// the folder's contents prove that nothing was stored.
TEST_F(WillsTest, TickIgnoresOtherPhasesAndTabIdsThatAreNoSegments) {
  const struct {
    std::string tab, phase;
  } ignored[] = {{"abc", "active"},     {std::string(65, 't'), "active"},
                 {"tab.one", "active"}, {"tab/1", "active"},
                 {"tab-a", "finished"}, {"tab-a", ""}};
  for (const auto& c : ignored) {
    auto a = call("exam_will_tick", {{"will", {{"applicationId", "app-1"}, {"tabId", c.tab}, {"phase", c.phase}}}});
    EXPECT_TRUE(is_ok(a) && a.body.is_null()) << c.tab << " " << c.phase;
  }
  // Checked before the application id, so even a bad one is answered null.
  EXPECT_TRUE(is_ok(tick("../x", "abc")));
  // Without the wait, a write still queued on the disk worker could land after the folder was
  // found empty.
  drain();
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(WillsTest, ApplicationIdsThatAreNoPathSegmentsAreRefused) {
  // The last id holds a two-byte UTF-8 letter. Its literal is split before the "f" because a hex
  // escape takes in every hex digit that follows, and "\xbcf" would be read as one escape.
  for (const std::string& id : std::vector<std::string>{"", "a.b", "../x", "a/b", std::string(65, 'a'), "app\\1",
                                                        "pr\xc3\xbc"
                                                        "f"}) {
    auto t = take(id, "tab-a");
    EXPECT_EQ(t.status, 400) << id;
    EXPECT_EQ(t.body, "not an application id") << id;
    auto k = tick(id, "tab-a");
    EXPECT_EQ(k.body, "not an application id") << id;
    // Unlike take and tick, a clear with such an id succeeds and does nothing.
    EXPECT_TRUE(is_ok(call("exam_will_clear", {{"applicationId", id}}))) << id;
  }
  // This file sits exactly where a path built from "a.b" would point, so a clear that skipped the
  // id check would delete it.
  put_text(root_ / "will-a.b.json", core::json::to_text(will_of("a.b", "u1", "tab-a")));
  ASSERT_TRUE(is_ok(call("exam_will_clear", {{"applicationId", "a.b"}})));
  drain();
  EXPECT_TRUE(fs::exists(root_ / "will-a.b.json")) << "clear forms no path from an id that is no segment";
  // One entry, the file placed above: none of the refused takes and ticks left a file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(WillsTest, WithoutAnExamLogEveryCommandFails) {
  // The commands get their log through the lambda given in SetUp, which reads this flag when it is
  // called. log_ itself stays set, so drain() in TearDown still works.
  present_ = false;
  const nlohmann::json pair = {{"applicationId", "app-1"}, {"tabId", "tab-a"}};
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"exam_will_take", pair},
      {"exam_will_tick", {{"will", {{"applicationId", "app-1"}, {"tabId", "tab-a"}, {"phase", "active"}}}}},
      {"exam_will_exit", pair},
      {"exam_will_clear", {{"applicationId", "app-1"}}}};
  for (const auto& [command, body] : calls) {
    auto a = call(command, body);
    EXPECT_NE(a.status, 200) << command;
    EXPECT_EQ(a.body, "the exam log is not available on this computer") << command;
  }
}

TEST_F(WillsTest, ATickThatCannotBeWrittenFailsWithTheErrorAndKeepsTheOldWill) {
  // A folder where the will should be: the rename over it fails.
  fs::create_directories(file("app-1") / "in-the-way");
  // The answer carries the write's error as a string, so the command must learn the result of the
  // write before it answers.
  auto a = tick("app-1", "tab-a");
  EXPECT_NE(a.status, 200);
  ASSERT_TRUE(a.body.is_string());
  EXPECT_FALSE(a.body.get<std::string>().empty());
  EXPECT_TRUE(fs::is_directory(file("app-1")));
}

TEST_F(WillsTest, ExitMarksOnlyThatTabsUncleanWill) {
  put(will_of("app-1", "u1", "tab-a"));
  put(will_of("app-2", "u1", "tab-b"));
  // Already marked, in a key order of its own: left exactly as it is.
  const std::string marked =
      R"({"cleanExit":true,"v":1,"app":"app-3","tabId":"tab-a","deviceId":"","aliveAt":5,"phase":"active","launchId":"x"})";
  put_text(file("app-3"), marked);

  const struct {
    const char *app, *tab;
  } exits[] = {{"app-1", "tab-a"}, {"app-2", "tab-a"}, {"app-3", "tab-a"}, {"app-1", "../../etc"}};
  // All four calls succeed, including the one with a foreign tab and the one whose tab id is no
  // segment; only the files show which of them had an effect.
  for (const auto& e : exits) ASSERT_TRUE(is_ok(call("exam_will_exit", {{"applicationId", e.app}, {"tabId", e.tab}})));
  drain();
  EXPECT_TRUE(stored("app-1")->clean_exit);
  EXPECT_FALSE(stored("app-2")->clean_exit) << "another tab's will";
  // A rewrite would put "v" first and "cleanExit" near the end, so even one with equal values
  // would change this text.
  EXPECT_EQ(text(file("app-3")), marked);
}

TEST_F(WillsTest, ClearDeletesTheApplicationsWill) {
  put(will_of("app-1", "u1", "tab-a"));
  put(will_of("app-2", "u1", "tab-a"));
  ASSERT_TRUE(is_ok(call("exam_will_clear", {{"applicationId", "app-1"}})));
  ASSERT_TRUE(is_ok(call("exam_will_clear", {{"applicationId", "app-9"}}))) << "no will is no failure";
  drain();
  EXPECT_FALSE(fs::exists(file("app-1")));
  EXPECT_TRUE(fs::exists(file("app-2")));
}

TEST_F(WillsTest, ADestroyedExamWindowMarksItsWillsAndStopsItsTabsTicks) {
  set_context("app-1", "u1");
  // A streak that is not empty, so that its reset by the destroyed window can be seen.
  log_->refresh_streaks.with([](auto& s) { s.hub = {1234, 3}; });
  ASSERT_TRUE(is_ok(tick("app-1", "tab-a")));
  put(will_of("app-2", "u1", "tab-other", "ffff0000-0000-4000-8000-000000000000"));  // an earlier run's
  Will later = will_of("app-3", "u1", "tab-later");
  later.window_gen = 1;  // written from the next window (generation 1)
  put(later);

  // Marking raises the window generation from 0 to 1 and picks wills of this launch from before
  // the raise. The will of app-1 has generation 0 and is marked, that of app-3 has 1 and is left,
  // and that of app-2 belongs to another launch.
  mark_window_wills_clean(log_);
  // The generation, the context and the streaks are checked before drain(), so they must change
  // within the call itself; only the marks in the files may wait for the worker.
  EXPECT_EQ(log_->window_gen.load(), 1u);
  EXPECT_FALSE(log_->context.copy()) << "the context goes with the window";
  EXPECT_FALSE(log_->refresh_streaks.copy().hub.since);
  drain();
  EXPECT_TRUE(stored("app-1")->clean_exit);
  EXPECT_FALSE(stored("app-2")->clean_exit);
  EXPECT_FALSE(stored("app-3")->clean_exit);

  // A late tick of the gone window's tab leaves the mark; the next window's take sees generation 1.
  const std::string after_mark = text(file("app-1"));
  ASSERT_TRUE(is_ok(tick("app-1", "tab-a")));
  EXPECT_EQ(text(file("app-1")), after_mark);
  // The context went with the window, so the next page has to set it again before its take can
  // find a student.
  set_context("app-1", "u1");
  auto a = take("app-1", "tab-b");
  EXPECT_EQ(a.body["windowGen"], 1);
  EXPECT_TRUE(a.body["prev"]["cleanExit"].get<bool>());
  EXPECT_EQ(stored("app-1")->window_gen, 1u);
}

TEST_F(WillsTest, CleanExitMarksThisRunsWillsAndWritesEveryKeyButTheReason) {
  // Only the required keys: the mark writes the rest with their defaults.
  put_text(file("app-1"), std::string(R"({"v":1,"app":"app-1","tabId":"tab-a","deviceId":"","aliveAt":5,)") +
                              R"("phase":"active","launchId":")" + kLaunch + R"("})");
  put(will_of("app-2", "u1", "tab-b", "ffff0000-0000-4000-8000-000000000000"));
  put_text(file("app-3"), "not json");

  std::promise<void> done;
  // The callback may run only once the marks are written, since the files are read next without
  // drain().
  mark_clean_exit(log_, [&done] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The exact text pins the key order and the defaults, such as user null and seq 0, and shows
  // exitReason left out when there is none. aliveAt stays 5: marking does not renew the stamp.
  EXPECT_EQ(text(file("app-1")),
            std::string(R"({"v":1,"app":"app-1","user":null,"tabId":"tab-a","deviceId":"","aliveAt":5,"seq":0,)") +
                R"("q":null,"phase":"active","hidden":false,"cleanExit":true,"launchId":")" + kLaunch +
                R"(","windowGen":0})");
  EXPECT_FALSE(stored("app-2")->clean_exit) << "another run's will";
  EXPECT_EQ(text(file("app-3")), "not json");
}

TEST_F(WillsTest, SignOutDeletesOnlyTheLeavingStudentsWills) {
  put(will_of("app-1", "u1", "tab-a"));
  put(will_of("app-2", "u2", "tab-a"));
  put(will_of("app-3", std::nullopt, "tab-a"));
  put(will_of("app-4", "u3", "tab-a"));
  // A will that cannot be tied to a student stays, whether it has no user, like app-3, or lacks
  // every key, like this one.
  put_text(file("app-5"), "{}");
  forget_user_wills(log_, {"u1", "u3"});
  // An empty list must match nothing, not everything; otherwise the will of u2 would be gone as
  // well.
  forget_user_wills(log_, {});
  drain();
  EXPECT_FALSE(fs::exists(file("app-1")));
  EXPECT_TRUE(fs::exists(file("app-2")));
  EXPECT_TRUE(fs::exists(file("app-3")));
  EXPECT_FALSE(fs::exists(file("app-4")));
  EXPECT_TRUE(fs::exists(file("app-5")));
}

// Without a context on the application, the student is the entered olympiad's tenant user.
TEST_F(WillsTest, TheStudentComesFromTheEnteredOlympiadWithoutAContext) {
  auto net = net::Net::create(base_ / "data");
  ASSERT_TRUE(net) << net.error().fmt();
  (*net)->session.entered_olympiad = "brevolt";
  (*net)->session.tenants["brevolt"] = net::TenantSession{"brevolt", "at", "rt", "tenant-7", 0};
  // This second log shares root_ with log_, so stored() reads what it writes. Having a net gives
  // it a device id, which log_ lacks.
  auto with_net = ExamLog::create(root_, *net, kLaunch);
  ASSERT_FALSE(with_net->device_id.empty());
  // Spawned directly on the runtime because the bridge's commands are bound to log_. No context
  // was set on this log, so the user can only come from the tenant session of the entered
  // olympiad, here "tenant-7".
  auto ticked = runtime_.spawn(exam_will_tick(with_net, WillTick{"app-1", "tab-a", 0, std::nullopt, "active", false}),
                               boost::asio::use_future);
  ASSERT_TRUE(ticked.get());
  Will w = *stored("app-1");
  EXPECT_EQ(w.user, "tenant-7");
  EXPECT_EQ(w.device_id, with_net->device_id);
  (*net)->api().shutdown();
}

}  // namespace
}  // namespace exam::wills_test
