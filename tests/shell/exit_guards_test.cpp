/*
 * Checks when a request to end the program is let go or held, which window is then asked, and what
 * the last step of an exit waits for and writes to the log. Cases set flags on fakes reached
 * through the process's object registry, call into the shell, then compare the recorded window
 * calls, exit requests and captured stderr. Slow disks are played by promises that a case fulfils
 * from a second thread or from the main loop. Kiosk state, the log's held lines and the signal
 * count belong to the process, so the order of steps within a case matters.
 */
#include "shell/exit_guards.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/manual_clock.hpp"
#include "guard_fakes.hpp"
#include "platform/ui.hpp"
#include "shell/kiosk.hpp"
#include "shell/log.hpp"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using Kind = platform::WindowEvent::Kind;

class ExitGuardTest : public guard_fakes::GuardTest {
 protected:
  void TearDown() override {
    // The signals an exit counted are the process's: the next case starts with none.
    testing::internal::CaptureStderr();
    // Writing the count also clears it, and the capture around the call keeps the line out of the
    // test run's own output.
    shell::write_ends_during_exit_count();
    testing::internal::GetCapturedStderr();
    guard_fakes::GuardTest::TearDown();
  }
  // True lets the exit go and false holds it. The question to the student is a side effect, found
  // afterwards in windows.calls and windows.emitted.
  bool exit_request() { return shell::on_exit_requested(windows, runtime, lifecycle); }
};

// One row of recorder answers, with the verdict expected from them. The row goes whole to the
// fake's answer_as; the last two fields are what the test compares.
struct RecorderCase {
  const char* name;
  bool started, quitting, busy;
  std::size_t open;
  bool sweep, waiting;
  bool unfinished;
  // How often the recorder may be asked whether stretches wait on disk: 1 when the verdict hangs
  // on that answer, 0 when an earlier flag has settled it.
  int waiting_asked;
};

class RecordingUnfinishedTest : public ExitGuardTest, public testing::WithParamInterface<RecorderCase> {};

TEST_P(RecordingUnfinishedTest, Decides) {
  const auto& c = GetParam();
  auto r = install_recorder();
  r->answer_as(c);
  EXPECT_EQ(shell::recording_unfinished(), c.unfinished);
  EXPECT_EQ(r->waiting_asked, c.waiting_asked) << "the files on disk are read only when nothing else decides";
}

