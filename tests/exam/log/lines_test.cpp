// Proctoring log lines: page lines completed with their olympiad and student, core-made lines
// with their own numbering and stamps, and the hand-over of core-made lines to the exam page.

#include <future>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/registry.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "exam/log/telemetry_start.hpp"
#include "fakes/fake_windows.hpp"
#include "fakes/manual_clock.hpp"
#include "lines_fixture.hpp"
#include "net/net.hpp"
#include "shell/bridge.hpp"

namespace {

using exam::Details;
using exam::WebRow;
using linestest::LinesTest;
using linestest::run;

// A page line that passes the checks, for tests to spoil or vary. Its tab and seq 5 are fixed, so
// two calls give lines that differ by application alone, and a test that needs two lines of one
// application must change seq itself.
WebRow page_row(std::optional<std::string> application = "app-1") {
  WebRow r;
  r.action = "Exam page opened";
  r.application = std::move(application);
  r.tab_id = "tab-page";
  r.seq = 5;
  r.enqueued_at = core::unix_millis_now();
  return r;
}

// Runs the command's coroutine to its end, so a test sees either an accepted line or the refusal
// text, never a call still under way.
std::expected<void, std::string> enqueue(const std::shared_ptr<exam::ExamLog>& log, WebRow row) {
  return run(exam::enqueue_page_line(log, std::move(row)));
}

TEST_F(LinesTest, PageLineTakesTheContextsOlympiadAndStudentAndIsCompleted) {
  set_context("app-1", 2, "u-7");
  WebRow row = page_row();
  row.details = Details{{"q", 3}};
  ASSERT_TRUE(enqueue(log, row));

  auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  const exam::Row& r = rows[0];
  EXPECT_EQ(r.brand, "dovrani");
  EXPECT_EQ(r.user_key, "u-7");
  // Tab and sequence stay the page's own; the core numbers the lines it makes, not these.
  EXPECT_EQ(r.tab_id, "tab-page");
  EXPECT_EQ(r.seq, 5u);
  EXPECT_EQ(r.enqueued_at, row.enqueued_at);
  EXPECT_EQ(r.application, "app-1");
  EXPECT_EQ(r.launch, log->launch);
  // page_row sets no monotonic stamp, so this one was added while the line was completed.
  EXPECT_TRUE(r.mono_at.has_value());
  EXPECT_EQ(r.details.at("q"), 3);
  EXPECT_EQ(r.details.at("deviceId"), log->device_id);
  EXPECT_FALSE(log->device_id.empty());
  // The path carries the line's identity: brand slug, student, then tab, application and sequence
  // joined by hyphens, here tab-page, app-1 and 5.
  EXPECT_TRUE(std::filesystem::exists(log->root / "outbox" / "dovrani" / "u-7" / "tab-page-app-1-5.json"));
}

// The page forgets a line once the command answers: the answer comes only after the line's
// file is on disk, even while the disk worker is busy with an earlier job.
TEST_F(LinesTest, PageLineIsOnDiskWhenTheCommandAnswers) {
  set_context("app-1", 2, "u-7");
  // This job is ahead of the line's write, so an answer given before the write would come about
  // 300 ms too early and the file check would fail.
  log->submit([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  ASSERT_TRUE(enqueue(log, page_row()));
  // Looks at the disk directly: queued() waits for the disk worker and would hide an answer that
  // came too soon.
  EXPECT_TRUE(std::filesystem::exists(log->root / "outbox" / "dovrani" / "u-7" / "tab-page-app-1-5.json"));
}

// The log's device id fills a gap and does not overwrite one that the page sent in its details.
TEST_F(LinesTest, PageLineKeepsItsOwnDeviceId) {
  set_context("app-1", 0, "u-1");
  WebRow row = page_row();
  row.details = Details{{"deviceId", "page-device"}};
  ASSERT_TRUE(enqueue(log, row));
  auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].details.at("deviceId"), "page-device");
}

// The context is for app-1, so neither app-2 nor a missing application matches it, and both lines
// fall back to the entered olympiad and its student. They share tab and seq 5, yet neither may
// replace the other on disk.
TEST_F(LinesTest, PageLineOfAnotherApplicationTakesTheEnteredOlympiad) {
  set_context("app-1", 2, "u-7");
  enter(4, "u-entered");
  ASSERT_TRUE(enqueue(log, page_row("app-2")));
  ASSERT_TRUE(enqueue(log, page_row(std::nullopt)));
  auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.brand, "fonmarra");
    EXPECT_EQ(r.user_key, "u-entered");
  }
}

