/*
 * Drives keep_awake_start with a FakeRequest and reads back what happened from a Journal shared
 * between threads. The started thread calls hold, then release once the guard has gone, and both
 * are noted with their thread id under the journal's mutex. The tests wait for a number of calls
 * before they look, and take the mutex to read the list. FakeRequest keeps the Journal by
 * reference, so the Journal has to outlive the thread's last call.
 */
#include "record/keep_awake.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace record {
namespace {

using namespace std::chrono_literals;

// What the fake requests saw, in order, across threads.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  // While false, FakeRequest::hold blocks before noting anything. Change it under the mutex and
  // then notify changed, or a waiting hold may sleep on.
  bool let_hold_return = true;

  void note(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  // Returns false after five seconds, so a missing call fails the test instead of hanging it. More
  // than n calls also count as success, which is why exact lists are compared separately.
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return calls.size() >= n; });
  }
};

class FakeRequest : public platform::AwakeRequest {
 public:
  FakeRequest(Journal& journal, bool refuse) : journal_(journal), refuse_(refuse) {}
  std::expected<void, std::string> hold() override {
    {
      // This lock has to end with its block: note locks the same mutex, which is not recursive, so
      // holding on to it would deadlock.
      std::unique_lock lock(journal_.mutex);
      journal_.changed.wait(lock, [&] { return journal_.let_hold_return; });
    }
    journal_.note("hold");
    if (refuse_) return std::unexpected(std::string("FakeInhibit"));
    return {};
  }
  void release() override { journal_.note("release"); }

 private:
  Journal& journal_;
  bool refuse_;
};

KeepAwakeDeps fake(Journal& journal, bool refuse = false) {
  KeepAwakeDeps deps;
  deps.make_request = [&journal, refuse] { return std::make_unique<FakeRequest>(journal, refuse); };
  return deps;
}

TEST(KeepAwake, DroppingTheGuardReleasesOnceOnTheSameThread) {
  Journal journal;
  {
    auto guard = keep_awake_start(fake(journal));
    ASSERT_TRUE(guard);
    ASSERT_TRUE(journal.wait_for_calls(1));
    // Leaves time for a wrong early release to reach the journal; without the pause the check
    // could pass before it happened.
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(journal.mutex);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"hold"})) << "held while the guard lives";
  }
  ASSERT_TRUE(journal.wait_for_calls(2));
  std::this_thread::sleep_for(20ms);
  std::lock_guard lock(journal.mutex);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"hold", "release"}));
  EXPECT_EQ(journal.threads[0], journal.threads[1]);
  EXPECT_NE(journal.threads[0], std::this_thread::get_id());
}

TEST(KeepAwake, StartingNeverWaitsForTheThread) {
  Journal journal;
  journal.let_hold_return = false;
  auto guard = keep_awake_start(fake(journal));
  ASSERT_TRUE(guard);
  // The thread is stuck in its request, yet the guard is here and can go.
  guard.reset();
  {
    std::lock_guard lock(journal.mutex);
    journal.let_hold_return = true;
  }
  journal.changed.notify_all();
  ASSERT_TRUE(journal.wait_for_calls(2));
  std::lock_guard lock(journal.mutex);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"hold", "release"}));
}

TEST(KeepAwake, ARefusedRequestIsToldOnceAndStillReleased) {
  Journal journal;
  ::testing::internal::CaptureStderr();
  auto guard = keep_awake_start(fake(journal, true));
  ASSERT_TRUE(guard);
  ASSERT_TRUE(journal.wait_for_calls(1));
  guard.reset();
  // hold is noted before it returns its refusal, so one call does not yet mean the message was
  // printed. The captured text is read after release has been noted too.
  ASSERT_TRUE(journal.wait_for_calls(2));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[power] FakeInhibit failed; the display may sleep during this exam\n");
}

TEST(KeepAwake, NoThreadNoGuard) {
  Journal journal;
  auto deps = fake(journal);
  // Reports failure without running the function it was given, so hold can never be reached and
  // the start must return no guard.
  deps.start_thread = [](std::function<void()>) { return false; };
  EXPECT_FALSE(keep_awake_start(std::move(deps)));
  std::this_thread::sleep_for(20ms);
  std::lock_guard lock(journal.mutex);
  EXPECT_TRUE(journal.calls.empty());
}

TEST(KeepAwake, MovingAGuardKeepsOneRequest) {
  Journal journal;
  auto first = keep_awake_start(fake(journal));
  ASSERT_TRUE(first);
  ASSERT_TRUE(journal.wait_for_calls(1));
  KeepAwakeGuard moved = std::move(*first);
  first.reset();  // the moved-from guard cuts nothing
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(journal.mutex);
    EXPECT_EQ(journal.calls.size(), 1u);
  }
  // Assigning over a live guard ends the one it replaces.
  Journal second_journal;
  auto second = keep_awake_start(fake(second_journal));
  ASSERT_TRUE(second);
  ASSERT_TRUE(second_journal.wait_for_calls(1));
  moved = std::move(*second);
  ASSERT_TRUE(journal.wait_for_calls(2));
  {
    std::lock_guard lock(second_journal.mutex);
    EXPECT_EQ(second_journal.calls, (std::vector<std::string>{"hold"}));
  }
  // What is left in second was moved from, so destroying it must not release the request that
  // moved now owns; that happens when last goes out of scope.
  second.reset();
  { KeepAwakeGuard last = std::move(moved); }
  ASSERT_TRUE(second_journal.wait_for_calls(2));
}

}  // namespace
}  // namespace record