// Together the rows fix an order of precedence. Quitting wins over everything, so the last row
// gives false despite started, busy and 3 open stretches. Otherwise started, busy or an open
// stretch gives true without a look at the disk. With none of those, the answer is that of the
// waiting stretches, and just while a sweep is on: sweep with waiting gives true after 1 question,
// waiting without a sweep gives false after 0.
INSTANTIATE_TEST_SUITE_P(
    Flags, RecordingUnfinishedTest,
    testing::Values(RecorderCase{"Idle", false, false, false, 0, false, true, false, 0},
                    RecorderCase{"Started", true, false, false, 0, true, true, true, 0},
                    RecorderCase{"Busy", false, false, true, 0, true, true, true, 0},
                    RecorderCase{"OpenStretch", false, false, false, 1, true, true, true, 0},
                    RecorderCase{"SweepWithStretchWaiting", false, false, false, 0, true, true, true, 1},
                    RecorderCase{"SweepWithNothingWaiting", false, false, false, 0, true, false, false, 1},
                    RecorderCase{"WaitingWithoutSweep", false, false, false, 0, false, true, false, 0},
                    RecorderCase{"QuittingWithStretchesOpen", true, true, true, 3, true, true, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With neither a recorder nor an upload source installed, both guards must answer false rather
// than fail, and open windows alone are no reason to ask anything.
TEST_F(ExitGuardTest, NoRecorderAndNoUploadsLetTheExitGo) {
  windows.open = {"main", "exam"};
  EXPECT_FALSE(shell::recording_unfinished());
  EXPECT_FALSE(shell::uploads_unconfirmed());
  EXPECT_TRUE(exit_request());
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(ExitGuardTest, UploadsHoldTheExitUntilConfirmed) {
  windows.open = {"main"};
  auto u = install_uploads();
  // A listed name does not hold the exit by itself: the first request below passes with the name
  // set, and the same request is refused once running is true.
  u->names = {"essay.pdf"};
  EXPECT_TRUE(exit_request());  // none running
  u->running = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(exit_request());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[quit] refused while a group-challenge upload is running"));
  // The order counts as well as the calls: the window is brought up before the question is
  // emitted, so the question does not land in a window that is still minimized or hidden.
  EXPECT_THAT(windows.calls, ElementsAre("unminimize main", "show main", "focus main", "emit ogc:quit-requested"));
  EXPECT_EQ(windows.emitted.at(0).payload, (nlohmann::json{{"names", {"essay.pdf"}}}));
  EXPECT_EQ(windows.emitted.at(0).target, "main");
  // running stays true here, so it is the confirmation alone that releases the exit, and it does
  // so without raising the window again.
  u->confirmed = true;
  windows.calls.clear();
  EXPECT_TRUE(exit_request());
  EXPECT_TRUE(windows.calls.empty());
}

// While the exam window is open the desk is hidden behind it: the question goes where the
// student can see it.
TEST_F(ExitGuardTest, UploadsAreAskedAboutInTheExamWindowWhileItIsOpen) {
  windows.open = {"main", "exam"};
  install_uploads()->running = true;
  EXPECT_FALSE(exit_request());
  EXPECT_THAT(windows.calls, ElementsAre("unminimize exam", "show exam", "focus exam", "emit ogc:quit-requested"));
  EXPECT_EQ(windows.emitted.at(0).target, "exam");
}

// The student's "quit anyway" for the recording meets the upload guard before the recording
// is touched: the question is asked in the exam window, and only once the student confirmed
// cancelling the uploads does the quit tear the recording down and ask to exit.
TEST_F(ExitGuardTest, QuitAnywayAsksEveryOtherGuardBeforeTearingDown) {
  // quit_anyway takes no windows argument, so the fake has to be found through the registry. The
  // deleter does nothing because the fixture owns the object: releasing the registry's reference
  // must not free it.
  core::register_object<platform::Windows>(std::shared_ptr<platform::Windows>(&windows, [](platform::Windows*) {}));
  auto r = install_recorder();
  r->started = true;
  auto u = install_uploads();
  u->running = true;
  u->names = {"essay.pdf"};
  windows.open = {"main", "exam"};

  testing::internal::CaptureStderr();
  auto held = run(shell::quit_anyway(r, lifecycle, std::chrono::milliseconds(300), std::chrono::milliseconds(1)));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[quit] refused while a group-challenge upload is running"));
  // A quit that was held answers with the text to show. One that went ahead answers nullopt, as
  // the second call below does.
  EXPECT_EQ(held, std::string(shell::kQuitHeldForUploadsText));
  EXPECT_EQ(r->quit_begun, 0) << "the recording was torn down while a question was still open";
  EXPECT_FALSE(r->quitting_);
  // No exit may have been asked for yet: the refusal has to leave both the recording and the
  // lifecycle as they were, so that the student can still change their mind.
  EXPECT_EQ(lifecycle.requests, 0);
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].event, "ogc:quit-requested");
  EXPECT_EQ(windows.emitted[0].target, "exam");
  EXPECT_EQ(windows.emitted[0].payload, (nlohmann::json{{"names", {"essay.pdf"}}}));

  u->confirmed = true;
  windows.emitted.clear();
  // The same call is simply made again after the confirmation. It now begins the recorder's quit
  // once, asks the lifecycle to exit once and emits no further question.
  EXPECT_EQ(run(shell::quit_anyway(r, lifecycle, std::chrono::milliseconds(300), std::chrono::milliseconds(1))),
            std::nullopt);
  EXPECT_EQ(r->quit_begun, 1);
  EXPECT_EQ(lifecycle.requests, 1);
  EXPECT_TRUE(windows.emitted.empty());
  // The exit the quit raised now goes through.
  EXPECT_TRUE(exit_request());
}

// Both guards would refuse here, yet a single event is expected per request, so the student gets
// one question at a time. The exam window receives its own close event with quit set to true,
// while the desk, asked once no exam window is open, receives a different event.
TEST_F(ExitGuardTest, RecordingAsksTheExamWindowElseTheDesk) {
  auto r = install_recorder();
  r->started = true;
  install_uploads()->running = true;  // the recording decides first
  windows.open = {"main", "exam"};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(exit_request());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[quit] refused while a recording is still open or finishing"));
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].event, "exam:close-requested");
  EXPECT_EQ(windows.emitted[0].payload, (nlohmann::json{{"quit", true}}));

  windows.open = {"main"};
  windows.emitted.clear();
  EXPECT_FALSE(exit_request());
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].event, "recording:quit-requested");
  // Being asked changes nothing: after two refused requests the recording has not begun to quit
  // and no exit has been requested.
  EXPECT_EQ(r->quit_begun, 0);
  EXPECT_EQ(lifecycle.requests, 0);
}