// No context is set and no olympiad entered, so the first four cases also show that a line's own
// fields are judged before its olympiad is looked up. The last row is well formed and fails on the
// lookup alone.
TEST_F(LinesTest, PageLineRefusals) {
  struct Case {
    const char* name;
    std::function<void(WebRow&)> change;
    std::string_view error;
  } cases[] = {
      {"seq 0", [](WebRow& r) { r.seq = 0; }, exam::kNotTelemetryLineText},
      {"empty action", [](WebRow& r) { r.action.clear(); }, exam::kNotTelemetryLineText},
      {"tab of 3", [](WebRow& r) { r.tab_id = "abc"; }, exam::kNotTelemetryLineText},
      {"tab not a segment", [](WebRow& r) { r.tab_id = "tab/../x"; }, exam::kNotTelemetryLineText},
      {"no olympiad anywhere", [](WebRow& r) { r.application.reset(); }, exam::kNoOlympiadText},
  };
  // A fresh valid row per case leaves the one change as the sole reason for the refusal.
  for (const auto& c : cases) {
    WebRow row = page_row();
    c.change(row);
    auto done = enqueue(log, row);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
  }
  // A refused line leaves no trace, neither on disk nor in memory.
  EXPECT_TRUE(queued().empty());
}

// A page time inside the allowed slack is kept as sent; one beyond it is replaced by the core's
// own time. The past side is tried here, at 2 s inside the limit and 1 ms outside it.
TEST_F(LinesTest, PageTimeIsKeptWithinADayOfNow) {
  set_context("app-1", 0, "u-1");
  const std::int64_t now = core::unix_millis_now();
  WebRow inside = page_row();
  inside.enqueued_at = now - exam::kPageClockSlackMs + 2000;  // a little room for the test's own time
  WebRow outside = page_row();
  // A different sequence gives the second line its own file and settles the order in queued() if
  // both get the same monotonic stamp.
  outside.seq = 6;
  outside.enqueued_at = now - exam::kPageClockSlackMs - 1;
  ASSERT_TRUE(enqueue(log, inside));
  ASSERT_TRUE(enqueue(log, outside));
  auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].enqueued_at, inside.enqueued_at);
  // The replacement is read from the clock after now was taken, so it can be equal or later but
  // not earlier.
  EXPECT_GE(rows[1].enqueued_at, now);
}

TEST_F(LinesTest, ContextTakesTheEnteredOlympiadKeepsQuestionAndClosesStreaksOnChange) {
  enter(1, "u-9");
  auto set = [&](std::optional<exam::ContextIn> ctx) { run(exam::set_telemetry_context(log, std::move(ctx))); };
  // Marks a streak as begun, so that a later look at since tells whether setting the context
  // closed it.
  auto open_streak = [&] { log->refresh_streaks.with([](exam::RefreshStreaks& s) { s.hub = {1, 4}; }); };
  auto streak_open = [&] { return log->refresh_streaks.copy().hub.since.has_value(); };

  set(exam::ContextIn{"app-1", "tab-1"});
  auto ctx = exam::context_snapshot(*log);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->brand, net::Brand{1});
  EXPECT_EQ(ctx->user_key, "u-9");

  // ContextIn is given just an application and a tab here, so the question is written straight
  // into the context to see whether later sets preserve it.
  log->context.with([](auto& c) { c->q = 7; });
  open_streak();
  set(exam::ContextIn{"app-1", "tab-1"});
  EXPECT_EQ(exam::context_snapshot(*log)->q, 7);
  EXPECT_TRUE(streak_open()) << "the same context again closes nothing";

  set(exam::ContextIn{"app-1", "tab-2"});
  EXPECT_EQ(exam::context_snapshot(*log)->q, 7) << "same application keeps the question";
  EXPECT_FALSE(streak_open()) << "a new tab closes the streaks";

  open_streak();
  set(exam::ContextIn{"app-1", "abc"});
  // A tab the page lines refuse as well. The old context is dropped rather than kept, since lines
  // would otherwise still be credited to it, and going from a context to none counts as a change
  // that closes streaks.
  EXPECT_FALSE(exam::context_snapshot(*log)) << "an invalid tab clears";
  EXPECT_FALSE(streak_open());

  open_streak();
  set(std::nullopt);
  EXPECT_TRUE(streak_open()) << "clearing a context that was none closes nothing";
  set(exam::ContextIn{std::string(65, 'a'), "tab-1"});
  // An application of 65 characters is refused like a bad tab: the context was empty before this
  // call and stays empty.
  EXPECT_FALSE(exam::context_snapshot(*log));
}

