// A lane's share of the blocking pool: a burst of its jobs takes no more than its width of the
// pool's threads, and a lane of one runs them in the order asked, through a shutdown too; a
// wait for the lane to empty returns once its jobs ran, or at its deadline with what is left.
#include "core/blocking_lane.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Jobs that wait for the test to let them go, noting the order they ran in.
struct Gate {
  std::mutex m;
  std::vector<int> order;
  std::promise<void> open_promise;
  std::shared_future<void> open = open_promise.get_future().share();
  std::once_flag opened;
  void let_go() {
    std::call_once(opened, [&] { open_promise.set_value(); });
  }
  int job(int n) {
    open.wait();
    std::lock_guard l(m);
    order.push_back(n);
    return n;
  }
};

// A coroutine's parameters live in its frame; a lambda's captures would not outlive the call.
// The even ones carry a name ("job 2"), as a write names what it writes.
asio::awaitable<void> ask(core::BlockingLane* lane, Gate* gate, int n, std::vector<int>* results,
                          std::atomic<int>* answered) {
  auto job = [gate, n] { return gate->job(n); };
  std::string name = n % 2 == 0 ? "job " + std::to_string(n) : std::string();
  auto r = co_await lane->run(std::move(job), std::move(name));
  (*results)[n] = r ? *r : -2;
  ++*answered;
}

// Lets the jobs go when the test leaves, also by a failed assertion: declared after the runtime,
// it opens the gate before the runtime's stop waits for the jobs, which would otherwise wait on
// the shut gate for ever. What the jobs touch is declared before the runtime, to outlive them.
struct OpensAtEnd {
  Gate& gate;
  ~OpensAtEnd() { gate.let_go(); }
};

template <typename Done>
bool eventually(Done done) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(BlockingLane, ABurstTakesOnlyItsWidthOfThePool) {
  Gate gate;
  std::atomic<int> answered = 0;
  std::vector<int> results(6, -1);
  core::Runtime rt({.workers = 2, .blocking_threads = 3});
  rt.start();
  OpensAtEnd opens{gate};
  core::BlockingLane lane(2);
  for (int n = 0; n < 6; ++n) rt.spawn(ask(&lane, &gate, n, &results, &answered));
  ASSERT_TRUE(eventually([&] { return lane.running() == 2 && lane.waiting() == 4; }));

  // Another kind's job finds a thread of the pool free while the burst waits on its disk.
  auto other = asio::co_spawn(
      rt.get_executor(),
      []() -> asio::awaitable<core::JoinResult<int>> { co_return co_await core::spawn_blocking([] { return 7; }); },
      asio::use_future);
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get(), 7);
  EXPECT_EQ(answered.load(), 0);

  gate.let_go();
  ASSERT_TRUE(eventually([&] { return answered.load() == 6; }));
  EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(lane.running(), 0u);
  rt.stop();
}

TEST(BlockingLane, JobsWaitingWhenShutdownBeginsStillRunInOrder) {
  Gate gate;
  std::atomic<int> answered = 0;
  std::vector<int> results(3, -1);
  core::Runtime rt({.workers = 1, .blocking_threads = 2});
  rt.start();
  OpensAtEnd opens{gate};
  core::BlockingLane lane(1);
  for (int n = 0; n < 3; ++n) rt.spawn(ask(&lane, &gate, n, &results, &answered));
  ASSERT_TRUE(eventually([&] { return lane.running() == 1 && lane.waiting() == 2; }));
  std::thread stopper([&] { rt.stop(); });
  ASSERT_TRUE(eventually([&] { return rt.stopping(); }));
  gate.let_go();
  stopper.join();
  EXPECT_EQ(gate.order, (std::vector<int>{0, 1, 2})) << "every job ran, in order";
}

TEST(BlockingLane, AJobThatThrowsAnswersAFailure) {
  core::Runtime rt({.workers = 1, .blocking_threads = 1});
  rt.start();
  core::BlockingLane lane(1);
  auto r = asio::co_spawn(
               rt.get_executor(),
               [&]() -> asio::awaitable<core::JoinResult<int>> {
                 auto job = []() -> int { throw std::runtime_error("disk gone"); };
                 co_return co_await lane.run(std::move(job));
               },
               asio::use_future)
               .get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::JoinError::Kind::failed);
  EXPECT_NE(r.error().message.find("disk gone"), std::string::npos);
  rt.stop();
}

struct DrainCase {
  const char* name;
  int jobs;     // asked for before the wait
  bool let_go;  // the gate opens while the wait runs
  core::BlockingLane::Drained drained;
};

class BlockingLaneDrain : public testing::TestWithParam<DrainCase> {};

TEST_P(BlockingLaneDrain, WaitEmpty) {
  const auto& c = GetParam();
  Gate gate;
  std::atomic<int> answered = 0;
  std::vector<int> results(c.jobs, -1);
  core::Runtime rt({.workers = 1, .blocking_threads = 2});
  rt.start();
  OpensAtEnd opens{gate};
  core::BlockingLane lane(1);
  for (int n = 0; n < c.jobs; ++n) rt.spawn(ask(&lane, &gate, n, &results, &answered));
  // Every job asked for, the first one taken from the queue and held at the gate. Asked in this
  // order, each count read on its own: once all are asked for, the others only settle.
  const std::size_t jobs = c.jobs;
  ASSERT_TRUE(eventually([&] {
    return lane.unfinished() == jobs && lane.running() == std::min<std::size_t>(jobs, 1) &&
           lane.waiting() == (jobs > 0 ? jobs - 1 : 0);
  }));

  std::thread opener;
  if (c.let_go)
    opener = std::thread([&] {
      // Once the wait has begun: the jobs it found then are what it must outlast.
      if (eventually([&] { return lane.emptying_waits() == 1; })) gate.let_go();
    });
  // A deadline that only a wait blocking for nothing or a lost wake-up would reach (the test's
  // time limit ends it first), or one that runs out with the gate shut.
  const bool runs_out = !c.let_go && c.jobs > 0;
  const auto drained = lane.wait_empty(std::chrono::steady_clock::now() + (runs_out ? 50ms : 1h));
  EXPECT_EQ(drained.at_start, c.drained.at_start);
  EXPECT_EQ(drained.left, c.drained.left);
  EXPECT_EQ(drained.left_names, c.drained.left_names) << "the named jobs left, in the order asked";
  if (c.let_go) {
    std::lock_guard l(gate.m);
    EXPECT_EQ(gate.order.size(), std::size_t(c.jobs)) << "the wait returned before every job ran";
  }
  if (opener.joinable()) opener.join();
  if (runs_out) {
    EXPECT_EQ(lane.running(), 1u);
    EXPECT_EQ(lane.waiting(), std::size_t(c.jobs - 1));
    gate.let_go();
    EXPECT_EQ(lane.wait_empty(std::chrono::steady_clock::now() + 1h).left, 0u);
  }
  ASSERT_TRUE(eventually([&] { return answered.load() == c.jobs; }));
  rt.stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockingLaneDrain,
                         testing::Values(
                             // Nothing queued: returns at once, without blocking (an empty exit is not held).
                             DrainCase{"Empty", 0, false, {0, 0}},
                             // Queued: waits until every job ran.
                             DrainCase{"QueuedJobsRunFirst", 3, true, {3, 0}},
                             // The deadline comes first: one running and two waiting are still to do.
                             DrainCase{"DeadlineReportsWhatIsLeft", 3, false, {3, 3, {"job 0", "job 2"}}}),
                         [](const testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.name); });

}  // namespace