// windows.open stays empty, so there is nobody to ask. The request is still refused at once, and
// the finishing goes on in the background until it raises an exit of its own, which is why this
// case polls instead of checking straight away.
TEST_F(ExitGuardTest, WithNoWindowTheRecordingIsFinishedAndTheProgramExits) {
  auto r = install_recorder();
  r->busy = true;
  r->open = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(exit_request());
  // Polls for up to 100 x 5 ms, half a second, and stops as soon as the background work has begun
  // the quit. If it never does, the expectation below fails instead of the case hanging.
  for (int i = 0; i < 100 && r->quit_begun == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(r->quit_begun, 1);
  // The recorder is still busy with one stretch open during these 450 ms, so an exit that did not
  // wait for it would show up as a request in the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_EQ(lifecycle.requests, 0) << "exited while the recording was still finishing";
  // Only now can the finish be seen as done. The log line expected below says 0 in flight because
  // open is 0 when the wait ends; the next case leaves it at 2 and expects 2.
  r->busy = false;
  r->open = 0;
  for (int i = 0; i < 200 && lifecycle.requests == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lifecycle.requests, 1);
  EXPECT_EQ(lifecycle.last_code, 0);
  EXPECT_THAT(err, HasSubstr("[quit] no window left to ask in; finishing the recording, then quitting"));
  EXPECT_THAT(
      err, HasSubstr("[quit] quitting with 0 finish(es) in flight; what is left on disk is sent at the next launch"));
  // The exit it raises finds the engine quitting: the recording no longer holds it.
  EXPECT_TRUE(exit_request());
}

TEST_F(ExitGuardTest, TheQuitGivesUpWaitingAtItsBound) {
  auto r = std::make_shared<guard_fakes::Recorder>();
  // Nothing lowers this count during the wait, so the bound alone can end it. The manual clock
  // records each sleep, which lets the schedule be checked exactly: with a bound of 300 ms and a
  // step of 200 ms, the first sleep is 200 and the second is the 300 - 200 = 100 that remain.
  r->open = 2;
  auto clock = std::make_shared<fakes::ManualClock>();
  testing::internal::CaptureStderr();
  run(shell::finish_recording_then_exit(r, lifecycle, std::chrono::milliseconds(300), std::chrono::milliseconds(200),
                                        true, clock));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[quit] quitting with 2 finish(es) in flight"));
  using ms = std::chrono::milliseconds;
  EXPECT_THAT(clock->sleeps(), ElementsAre(ms(200), ms(100))) << "a check every 200 ms, the last cut at the bound";
  EXPECT_EQ(lifecycle.requests, 1);
  EXPECT_TRUE(r->quitting_);
}

// Three states in a fixed order: kiosk state never asked for, present but off, and on. The menu is
// switched back in the first and the last, and left alone in the middle one.
TEST_F(ExitGuardTest, FinalExitRestoresTheMenuUnlessKioskModeWasOff) {
  install_menu();
  shell::on_final_exit();  // kiosk mode never used
  EXPECT_THAT(menus.switched, ElementsAre("submenu help on", "item about on", "item settings on"));
  menus.switched.clear();
  // The bare call matters. Before it the final exit switched the menu on; after it, with the state
  // present and off, the same call switches nothing. Asking for the state any earlier in this case
  // would break the first expectation.
  shell::kiosk_state();
  shell::on_final_exit();
  EXPECT_TRUE(menus.switched.empty());
  shell::kiosk_state()->on = true;
  shell::on_final_exit();
  EXPECT_EQ(menus.switched.size(), 3u);
  // The final exit also turns the flag off, so a further one would find kiosk mode already ended.
  EXPECT_FALSE(shell::kiosk_state()->on);
}

// The end of the program is the last chance to say how many failures the log held back.
TEST_F(ExitGuardTest, FinalExitWritesTheCountOfHeldLines) {
  shell::log_detail::reset_log_dir();
  testing::internal::CaptureStderr();
  // Each message ends in a different character, so the lines are held for sharing a scope and not
  // for being equal. The expected count is worked out from the limit per scope, 30 minus that
  // limit, so the case follows a changed limit as long as it stays below 30.
  for (int i = 0; i < 30; ++i) shell::log_held("invoke.exit-test", std::string("failed: ") + char('a' + i));
  shell::on_final_exit();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[invoke.exit-test] " +
                        std::to_string(30 - shell::log_detail::held_lines_per_scope) + " more held\n"));
  shell::log_detail::reset_log_dir();
}