// Each application has its own count, and lines without one share another: A, A, B, A gives A 1 to
// 3 and B 1, and the line with no application starts at 1. No sink is installed, so the lines go
// straight to the queue.
TEST_F(LinesTest, CoreLinesNumberPerApplicationAndStampTheirDetails) {
  for (const char* app : {"A", "A", "B", "A"})
    exam::build_line(log, 3, "u-3", std::string(app), "Recording parts dropped", {});
  exam::build_line(log, 3, std::nullopt, std::nullopt, "Recording parts dropped", {{"mono", "mine"}});
  auto rows = queued();
  ASSERT_EQ(rows.size(), 5u);
  // Lines built within the same millisecond may come back interleaved, so the numbers are compared
  // without regard to order; a multiset still shows a number given twice.
  std::multiset<std::pair<std::string, std::uint64_t>> numbers;
  for (const auto& r : rows) numbers.insert({r.application.value_or("<none>"), r.seq});
  EXPECT_EQ(numbers, (std::multiset<std::pair<std::string, std::uint64_t>>{
                         {"A", 1}, {"A", 2}, {"A", 3}, {"B", 1}, {"<none>", 1}}));
  for (const auto& r : rows) {
    EXPECT_EQ(r.brand, "estrelia");
    EXPECT_EQ(r.tab_id, log->launch_id);
    // The launch id is the launch text without hyphens, cut to 16 characters: 0f1e2d3c, 4b5a and
    // 4697 joined. It stands in for the tab in core-made lines.
    EXPECT_EQ(r.tab_id, "0f1e2d3c4b5a4697");
    EXPECT_EQ(r.launch, log->launch);
    EXPECT_EQ(r.user_key.has_value(), r.application.has_value());
    EXPECT_EQ(r.details.at("tabId"), log->launch_id);
    EXPECT_EQ(r.details.at("seq"), r.seq);
    EXPECT_EQ(r.details.at("mono"), *r.mono_at) << "the maker's own \"mono\" is replaced";
    EXPECT_EQ(r.details.at("deviceId"), log->device_id);
    EXPECT_EQ(r.details.at("clientAt"), exam::client_at_text(r.enqueued_at));
  }
}

// The core remembers the time of its last line and stamps the next one no earlier, so a clock set
// back cannot make lines appear out of order.
TEST_F(LinesTest, CoreLineTimeNeverGoesBack) {
  const std::int64_t later = core::unix_millis_now() + 3600000;  // as if the clock was set back an hour
  log->last_core_at = later;
  exam::build_line(log, 0, std::nullopt, std::nullopt, "Recording parts dropped", {});
  auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].enqueued_at, later);
}

TEST(ClientAt, UtcWithThreeFractionDigits) {
  // The last three digits of the input, 045, are the milliseconds and must keep their leading
  // zero.
  EXPECT_EQ(exam::client_at_text(1796973623045), "2026-12-11T07:20:23.045Z");
  EXPECT_EQ(exam::client_at_text(0), "1970-01-01T00:00:00.000Z");
  // One millisecond past the end of 9999 the year no longer fits four digits, and the result is an
  // empty text instead of a longer date.
  EXPECT_EQ(exam::client_at_text(253402300800000), "");  // the year 10000
}

