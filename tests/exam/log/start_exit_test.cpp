// The exam log's start-up (the sweep of earlier runs' wills, the hand-over function) and its
// exit (handed-over lines queued before this run's wills are marked clean).

#include <algorithm>
#include <limits>

#include "exam/log/telemetry_queue.hpp"
#include "exam/log/telemetry_start.hpp"
#include "exam/log/wills_fixture.hpp"
#include "fakes/fake_paths.hpp"
#include "fakes/fake_windows.hpp"
#include "shell/log.hpp"

namespace exam::wills_test {
namespace {

TEST_F(WillsTest, TheSweepKeepsRecentWillsOfEarlierRunsAndDeletesOldAndDamagedOnes) {
  const std::int64_t now = 1'800'000'000'000;
  const std::string earlier = "ffff0000-0000-4000-8000-000000000000";
  // The limit is exact: a will last alive kWillLifetimeMs ago stays, and one millisecond more
  // removes it, clean or not. A stamp in the future stays as well. The lowest 64-bit stamp is
  // there because `now - alive_at` would overflow for it; it must still count as old.
  const struct {
    const char* app;
    std::int64_t alive_at;
    bool clean;
    bool kept;
  } cases[] = {
      {"crashed", now - 60'000, false, true},
      {"exited", now - 60'000, true, true},
      {"six-hours", now - kWillLifetimeMs, false, true},
      {"future", now + 86'400'000, false, true},
      {"too-old", now - kWillLifetimeMs - 1, false, false},
      {"too-old-clean", now - kWillLifetimeMs - 1, true, false},
      {"oldest", std::numeric_limits<std::int64_t>::min(), false, false},
  };
  for (const auto& c : cases) {
    Will w = will_of(c.app, "u1", "tab-a", earlier);
    w.alive_at = c.alive_at;
    w.clean_exit = c.clean;
    put(w);
  }
  // Two kinds of damage: text cut off in the middle, and valid JSON that is not an object.
  put_text(file("damaged"), "{\"v\":1");
  put_text(file("array"), "[1,2]");
  put_text(root_ / "will-x.tmp3", "left by a crash");
  put_text(root_ / "notes.json", "{}");
  // Temporaries of will writes that a crash cut short, and look-alikes that are not.
  put_text(root_ / "will-crashed.json.0123456789abcdef.tmp", "");
  // A temporary is recognised by the whole shape of its name: `will-`, the application, `.json.`,
  // 16 hex digits and `.tmp`. Its content plays no part, so both the empty one and the
  // half-written one go.
  put_text(root_ / "will-other.json.fedcba9876543210.tmp", "{\"v\":1");
  // Four digits instead of 16, and below a name without the `will-` prefix: neither matches, so
  // the sweep must leave both alone.
  put_text(root_ / "will-short.json.0123.tmp", "");
  put_text(root_ / "notes.json.0123456789abcdef.tmp", "");

  // The log folder is shared by the whole process. It is reset before and after so that the
  // sweep's messages land in this test's folder and later messages do not.
  shell::log_detail::reset_log_dir();
  shell::set_log_dir(base_ / "log");
  sweep_wills_job(*log_, now);
  shell::log_detail::reset_log_dir();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(file(c.app)), c.kept) << c.app;
  EXPECT_FALSE(fs::exists(file("damaged")));
  EXPECT_FALSE(fs::exists(file("array")));
  // Each damaged will is named in the log once, with the reader's error; the old ones go quietly.
  const std::string logged = text(base_ / "log" / "corvantis.log");
  for (const char* app : {"damaged", "array"}) {
    const std::string line = "[telemetry] the will file " + file(app).string() + " would not read and was removed: ";
    const auto at = logged.find(line);
    ASSERT_NE(at, std::string::npos) << logged;
    // Searching again from one character past the first hit finds a second copy of the message if
    // there is one.
    EXPECT_EQ(logged.find(line, at + 1), std::string::npos) << "once: " << logged;
    EXPECT_NE(logged.substr(at + line.size(), 1), "\n") << "with the reader's error";
  }
  EXPECT_EQ(logged.find("too-old"), std::string::npos) << logged;
  EXPECT_TRUE(fs::exists(root_ / "will-x.tmp3"));
  EXPECT_TRUE(fs::exists(root_ / "notes.json"));
  EXPECT_FALSE(fs::exists(root_ / "will-crashed.json.0123456789abcdef.tmp"));
  EXPECT_FALSE(fs::exists(root_ / "will-other.json.fedcba9876543210.tmp"));
  EXPECT_TRUE(fs::exists(root_ / "will-short.json.0123.tmp"));
  EXPECT_TRUE(fs::exists(root_ / "notes.json.0123456789abcdef.tmp"));
}

// A start-up over the files an earlier run left: the next take tells a crash from a clean exit.
TEST_F(WillsTest, AfterStartUpATakeTellsACrashedRunFromACleanlyExitedOne) {
  // The wills on disk carry a launch id that differs from this process's own, which is what makes
  // them look left over from another run.
  const std::string earlier = "ffff0000-0000-4000-8000-000000000000";
  Will crashed = will_of("app-1", "u1", "tab-old", earlier);
  put(crashed);
  Will exited = will_of("app-2", "u1", "tab-old", earlier);
  exited.clean_exit = true;
  put(exited);
  put_text(file("app-3"), "garbage");

  fakes::FakePaths paths;
  paths.data = base_;
  fakes::FakeWindows windows;
  auto started = open_exam_log(paths, nullptr, &windows);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->root, root_);
  EXPECT_TRUE(started->sink_copy());
  EXPECT_EQ(started->launch, launch_uuid());
  {
    std::promise<void> done;
    // The start-up sweep runs on the log's worker. Once this marker job has run, the work queued
    // before it is done, so the files can be checked without guessing a delay.
    started->submit([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_FALSE(fs::exists(file("app-3"))) << "the damaged will is swept";

  // The context must name the application and user whose will is asked for. The tab is new while
  // the stored will has `tab-old`, as after a real relaunch.
  started->context.with([](auto& c) {
    c = TelemetryContext{};
    c->application = "app-1";
    c->tab_id = "tab-new";
    c->user_key = "u1";
  });
  auto a = runtime_.spawn(exam_will_take(started, "app-1", "tab-new"), boost::asio::use_future).get();
  // Both levels are checked, as there may be no answer at all, or an answer without an earlier
  // will.
  ASSERT_TRUE(a && a->prev);
  EXPECT_FALSE(a->prev->clean_exit);
  EXPECT_NE(a->prev->launch_id, a->launch_id) << "a relaunch";
  // Only the application changes between the two takes, so the different clean_exit comes from the
  // stored will alone.
  started->context.with([](auto& c) { c->application = "app-2"; });
  auto b = runtime_.spawn(exam_will_take(started, "app-2", "tab-new"), boost::asio::use_future).get();
  ASSERT_TRUE(b && b->prev);
  EXPECT_TRUE(b->prev->clean_exit);
  EXPECT_NE(b->prev->launch_id, b->launch_id);
}

TEST(ExamLogStartUp, WithoutADataDirectoryThereIsNoExamLog) {
  const fs::path logs = fs::temp_directory_path() / ("cv-wills-log-" + core::uuid_v4_string());
  fs::create_directories(logs);
  shell::log_detail::reset_log_dir();
  ASSERT_TRUE(shell::set_log_dir(logs));
  // The fake has no data directory until one is set, so opening the log must return nothing and
  // leave the reason in the shell's log.
  fakes::FakePaths paths;
  EXPECT_FALSE(open_exam_log(paths, nullptr, nullptr));
  auto written = core::read_file(logs / "corvantis.log");
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("[telemetry] no data directory, so the log stays in memory: no home directory"),
            std::string::npos)
      << *written;
  shell::log_detail::reset_log_dir();
  std::error_code ec;
  fs::remove_all(logs, ec);
}

HandedLine handed(std::string action, std::int64_t mono) {
  HandedLine l;
  l.application = "app-1";
  l.action = std::move(action);
  l.user_key = "u1";
  l.brand = 0;
  // The wall stamp and the run's own clock move together, so ordering by either gives the same
  // result.
  l.at = 1'800'000'000'000 + mono;
  l.mono = mono;
  return l;
}

// The exit: lines still out with the page are queued oldest first, before the wills are marked;
// the exit itself does not wait for a busy worker.
TEST_F(WillsTest, ExitQueuesHandedLinesBeforeTheCleanExitMark) {
  put(will_of("app-1", "u1", "tab-a"));
  log_->handed_lines.with([](auto& table) {
    // The references run against the stamps: taken in alphabetical order they would give third,
    // second, first. Only ordering by the time of the line gives the expected result.
    table["ref-b"] = handed("second", 20);
    table["ref-a"] = handed("third", 30);
    table["ref-c"] = handed("first", 10);
  });

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The worker is held by this job until the promise is set. The job captures a shared_future by
  // value, because a plain future cannot be copied.
  log_->submit([released] { released.wait(); });

  ExamLogExit exit(log_);
  auto marked = exit.close_on_exit();
  // The table is emptied within the call itself, while the worker is still blocked, so a line
  // cannot be handed over a second time.
  EXPECT_TRUE(log_->handed_lines.copy().empty());
  // close_on_exit() has returned, yet its future is not ready: the mark waits in the queue behind
  // the blocked job. The short wait only has to show that it is still pending.
  EXPECT_EQ(marked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(marked.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Read at once when the mark is done: lines queued after it would not all be there yet.
  auto queued = scan_queues(root_);
  // The order in which files are scanned says nothing about when they were queued, whereas the
  // sequence number does.
  std::ranges::sort(queued, {}, [](const QueuedLine& q) { return q.row.seq; });
  ASSERT_EQ(queued.size(), 3u);
  const char* order[] = {"first", "second", "third"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queued[i].row.action, order[i]);
    EXPECT_EQ(queued[i].row.mono_at, std::int64_t(10 * (i + 1))) << "the line keeps its own stamps";
  }
  EXPECT_TRUE(stored("app-1")->clean_exit);
}

TEST_F(WillsTest, TheExitSourceMarksTheDestroyedWindowsWills) {
  ASSERT_TRUE(is_ok(tick("app-1", "tab-a")));
  ExamLogExit exit(log_);
  exit.mark_window_wills_clean();
  // The mark is made by a job on the worker, so the stored will may still be the old one until the
  // queue is drained.
  drain();
  EXPECT_TRUE(stored("app-1")->clean_exit);
  EXPECT_EQ(log_->window_gen.load(), 1u);
}

}  // namespace
}  // namespace exam::wills_test