TEST_F(ExitGuardTest, FinalExitWaitsForTheCleanExitMarkWithinItsBound) {
  auto log = install<shell::ExamLogExitSource, guard_fakes::ExamLog>();
  std::atomic<bool> written{false};
  std::thread disk([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Set before the promise is fulfilled, so that an exit woken by the promise is certain to find
    // it true.
    written = true;
    log->written.set_value();
  });
  shell::on_final_exit();
  // Has to be read before the join: once the thread has ended it is true in every case and would
  // no longer prove that the exit waited.
  EXPECT_TRUE(written) << "the process would have ended before the mark was on disk";
  disk.join();
  EXPECT_EQ(log->closes, 1);
}

TEST_F(ExitGuardTest, FinalExitDoesNotWaitForeverForTheMark) {
  // The promise in this log is never fulfilled, so the 150 ms passed below is what ends the wait.
  // The 2 s limit on the elapsed time leaves ample slack for a slow machine.
  auto log = install<shell::ExamLogExitSource, guard_fakes::ExamLog>();
  testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  shell::on_final_exit({}, std::chrono::milliseconds(150));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[quit] the exam log's clean exit was not written in time"));
}

// The stretches whose folders were removed are kept by the engine while the exit waits, within
// the mark's bound: the process must not end before they are, nor hang on a disk that never
// answers.
struct KeptCase {
  const char* what;
  // An answer comes in two kinds: a default-constructed string means the stretches were kept, and
  // other text is the reason they were not, which the log line must quote.
  std::optional<std::string> kept;  // none: never answered
  const char* logged;               // "" for no line
};

class FinalExitKeepsStretchesTest : public ExitGuardTest, public testing::WithParamInterface<KeptCase> {};

TEST_P(FinalExitKeepsStretchesTest, WithinItsBound) {
  const auto& c = GetParam();
  auto r = install_recorder();
  r->hold_stretches = true;
  std::atomic<bool> answered{false};
  std::thread disk;
  // With no answer to give, no thread is started and the promise stays open, so the exit can end
  // just by its 600 ms bound. With one, it comes after 200 ms, well within that bound.
  if (c.kept)
    disk = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      answered = true;
      r->stretches_kept.set_value(*c.kept);
    });
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  shell::on_final_exit({"SIGTERM", false}, std::chrono::milliseconds(600));
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string err = testing::internal::GetCapturedStderr();
  // In the case without an answer the thread was never started, and joining such a thread throws.
  // The join also has to come before the locals it refers to go out of scope.
  if (disk.joinable()) disk.join();
  EXPECT_EQ(r->stretches_kept_asked, 1);
  if (c.kept) {
    EXPECT_TRUE(answered) << "the process would have ended before they were kept";
  }
  EXPECT_LT(took, std::chrono::seconds(3));
  if (*c.logged)
    EXPECT_THAT(err, HasSubstr(c.logged));
  else
    EXPECT_THAT(err, testing::Not(HasSubstr("could not be kept")));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FinalExitKeepsStretchesTest,
    testing::Values(
        KeptCase{"KeptAWhileLater", std::string(), ""},
        KeptCase{"NotKept", std::string("rs-1: No space left on device"),
                 "[quit] a recording stretch whose folder was removed could not be kept for the next launch: rs-1: No "
                 "space left on device\n"},
        KeptCase{"ADiskThatNeverAnswers", std::nullopt,
                 "[quit] a recording stretch whose folder was removed could not be kept for the next launch in "
                 "time\n"}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.what); });