TEST(ClientDetails, DescribeThisDesktop) {
  EXPECT_EQ(exam::client_details(), (nlohmann::json{{"platform", "desktop"}, {"os", "linux"}}));
}

// The match is exact: a small first letter, a trailing space or an empty text is enough to refuse.
TEST(AppEventAction, OnlyTheFourExactTexts) {
  for (const char* yes :
       {"Exam page restored", "Recording leftover found", "User returned to the exam", "Session token refresh failed"})
    EXPECT_TRUE(exam::app_event_action(yes)) << yes;
  for (const char* no : {"exam page restored", "User returned to the exam ", "Recording parts dropped", ""})
    EXPECT_FALSE(exam::app_event_action(no)) << no;
}

// --- the hand-over -------------------------------------------------------------------------

class HandOver : public LinesTest {
 protected:
  // What the sink was offered, in order, including payloads it then turned down.
  std::vector<nlohmann::json> handed;
  // The sink's answer. On false the core must not wait for the page and writes the line itself.
  bool window_takes = true;

  // The context names app-1 because lines of other applications are not handed over. Its brand 2
  // and u-page differ from the brand 1 and u-maker that hand_one uses, so a written line shows
  // which of the two it was credited to.
  HandOver() {
    log->install_sink([this](const nlohmann::json& payload) {
      handed.push_back(payload);
      return window_takes;
    });
    set_context("app-1", 2, "u-page");
  }
  // Makes a core line and returns the reference the page would claim it by. It reads the last
  // payload, so the sink must have been called: use it with the context still on app-1.
  std::string hand_one(std::string action = "Recording parts dropped") {
    exam::build_line(log, 1, "u-maker", std::string("app-1"), std::move(action), {{"part", 4}});
    return handed.back().at("ref").get<std::string>();
  }
};

TEST_F(HandOver, LineOfTheContextsApplicationGoesToThePageAndBackOnce) {
  const std::string ref = hand_one();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(ref.size(), 36u);
  EXPECT_EQ(handed[0].at("action"), "Recording parts dropped");
  EXPECT_EQ(handed[0].at("application"), "app-1");
  // The payload has the maker's details alone; the core's stamps, such as mono and clientAt, are
  // added if the core writes the line itself.
  EXPECT_EQ(handed[0].at("details"), (nlohmann::json{{"part", 4}}));
  EXPECT_TRUE(queued().empty()) << "nothing is written while the page has it";

  EXPECT_TRUE(exam::claim_handoff(*log, ref));
  EXPECT_TRUE(exam::claim_handoff(*log, ref)) << "a second claim also answers true";

  WebRow back = page_row();
  back.action = "Recording parts dropped";
  back.handoff = ref;
  ASSERT_TRUE(enqueue(log, back));
  // The page may repeat a return whose answer it missed, so the repeat succeeds but adds no second
  // line.
  ASSERT_TRUE(enqueue(log, back)) << "a second return answers null";

  auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tab_id, "tab-page");
  // The returned line names the context's application, so the context's student wins over the
  // maker's.
  EXPECT_EQ(rows[0].user_key, "u-page");
  EXPECT_FALSE(exam::claim_handoff(*log, ref));
  // The line left the table when it was returned, so a late settle finds nothing to write and asks
  // for no further wait.
  EXPECT_EQ(exam::settle_handoff(log, ref, log->mono_ms() + 100000), std::nullopt);
  EXPECT_EQ(queued().size(), 1u);
}

// Without an application the line does not match the context, and no olympiad is entered. The
// reference still leads to the handed line, whose brand 1 and student are used instead of
// refusing.
TEST_F(HandOver, ReturnWithoutApplicationOrOlympiadTakesTheHandedLinesMaker) {
  const std::string ref = hand_one();
  WebRow back = page_row(std::nullopt);
  back.handoff = ref;
  ASSERT_TRUE(enqueue(log, back));
  auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].brand, "caskene");
  EXPECT_EQ(rows[0].user_key, "u-maker");
}

