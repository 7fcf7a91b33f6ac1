/*
 * Runs coroutines on a core::Runtime and checks how blocking jobs leave its workers, run on a
 * separate pool and bring a result or a JoinError back to the awaiting coroutine. Most state is
 * shared by reference between the test thread, a worker and a pool thread, so the tests wait on a
 * future, or stop the runtime, before they read it. The shutdown tests use one worker and one pool
 * thread, which makes the order of submission and execution predictable.
 */
#include "core/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <pthread.h>

namespace asio = boost::asio;

namespace {

// Asks the calling thread for its own name, so it must be called on the thread under test. The
// zeroed buffer gives an empty string if the call fails.
std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

core::RuntimeOptions small() { return {.workers = 2, .blocking_threads = 2}; }

TEST(SpawnBlocking, RunsOnThePoolAndResumesOnTheRuntime) {
  core::Runtime rt(small());
  rt.start();
  struct Seen {
    std::string job_thread, caller_thread;
    // Both flags start as the opposite of what is expected, so a job or coroutine that did not run
    // fails the checks.
    bool job_on_worker = true, resumed_on_worker = false;
    int value = 0;
  } seen;
  // The coroutine uses the captures through the lambda object, not through a copy in its frame.
  // `body` must therefore outlive the coroutine, which the blocking get() below ensures.
  auto body = [&]() -> asio::awaitable<void> {
    auto r = co_await core::spawn_blocking([&] {
      seen.job_thread = thread_name();
      seen.job_on_worker = rt.get_executor().running_in_this_thread();
      return 42;
    });
    seen.resumed_on_worker = rt.get_executor().running_in_this_thread();
    seen.caller_thread = thread_name();
    seen.value = r.value();
  };
  rt.spawn(body(), asio::use_future).get();

  EXPECT_EQ(seen.value, 42);
  EXPECT_FALSE(seen.job_on_worker);
  EXPECT_TRUE(seen.resumed_on_worker);
  EXPECT_TRUE(seen.job_thread.starts_with("cv-blocking")) << seen.job_thread;
  EXPECT_TRUE(seen.caller_thread.starts_with("cv-runtime")) << seen.caller_thread;
}

TEST(SpawnBlocking, AThrowingJobReachesItsCallerAsAFailure) {
  struct Case {
    const char* name;
    std::function<int()> job;
    const char* text;
  };
  // An int is no std::exception and has no what(), so its message can only be the general one. The
  // explicit `-> int` is needed because a body that only throws would be deduced as void.
  const Case cases[] = {
      {"std::exception", []() -> int { throw std::runtime_error("disk on fire"); },
       "the blocking job failed: disk on fire"},
      {"anything else", []() -> int { throw 7; }, "the blocking job failed with an exception of unknown type"},
  };
  core::Runtime rt(small());
  rt.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = [&]() -> asio::awaitable<core::JoinResult<int>> { co_return co_await core::spawn_blocking(c.job); };
    auto r = rt.spawn(body(), asio::use_future).get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, core::JoinError::Kind::failed);
    EXPECT_EQ(r.error().message, c.text);
  }
  // The runtime and its pool go on.
  auto after = [&]() -> asio::awaitable<core::JoinResult<void>> { co_return co_await core::spawn_blocking([] {}); };
  // Runs on the same runtime after both failures, so neither a worker nor the pool may have been
  // lost to an exception.
  EXPECT_TRUE(rt.spawn(after(), asio::use_future).get().has_value());
}

TEST(SpawnBlocking, InputsAreMovedInAndReleasedBeforeTheCallerResumes) {
  core::Runtime rt(small());
  rt.start();
  auto witness = std::make_shared<int>(0);
  // -1 is no possible use count, so it shows that the coroutine did not get as far as recording
  // one.
  long uses_when_resumed = -1;
  auto body = [&]() -> asio::awaitable<std::unique_ptr<int>> {
    auto owned = std::make_unique<int>(5);
    // The unique_ptr makes the job move-only, so this compiles only while spawn_blocking can take
    // a job without copying it. The shared_ptr copy raises the count of `witness` to 2 for as long
    // as the job lives.
    auto job = [w = witness, owned = std::move(owned)]() mutable {
      *owned += *w;
      // A capture is not a local variable, so it is not moved implicitly: std::move is required,
      // and so is `mutable` above.
      return std::move(owned);  // consumed: handed back as the result
    };
    auto r = co_await core::spawn_blocking(std::move(job));
    // Read right after resuming, before the coroutine does anything else; a job still alive
    // somewhere would make this 2.
    uses_when_resumed = witness.use_count();
    co_return std::move(r.value());
  };
  auto result = rt.spawn(body(), asio::use_future).get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 5);
  EXPECT_EQ(uses_when_resumed, 1);  // the job's copy was gone by then
}