// The page's writes in two real lanes, each job held until the test lets the disk go.
class PageWrites : public shell::PageWritesSource {
 public:
  // The order of page_write_lanes and the labels given there show up in the log: answers are
  // listed before drafts.
  core::BlockingLane answers{2}, drafts{2};
  std::promise<void> disk_promise;
  // A shared future, because several jobs wait on the same disk at once. It must be declared after
  // disk_promise, since members are initialized in order of declaration and this one is taken from
  // the promise.
  std::shared_future<void> disk = disk_promise.get_future().share();
  std::once_flag disk_gone;
  // Lets the held jobs go, once however often asked: a test that failed early still ends them.
  void let_go() {
    // Fulfilling a promise twice throws, hence the flag. It knows only of calls made through here:
    // a test that sets disk_promise itself must not call let_go as well.
    std::call_once(disk_gone, [this] { disk_promise.set_value(); });
  }
  std::atomic<int> written{0};
  // What the exit kept of the answers it had to leave, for the next launch.
  std::shared_ptr<std::vector<std::string>> noted = std::make_shared<std::vector<std::string>>();
  std::vector<Lane> page_write_lanes() const override {
    // Takes its own reference to the list, so the callback does not depend on this object for it.
    // The empty result reports success. The drafts lane below is given no such callback, so drafts
    // left behind are counted but not noted.
    auto note = [noted = noted](const std::vector<std::string>& names) -> std::expected<void, std::string> {
      noted->insert(noted->end(), names.begin(), names.end());
      return {};
    };
    return {{"unsent answer(s)", &answers, note}, {"essay draft(s)", &drafts}};
  }
  // Asks for a write in `lane` on the runtime; answers once the lane holds it (or, with the disk
  // let go, has run it).
  void write(core::Runtime& runtime, core::BlockingLane& lane, std::string name = {}) {
    // Jobs not done yet, as a wait that ends at once finds them.
    auto unfinished = [&lane] { return lane.wait_empty(std::chrono::steady_clock::now()).at_start; };
    // The loop at the end waits for one of two baselines to move: the lane's count when the job is
    // held, or written when the disk is already free. Watching the count alone could spin forever,
    // because a quick job may enter and leave between two looks.
    const auto before = unfinished();
    const int written_before = written;
    // The coroutine takes what it needs as parameters, which are kept in its frame. Captures would
    // live in the lambda object, a temporary gone at the end of this statement while the coroutine
    // may still be suspended. The two pointers are not owning, so this object must outlive the
    // job.
    runtime.spawn([](PageWrites* self, core::BlockingLane* lane, std::string name) -> boost::asio::awaitable<void> {
      auto job = [self] {
        self->disk.wait();
        return ++self->written;
      };
      (void)co_await lane->run(std::move(job), std::move(name));
    }(this, &lane, std::move(name)));
    while (unfinished() == before && written == written_before) std::this_thread::yield();
  }
};

TEST_F(ExitGuardTest, FinalExitWaitsForThePageWritesStillQueued) {
  auto writes = install<shell::PageWritesSource, PageWrites>();
  for (int i = 0; i < 3; ++i) writes->write(runtime, writes->answers);
  // The disk goes once the exit waits for the lane, so the writes end only while it waits.
  std::thread disk([&] {
    // Waits for the exit to be seen waiting on the lane, rather than for a guessed time. After 10
    // s the disk is let go regardless, so an exit that never waits fails an expectation and does
    // not hang the run.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writes->answers.emptying_waits() == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    writes->disk_promise.set_value();
  });
  testing::internal::CaptureStderr();
  shell::on_final_exit();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(writes->written, 3) << "the process would have ended with writes still queued";
  EXPECT_THAT(err, HasSubstr("[quit] waited for 3 page write(s) to reach the disk"));
  disk.join();
}

TEST_F(ExitGuardTest, FinalExitNamesThePageWritesLeftWhenItsBoundRunsOut) {
  auto writes = install<shell::PageWritesSource, PageWrites>();
  for (int i = 0; i < 3; ++i) writes->write(runtime, writes->answers, "app-1/q" + std::to_string(i));
  writes->write(runtime, writes->drafts);
  testing::internal::CaptureStderr();
  // The third argument bounds the page writes apart from the second, which bounds the clean exit
  // mark. Nothing frees the disk within these 50 ms, so 3 answers and 1 draft are left, the 4 in
  // the line. The draft was queued without a name and appears as a count alone.
  shell::on_final_exit({}, shell::kCleanExitBound, std::chrono::milliseconds(50));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[quit] quitting with 4 page write(s) not yet on disk: 3 unsent answer(s) (app-1/q0, "
                             "app-1/q1, app-1/q2), 1 essay draft(s)\n"));
  EXPECT_THAT(*writes->noted, ElementsAre("app-1/q0", "app-1/q1", "app-1/q2")) << "kept for the next launch";
  EXPECT_THAT(err, HasSubstr("[quit] what was left is named to the student at the next launch\n"));
  // The held jobs still refer to this object and its lanes, so they are released and both lanes
  // drained before the case ends.
  writes->disk_promise.set_value();
  for (auto* lane : {&writes->answers, &writes->drafts})
    EXPECT_EQ(lane->wait_empty(std::chrono::steady_clock::now() + std::chrono::seconds(10)).left, 0u);
}