TEST_F(HandOver, UnclaimedLineIsWrittenByTheCoreWithItsOwnStamps) {
  const std::string ref = hand_one();
  // Copied before settling, because the entry is gone from the table afterwards.
  const auto made = log->handed_lines.copy().at(ref);
  // The limit is inclusive: at exactly the claim wait the line is written, and no value means
  // nothing is left to wait for.
  EXPECT_EQ(exam::settle_handoff(log, ref, made.mono + exam::kClaimWaitMs), std::nullopt);
  auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tab_id, log->launch_id);
  EXPECT_EQ(rows[0].user_key, "u-maker");
  EXPECT_EQ(rows[0].brand, "caskene");
  // Both stamps tell when the line was made, not when the core gave up waiting and wrote it.
  EXPECT_EQ(rows[0].details.at("clientAt"), exam::client_at_text(made.at));
  EXPECT_EQ(rows[0].details.at("mono"), made.mono);
  EXPECT_EQ(rows[0].details.at("part"), 4);
  EXPECT_FALSE(exam::claim_handoff(*log, ref));
}

TEST_F(HandOver, ClaimedLineWaitsItsReturnWindowThenIsWritten) {
  const std::string ref = hand_one();
  const std::int64_t claimed_at = 2000;
  ASSERT_TRUE(exam::claim_handoff(*log, ref, claimed_at));
  ASSERT_TRUE(exam::claim_handoff(*log, ref, claimed_at + 5000));  // the window runs from the first claim
  // The result is the time still to wait in milliseconds. The claim at 2000 counts and the one at
  // 7000 does not extend it, so one millisecond before 2000 plus the return wait the answer is 1,
  // and at that moment the line is written.
  EXPECT_EQ(exam::settle_handoff(log, ref, claimed_at + exam::kReturnWaitMs - 1), 1);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(exam::settle_handoff(log, ref, claimed_at + exam::kReturnWaitMs), std::nullopt);
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(HandOver, LinesThePageCannotTakeAreWrittenAtOnce) {
  window_takes = false;
  hand_one();
  EXPECT_EQ(queued().size(), 1u) << "no exam window";

  window_takes = true;
  exam::build_line(log, 1, std::nullopt, std::string("app-other"), "Recording parts dropped", {});
  exam::build_line(log, 1, std::nullopt, std::nullopt, "Recording parts dropped", {});
  // The one payload is the earlier line that the sink turned down; the two new lines were not
  // offered to it at all.
  EXPECT_EQ(handed.size(), 1u) << "only lines of the context's application are handed over";
  EXPECT_EQ(queued().size(), 3u);
  // A line the sink turned down must not stay in the table either, or it would be written again
  // when settled or at exit.
  EXPECT_TRUE(log->handed_lines.copy().empty());
}

TEST_F(HandOver, ExitWritesEveryLineStillOutOldestFirst) {
  const std::string later = hand_one("Recording torn down unexpectedly");
  const std::string older = hand_one("Recording parts dropped");
  // The stamps are set by hand, against the order of making, so that the expected order cannot
  // come from insertion or from two equal clock readings.
  log->handed_lines.with([&](auto& lines) {
    lines.at(later).mono = 20;
    lines.at(older).mono = 10;
  });
  // One line claimed and one not: the exit writes both without waiting out either window.
  exam::claim_handoff(*log, later);
  exam::write_handed_lines(log);
  EXPECT_TRUE(log->handed_lines.copy().empty());
  auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].action, "Recording parts dropped");
  // queued() sorts by stamp, so its order proves nothing about writing. The sequence does: it is
  // given at the write, and the line made second but stamped 10 gets number 1.
  EXPECT_EQ(rows[0].seq, 1u) << "written first";
  EXPECT_EQ(rows[1].action, "Recording torn down unexpectedly");
  EXPECT_EQ(rows[1].seq, 2u);
  EXPECT_FALSE(exam::claim_handoff(*log, later));
}