TEST(SpawnBlocking, AJobQueuedAtShutdownIsCancelledAndItsInputsReleased) {
  core::Runtime rt({.workers = 1, .blocking_threads = 1});
  rt.start();
  std::promise<void> first_running;
  std::atomic<bool> second_ran = false;
  std::promise<core::JoinResult<void>> first_result, second_result;
  auto witness = std::make_shared<int>(0);

  // The first job occupies the only pool thread until shutdown begins.
  auto first = [&]() -> asio::awaitable<void> {
    first_result.set_value(co_await core::spawn_blocking([&] {
      first_running.set_value();
      while (!rt.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  };
  auto second = [&]() -> asio::awaitable<void> {
    auto job = [&second_ran, w = witness] { second_ran = true; };
    second_result.set_value(co_await core::spawn_blocking(std::move(job)));
  };
  rt.spawn(first());
  // Without this wait the second job could reach the pool first and run instead of being queued.
  first_running.get_future().wait();
  rt.spawn(second());
  // One worker: once this has run, the second task has submitted its job.
  asio::post(rt.context(), asio::use_future).get();

  // Shutdown turns stopping() true, which ends the first job's loop. The second job is still in
  // the queue at that moment.
  rt.stop();

  // A job that was already running finishes and delivers its result; only the queued one is
  // cancelled.
  EXPECT_TRUE(first_result.get_future().get().has_value());
  auto r = second_result.get_future().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, core::JoinError::Kind::cancelled);
  EXPECT_EQ(r.error().message, "the blocking job was cancelled before it ran: the runtime is shutting down");
  EXPECT_FALSE(second_ran);
  // The cancelled job held a second reference, which must be gone although the job did not run.
  EXPECT_EQ(witness.use_count(), 1);
}

// A save of the student's work must outlive a quit: kept jobs run whether they were queued when
// shutdown began or asked for after the pool took its last job.
TEST(SpawnBlocking, KeptJobsRunThroughShutdown) {
  core::Runtime rt({.workers = 1, .blocking_threads = 1});
  rt.start();
  std::promise<void> first_running, late_ran;
  std::atomic<bool> queued_ran = false, late_waited = false;
  std::promise<core::JoinResult<void>> queued_result;

  auto late = [&]() -> asio::awaitable<void> {
    auto job = [&late_ran] { late_ran.set_value(); };
    (void)co_await core::spawn_blocking_kept(std::move(job));
  };
  // The first job holds the only pool thread until shutdown has begun and the late job has run.
  auto first = [&]() -> asio::awaitable<void> {
    (void)co_await core::spawn_blocking([&] {
      first_running.set_value();
      while (!rt.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Spawned from the pool thread once shutdown has begun, so the runtime must still run a new
      // task at this point. The wait below occupies the only pool thread, so the late job has to
      // run elsewhere.
      rt.spawn(late());
      // Bounded only so that a dropped job fails the test instead of hanging it.
      late_waited = late_ran.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    });
  };
  auto queued = [&]() -> asio::awaitable<void> {
    auto job = [&queued_ran] { queued_ran = true; };
    queued_result.set_value(co_await core::spawn_blocking_kept(std::move(job)));
  };
  rt.spawn(first());
  first_running.get_future().wait();
  // Queued behind the first job before stop() is called, the same position in which an ordinary
  // job is cancelled.
  rt.spawn(queued());
  asio::post(rt.context(), asio::use_future).get();

  rt.stop();

  EXPECT_TRUE(late_waited);
  EXPECT_TRUE(queued_ran);
  EXPECT_TRUE(queued_result.get_future().get().has_value());
}

TEST(SpawnBlocking, OutsideARuntimeItFailsInsteadOfBlocking) {
  asio::io_context plain;
  auto body = []() -> asio::awaitable<core::JoinResult<int>> {
    co_return co_await core::spawn_blocking([] { return 1; });
  };
  auto f = asio::co_spawn(plain, body(), asio::use_future);
  // Nothing else drives this context, so run() must come before get(), which would otherwise wait
  // forever.
  plain.run();
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, core::JoinError::Kind::cancelled);
}

TEST(Runtime, ATaskEndingWithAnExceptionDoesNotStopTheRuntime) {
  core::Runtime rt(small());
  rt.start();
  auto throws = []() -> asio::awaitable<void> {
    throw std::runtime_error("task fault");
    // Unreachable, but it makes the lambda a coroutine. Without it the exception would leave the
    // call throws() in the test itself, not the spawned task.
    co_return;
  };
  // Spawned without a completion token, so no future takes the exception.
  rt.spawn(throws());
  auto fine = []() -> asio::awaitable<int> { co_return 3; };
  EXPECT_EQ(rt.spawn(fine(), asio::use_future).get(), 3);
}

}  // namespace