// The disk goes only from the main loop: an exit that blocked the loop while it waited would
// see its bound run out with every write still queued.
TEST_F(ExitGuardTest, FinalExitKeepsTheMainLoopAnsweringWhileItWaitsBehindANotice) {
  auto writes = install<shell::PageWritesSource, PageWrites>();
  core::register_object<platform::Windows>(std::shared_ptr<platform::Windows>(&windows, [](platform::Windows*) {}));
  for (int i = 0; i < 3; ++i) writes->write(runtime, writes->answers);
  // Posted before the exit starts, so it runs only if the exit itself keeps the main loop turning.
  platform::ui::post([writes] { writes->let_go(); });
  testing::internal::CaptureStderr();
  shell::on_final_exit({}, shell::kCleanExitBound, std::chrono::seconds(5));
  const std::string err = testing::internal::GetCapturedStderr();
  // Read before the let_go below, which would free the writes anyway and make the count worthless
  // as proof.
  const int written = writes->written;
  writes->let_go();  // for the runtime's stop, should the loop not have run
  EXPECT_EQ(written, 3);
  EXPECT_THAT(err, HasSubstr("[quit] waited for 3 page write(s) to reach the disk"));
  EXPECT_THAT(windows.calls, ElementsAre("ending notice Saving your answers…"));
}

// The display goes while the exit waits: the second call, made from inside the first's loop,
// finishes the same wait without windows (the process ends when it returns). The end is said
// by its first cause: the display's after an exit request, a signal's when one came first.
struct AgainCase {
  // first is the cause given to the outer call. ended_by is the name the closing line must carry
  // after the display has gone during that call's wait.
  const char* name;
  platform::ExitCause first;
  const char* ended_by;
};
class FinalExitAgainTest : public ExitGuardTest, public testing::WithParamInterface<AgainCase> {};

TEST_P(FinalExitAgainTest, FinishesTheWaitWithoutWindows) {
  const auto& c = GetParam();
  auto writes = install<shell::PageWritesSource, PageWrites>();
  auto log = install<shell::ExamLogExitSource, guard_fakes::ExamLog>();
  // The mark is answered in advance, which leaves the page writes as the thing that keeps both
  // calls waiting.
  log->written.set_value();
  core::register_object<platform::Windows>(std::shared_ptr<platform::Windows>(&windows, [](platform::Windows*) {}));
  for (int i = 0; i < 3; ++i) writes->write(runtime, writes->answers);
  // Starts at -1 so that a second call that never ran, or never returned, cannot be taken for one
  // that returned with 0 writes done.
  int written_when_it_returned = -1;
  platform::ui::post([&] {
    shell::on_final_exit({"the loss of the display", false});
    written_when_it_returned = writes->written;
  });
  // Once both calls wait for the lane.
  std::thread disk([&] {
    // Two waits on the lane mean that both calls are inside it. Freeing the disk after the first
    // could let the outer call finish before the nested one had joined the wait.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writes->answers.emptying_waits() < 2 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    writes->let_go();
  });
  testing::internal::CaptureStderr();
  shell::on_final_exit(c.first);
  const std::string err = testing::internal::GetCapturedStderr();
  disk.join();
  EXPECT_EQ(written_when_it_returned, 3) << "the second call returned before the writes were on disk";
  EXPECT_EQ(log->closes, 1) << "the mark is asked for once";
  EXPECT_THAT(windows.calls, ElementsAre("ending notice Saving your answers…"));
  EXPECT_THAT(err, HasSubstr("[quit] the loss of the display while the exit waited: the wait goes on without "
                             "windows\n"));
  EXPECT_THAT(err, HasSubstr(std::string("[quit] ended by ") + c.ended_by + ": every page write on disk\n"));
}