// The one test on a running runtime: the hand-over task itself writes an unclaimed line, once
// the page's time to claim it has passed on the log's clock, and not before.
TEST_F(HandOver, TaskWritesTheUnclaimedLineAfterItsWait) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->hold_sleeps();
  // The new log replaces the fixture's, to run on the manual clock. The sink and the context
  // belong to a log, so both have to be set again.
  log = exam::ExamLog::create(dir / "data" / "telemetry", net, "0f1e2d3c-4b5a-4697-8877-665544332211", clock);
  log->install_sink([this](const nlohmann::json& payload) {
    handed.push_back(payload);
    return true;
  });
  set_context("app-1", 2, "u-page");

  // Kept to be registered again at the end, since later tests rely on a registered runtime that is
  // never started.
  auto idle = core::find_object<core::Runtime>();
  auto running = std::make_shared<core::Runtime>(core::RuntimeOptions{.workers = 1, .blocking_threads = 1});
  running->start();
  core::registry_detail::clear_for_tests();
  core::register_object(running);

  // Made after the swap of runtimes, since the task that settles it is spawned on the registered
  // one and would never run on the idle one.
  const std::string ref = hand_one();
  // The clock may move only once the task is asleep; advanced earlier, the time would pass before
  // the wait began and the task would sleep on.
  clock->await_held_sleep(std::chrono::milliseconds(exam::kClaimWaitMs));
  // Results are stored now and checked after the runtimes are put back, because a failed ASSERT
  // leaves the test at once and would skip that.
  const bool held_before = !log->handed_lines.copy().empty();
  const auto written_before = queued().size();
  clock->advance(std::chrono::milliseconds(exam::kClaimWaitMs));
  // The task runs on the runtime's thread: wait for the line to leave the table.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log->handed_lines.copy().empty() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  auto rows = queued();

  core::registry_detail::clear_for_tests();
  core::register_object(idle);
  running->stop();
  // The log's disk worker may still owe the upload loop an answer, which it posts to this
  // runtime: it must be delivered (into the stopped queue) before the runtime is destroyed.
  std::promise<void> drained;
  log->submit([&drained] { drained.set_value(); });
  drained.get_future().wait();

  EXPECT_TRUE(held_before) << "the page has its chance first";
  EXPECT_EQ(written_before, 0u) << "nothing is written while the page may still claim the line";
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tab_id, log->launch_id);
  // The manual clock stood at 0 when the line was made and at the full claim wait when it was
  // written.
  EXPECT_EQ(rows[0].mono_at, 0) << "stamped when it happened, on the log's clock, not when it was written";
  EXPECT_FALSE(exam::claim_handoff(*log, ref));
}

// A line the page hands back in the instant of a quit. The return stops at the olympiad lookup
// (a writer holds the session lock) while the exit step runs: the exit finds the line still out
// and writes it before the clean-exit mark, the page's copy then is the second and is dropped,
// and no upload pass is started once the exit began (a pass is a task on the shared runtime,
// which here only holds what is spawned on it).
TEST_F(HandOver, AReturnRacingTheExitIsOnDiskBeforeTheMarkAndStartsNoUpload) {
  using namespace std::chrono_literals;
  // Made before the runtimes are swapped, so its own hand-over task sits on the idle runtime and
  // is not counted among the tasks on the shared one.
  const std::string ref = hand_one();
  auto idle = core::find_object<core::Runtime>();
  auto shared = std::make_shared<core::Runtime>(core::RuntimeOptions{.workers = 1, .blocking_threads = 1});
  core::registry_detail::clear_for_tests();
  core::register_object(shared);

  // The guard is returned out of the coroutine, so the lock stays held until the unlock below.
  auto writer = run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<core::WriteGuard> {
    co_return co_await n->session_lock.write();
  }(net));
  // The page's side has a context of its own that the test drives by hand: the return moves on
  // only when it is polled or run here.
  boost::asio::io_context page;
  // Without an application the line cannot use the context, which forces the lookup that needs the
  // session lock.
  WebRow back = page_row(std::nullopt);
  back.action = "Recording parts dropped";
  back.handoff = ref;
  auto returned = boost::asio::co_spawn(page, exam::enqueue_page_line(log, back), boost::asio::use_future);
  page.poll();
  ASSERT_EQ(returned.wait_for(0s), std::future_status::timeout) << "the return waits for the session lock";

  exam::ExamLogExit exit(log);
  auto marked = exit.close_on_exit();
  ASSERT_EQ(marked.wait_for(10s), std::future_status::ready);
  // Read the moment the mark is done: what is queued after it is not on disk yet.
  const auto at_mark = exam::scan_queues(log->root);

  writer.unlock();
  for (int i = 0; i < 1000 && returned.wait_for(0s) != std::future_status::ready; ++i) {
    // A context that ran out of work is stopped, and run_for would return at once without this.
    // The loop waits up to 1000 slices of 10 ms, about 10 s.
    page.restart();
    page.run_for(10ms);
  }
  ASSERT_EQ(returned.wait_for(0s), std::future_status::ready);
  // The page gets a success although its copy was dropped, so it can forget the line.
  EXPECT_TRUE(returned.get());
  const auto rows = queued();
  // The shared runtime was never started, so tasks spawned on it are still waiting; poll runs them
  // and returns how many handlers ran.
  const std::size_t passes = shared->context().poll();
  queued();  // a pass that did start owes its reply to the runtime before it goes
  core::registry_detail::clear_for_tests();
  core::register_object(idle);

  ASSERT_EQ(at_mark.size(), 1u) << "the handed-back line is on disk before the mark";
  EXPECT_EQ(at_mark[0].row.action, "Recording parts dropped");
  EXPECT_EQ(rows.size(), 1u) << "written once";
  EXPECT_EQ(passes, 0u) << "an upload pass started after the exit began";
}

TEST(OwnLineEvent, GoesToTheExamWindowOnly) {
  fakes::FakeWindows windows;
  const nlohmann::json payload{
      {"ref", "r"}, {"action", "a"}, {"application", "x"}, {"details", nlohmann::json::object()}};
  windows.open = {"main"};
  // With no exam window open the answer is false and nothing is emitted; as a sink's answer, that
  // makes the core write the line itself.
  EXPECT_FALSE(exam::emit_own_line(windows, payload));
  EXPECT_TRUE(windows.emitted.empty());

  windows.open = {"main", "exam"};
  auto sink = exam::own_line_sink(windows, {});
  EXPECT_TRUE(sink(payload));
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].event, "telemetry:own-line");
  EXPECT_EQ(windows.emitted[0].target, "exam");
  EXPECT_EQ(windows.emitted[0].payload, payload);

  // A failed emit counts like a missing window, so the line is not taken for delivered.
  windows.emit_error = "the pages are not up yet";
  EXPECT_FALSE(exam::emit_own_line(windows, payload));
}

TEST(LineCommands, RefuseWithoutAnExamLog) {
  // The refusal depends on the registry, which all tests of the process share: a log left
  // registered there would make the commands succeed or fail differently.
  ASSERT_FALSE(core::find_object<exam::ExamLog>());
  core::Runtime rt({.workers = 1, .blocking_threads = 1});
  rt.start();
  shell::Bridge bridge(exam::telemetry_line_commands(), &rt);
  for (auto [command, args] : {std::pair{"telemetry_context", nlohmann::json{{"ctx", nullptr}}},
                               std::pair{"telemetry_claim", nlohmann::json{{"handoff", "r"}}}}) {
    std::promise<shell::Outcome> answered;
    auto fut = answered.get_future();
    // The handler's return value says that the command was taken; its refusal arrives later
    // through the callback, hence the promise.
    ASSERT_TRUE(
        bridge.invoke_handler({command, args, "exam", [&](shell::Outcome o) { answered.set_value(std::move(o)); }}));
    auto outcome = fut.get();
    EXPECT_EQ(outcome.kind, shell::Outcome::Kind::Failure) << command;
    EXPECT_EQ(outcome.value, exam::kNoExamLogText) << command;
  }
}

}  // namespace