INSTANTIATE_TEST_SUITE_P(Ends, FinalExitAgainTest,
                         testing::Values(AgainCase{"AfterAnExitRequest", {}, "the loss of the display"},
                                         AgainCase{"AfterASignal", {"SIGTERM", true}, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal while an exit request's exit waits (a relaunch, the menu's Quit): it decides the
// end, which the exit then says as its own; one after it only goes on with it.
TEST_F(ExitGuardTest, ASignalWhileTheExitWaitsDecidesTheEnd) {
  auto writes = install<shell::PageWritesSource, PageWrites>();
  core::register_object<platform::Windows>(std::shared_ptr<platform::Windows>(&windows, [](platform::Windows*) {}));
  for (int i = 0; i < 3; ++i) writes->write(runtime, writes->answers);
  // Runs inside the exit's own loop, so both signals arrive while the writes are held. The second
  // argument names the signal that has already decided the end, and the disk is let go last so
  // that the wait cannot finish before them.
  platform::ui::post([writes] {
    shell::on_end_during_exit({"SIGTERM"}, "");
    shell::on_end_during_exit({"SIGINT"}, "SIGTERM");
    writes->let_go();
  });
  testing::internal::CaptureStderr();
  shell::on_final_exit({}, shell::kCleanExitBound, std::chrono::seconds(5));
  const std::string err = testing::internal::GetCapturedStderr();
  writes->let_go();
  EXPECT_THAT(err, HasSubstr("[quit] SIGTERM while the exit waited: the program ends with it, not started again\n"));
  EXPECT_THAT(err, HasSubstr("[quit] SIGINT while the exit waited: the end by SIGTERM goes on\n"));
  EXPECT_THAT(err, HasSubstr("[quit] ended by SIGTERM: every page write on disk\n"));
}

// A flood of signals while the exit waits (a script gone wrong): each name's first is written,
// the rest counted in one line at the end, so the log keeps the session's history.
TEST_F(ExitGuardTest, SignalsWhileTheExitWaitsAreWrittenOnceEachAndCounted) {
  testing::internal::CaptureStderr();
  shell::on_end_during_exit({"SIGTERM"}, "");
  // Of the 1 + 1000 + 1 + 1 + 500 = 1503 calls here, three are the first of their name and are
  // written. The other 1500 are counted: SIGHUP 1500 - 1 = 1499, and the second SIGTERM.
  for (int i = 0; i < 1000; ++i) shell::on_end_during_exit({"SIGHUP"}, "SIGTERM");
  shell::on_end_during_exit({"SIGINT"}, "SIGTERM");
  shell::on_end_during_exit({"SIGTERM"}, "SIGTERM");
  for (int i = 0; i < 500; ++i) shell::on_end_during_exit({"SIGHUP"}, "SIGTERM");
  const std::string during = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  shell::write_ends_during_exit_count();
  shell::write_ends_during_exit_count();
  const std::string at_end = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  // Cuts each line down to its message: from two characters past the first closing bracket, which
  // skips the bracket and the space, up to the newline.
  for (std::size_t at = 0, next; (next = during.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(during.substr(during.find(']', at) + 2, next - during.find(']', at) - 2));
  EXPECT_THAT(lines, ElementsAre("SIGTERM while the exit waited: the program ends with it, not started again",
                                 "SIGHUP while the exit waited: the end by SIGTERM goes on",
                                 "SIGINT while the exit waited: the end by SIGTERM goes on"));
  EXPECT_THAT(at_end, HasSubstr("[quit] at least 1500 more signal(s) came while the exit waited (SIGHUP 1499, SIGTERM 1)\n"));
  // The first newline being the last character proves there is exactly one line, although the
  // count was asked for twice.
  EXPECT_EQ(at_end.find('\n'), at_end.size() - 1) << "one line at the end, and none for a count already said";
}

struct ForcedCase {
  const char* name;
  // The second value of the cause tells whether the windows can still be used: with true the
  // notice is shown and the menu switched back, with false neither happens.
  platform::ExitCause cause;
  std::size_t open_stretches;
  std::vector<std::string> calls;  // of the windows
  bool menu_switched;
  const char* ended;
};

class ForcedEndTest : public ExitGuardTest, public testing::WithParamInterface<ForcedCase> {};

// An end past the guards still waits for the writes, and says what it ended and left.
TEST_P(ForcedEndTest, WaitsAndSaysWhatItLeft) {
  const auto& c = GetParam();
  install_menu();
  // Kiosk mode has to be on for the menu to need restoring. Otherwise an untouched menu would say
  // nothing about the display being gone.
  shell::kiosk_state()->on = true;
  auto writes = install<shell::PageWritesSource, PageWrites>();
  core::register_object<platform::Windows>(std::shared_ptr<platform::Windows>(&windows, [](platform::Windows*) {}));
  // The stretches stay open throughout. A forced end does not wait for the recording to finish; it
  // reports how many are left, and leaves that part out of the line when there are none.
  install_recorder()->open = c.open_stretches;
  writes->write(runtime, writes->answers);
  std::thread disk([&] {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writes->answers.emptying_waits() == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    writes->disk_promise.set_value();
  });
  testing::internal::CaptureStderr();
  shell::on_final_exit(c.cause);
  const std::string err = testing::internal::GetCapturedStderr();
  disk.join();
  EXPECT_EQ(writes->written, 1);
  EXPECT_EQ(windows.calls, c.calls);
  EXPECT_EQ(!menus.switched.empty(), c.menu_switched) << "no menu to switch once the display has gone";
  EXPECT_THAT(err, HasSubstr("[quit] " + c.cause.forced_by + ": ending past the exit guards\n"));
  EXPECT_THAT(err, HasSubstr(c.ended));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ForcedEndTest,
    testing::Values(ForcedCase{"Signal",
                               {"SIGTERM", true},
                               2,
                               {"ending notice Saving your answers…"},
                               true,
                               "[quit] ended by SIGTERM: every page write on disk; 2 open recording stretch(es) left "
                               "on disk for the next launch's sweep\n"},
                    ForcedCase{"DisplayGone",
                               {"the loss of the display", false},
                               0,
                               {},
                               false,
                               "[quit] ended by the loss of the display: every page write on disk\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitGuardTest, FinalExitWithNoPageWritesQueuedDoesNotWaitForThem) {
  auto writes = install<shell::PageWritesSource, PageWrites>();
  // The disk is free before the write is made, and the lane is seen empty before the exit starts.
  // A lane that was used but has drained must not be mentioned.
  writes->disk_promise.set_value();
  writes->write(runtime, writes->answers);
  ASSERT_EQ(writes->answers.wait_empty(std::chrono::steady_clock::now() + std::chrono::seconds(10)).left, 0u);
  testing::internal::CaptureStderr();
  shell::on_final_exit();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(HasSubstr("page write")));
}

struct DeskCase {
  const char* name;
  std::set<std::string, std::less<>> open;
  bool recording, uploads;
  bool prevented;
  std::vector<std::string> calls;
  const char* log;
};

class DeskCloseTest : public ExitGuardTest, public testing::WithParamInterface<DeskCase> {};

TEST_P(DeskCloseTest, Close) {
  const auto& c = GetParam();
  windows.open = c.open;
  install_recorder()->started = c.recording;
  install_uploads()->running = c.uploads;
  platform::WindowEvent e{Kind::CloseRequested};
  testing::internal::CaptureStderr();
  // The handler gives its verdict through the event it is passed: prevent_close set to true
  // refuses the close.
  shell::main_window_events(windows, e);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.prevent_close, c.prevented);
  EXPECT_EQ(windows.calls, c.calls);
  // Tests the first character of the expected text. Without an expected text the check is the
  // stricter one: nothing at all may have been written.
  if (*c.log)
    EXPECT_THAT(err, HasSubstr(c.log));
  else
    EXPECT_EQ(err, "");
}

const std::vector<std::string> kRaiseMain = {"unminimize main", "show main", "focus main"};
// Works on a copy, so the shared prefix stays the same for each row that uses it.
std::vector<std::string> raise_and(const char* emit) {
  auto v = kRaiseMain;
  v.push_back(emit);
  return v;
}

// Closing the desk is judged differently from an exit. A recording holds it only while no exam
// window is open, since that window stays when the desk goes. Uploads hold it either way, so the
// last row, with both under way, expects the upload question in the exam window and no recording
// question.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeskCloseTest,
    testing::Values(DeskCase{"Idle", {"main"}, false, false, false, {}, ""},
                    DeskCase{"Recording",
                             {"main"},
                             true,
                             false,
                             true,
                             raise_and("emit recording:quit-requested"),
                             "[quit] desk close refused while a recording is still finishing"},
                    DeskCase{"RecordingWithExamOpen", {"main", "exam"}, true, false, false, {}, ""},
                    DeskCase{"Uploads", {"main"}, false, true, true, raise_and("emit ogc:quit-requested"), ""},
                    // The desk is hidden behind the exam window: the exam window asks.
                    DeskCase{"UploadsWithExamOpen",
                             {"main", "exam"},
                             true,
                             true,
                             true,
                             {"unminimize exam", "show exam", "focus exam", "emit ogc:quit-requested"},
                             ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitGuardTest, DeskFocusTellsTheDeskOnly) {
  windows.open = {"main"};
  // Three events go in and two emits are expected: losing the focus is not reported.
  platform::WindowEvent focused{Kind::Focused}, unfocused{Kind::Unfocused};
  shell::main_window_events(windows, focused);
  shell::main_window_events(windows, unfocused);
  shell::main_window_events(windows, focused);
  ASSERT_EQ(windows.emitted.size(), 2u);
  for (const auto& e : windows.emitted) {
    EXPECT_EQ(e.event, "app:focused");
    EXPECT_EQ(e.payload, nullptr);
    EXPECT_EQ(e.target, "main");
  }
  windows.emit_error = "gone";
  shell::main_window_events(windows, focused);  // a failure to tell it is ignored
}

}  // namespace
