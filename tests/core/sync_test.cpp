/*
 * Checks the awaitable mutex, read-write lock and semaphore: the order of waiters, and what
 * happens when a holder or waiter is destroyed or cancelled. Most tests run on one thread and
 * advance by hand: they spawn a coroutine, call settle() until nothing is ready, then look at the
 * guard it left in a Held. The tests common to exclusive locks are typed and run once for each
 * lock kind. The last test drops that control and hammers the locks from several worker threads,
 * with counters that reveal two holders at once.
 */
#include "core/sync.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/runtime.hpp"

namespace asio = boost::asio;

namespace {

// Runs whatever is ready, without blocking.
void settle(asio::io_context& ctx) {
  // A context that has run out of work counts as stopped, and poll() would return at once without
  // this restart.
  ctx.restart();
  ctx.poll();
}

// Where a test coroutine leaves what it acquired, so the test decides when it is released.
template <typename Guard>
struct Held {
  // Empty until the lock is granted; resetting it destroys the guard and so releases the lock.
  std::optional<Guard> guard;
  bool aborted = false;
};

// Stores the guard outside the coroutine, so the lock stays held after the coroutine has ended.
// `out` must stay alive until then.
template <typename Guard>
asio::awaitable<void> take(asio::awaitable<Guard> acquiring, Held<Guard>* out) {
  try {
    out->guard.emplace(co_await std::move(acquiring));
  } catch (const boost::system::system_error& e) {
    // Only a cancelled wait counts as aborted; another system error leaves both members unset, and
    // the test's checks fail.
    out->aborted = e.code() == asio::error::operation_aborted;
  }
}

template <typename Guard>
asio::awaitable<void> take_and_note(asio::awaitable<Guard> acquiring, std::vector<int>* order, int id) {
  // The guard lives until the coroutine ends, just after the id is noted, and its release lets the
  // next waiter in.
  auto guard = co_await std::move(acquiring);
  order->push_back(id);
}

// Takes the lock, then waits for something that never comes: only destroying the
// coroutine's context ends it.
template <typename Guard>
asio::awaitable<void> take_and_hang(asio::awaitable<Guard> acquiring, bool* holding) {
  auto guard = co_await std::move(acquiring);
  *holding = true;
  // The timer expires at the largest time point, so the coroutine stays suspended with the guard
  // in its frame.
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

template <typename Guard>
void spawn(asio::io_context& ctx, asio::awaitable<Guard> acquiring, Held<Guard>& out) {
  asio::co_spawn(ctx, take(std::move(acquiring), &out), asio::detached);
}

// The three ways of holding something alone.
struct MutexKind {
  core::AsyncMutex lock;
  auto take() { return lock.lock(); }
};
struct WriterKind {
  core::AsyncRwLock lock;
  auto take() { return lock.write(); }
};
struct OnePermitKind {
  // With a single permit the semaphore excludes like a mutex, so the same tests apply.
  core::AsyncSemaphore lock{1};
  auto take() { return lock.acquire(); }
};

template <typename Kind>
class ExclusiveLock : public ::testing::Test {
 protected:
  using Guard = typename decltype(std::declval<Kind&>().take())::value_type;
  // Declared before `ctx` and so destroyed after it: coroutines still suspended in the context are
  // destroyed while the lock exists.
  Kind kind;
  asio::io_context ctx;

  // The lock held by `holder`, then a waiter from a context of its own (answered, for the test
  // to destroy) and a later waiter from ctx, queued in that order.
  std::unique_ptr<asio::io_context> queue_behind(Held<Guard>& holder, Held<Guard>& doomed_waiter, Held<Guard>& later) {
    // Each step settles before the next, which fixes the queue order. Two contexts are needed so
    // that the test can destroy one waiter and still run the other.
    spawn(ctx, kind.take(), holder);
    settle(ctx);
    auto doomed = std::make_unique<asio::io_context>();
    spawn(*doomed, kind.take(), doomed_waiter);
    settle(*doomed);
    spawn(ctx, kind.take(), later);
    settle(ctx);
    return doomed;
  }
};

using ExclusiveKinds = ::testing::Types<MutexKind, WriterKind, OnePermitKind>;
TYPED_TEST_SUITE(ExclusiveLock, ExclusiveKinds);

TYPED_TEST(ExclusiveLock, WaitersAreServedInArrivalOrder) {
  Held<typename TestFixture::Guard> first;
  spawn(this->ctx, this->kind.take(), first);
  settle(this->ctx);
  ASSERT_TRUE(first.guard);

  std::vector<int> order;
  for (int i = 0; i < 5; ++i) asio::co_spawn(this->ctx, take_and_note(this->kind.take(), &order, i), asio::detached);
  settle(this->ctx);
  EXPECT_TRUE(order.empty());

  // One release is enough for all five: waiter 0 gets the lock, notes its id and releases it to
  // waiter 1, and so on within a single settle().
  first.guard.reset();
  settle(this->ctx);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  // Free again afterwards.
  Held<typename TestFixture::Guard> again;
  spawn(this->ctx, this->kind.take(), again);
  settle(this->ctx);
  EXPECT_TRUE(again.guard);
}

TYPED_TEST(ExclusiveLock, AHolderDestroyedWhileSuspendedReleases) {
  auto doomed = std::make_unique<asio::io_context>();
  bool holding = false;
  asio::co_spawn(*doomed, take_and_hang(this->kind.take(), &holding), asio::detached);
  settle(*doomed);
  ASSERT_TRUE(holding);

  Held<typename TestFixture::Guard> next;
  spawn(this->ctx, this->kind.take(), next);
  settle(this->ctx);
  ASSERT_FALSE(next.guard);

  // Destroying the context destroys the suspended coroutine's frame, and with it the guard. `next`
  // is resumed through its own context, hence the settle() after this.
  doomed.reset();
  settle(this->ctx);
  EXPECT_TRUE(next.guard);
}

TYPED_TEST(ExclusiveLock, AQueuedWaiterDestroyedLeavesTheQueue) {
  Held<typename TestFixture::Guard> holder, doomed_waiter, later;
  auto doomed = this->queue_behind(holder, doomed_waiter, later);

  // Destroyed before the release, so the waiter is still queued. The next test swaps these two
  // steps.
  doomed.reset();
  holder.guard.reset();
  settle(this->ctx);
  EXPECT_FALSE(doomed_waiter.guard);
  EXPECT_TRUE(later.guard);
}

TYPED_TEST(ExclusiveLock, AWaiterGrantedButDestroyedBeforeResumingPassesItOn) {
  Held<typename TestFixture::Guard> holder, doomed_waiter, later;
  auto doomed = this->queue_behind(holder, doomed_waiter, later);

  holder.guard.reset();  // hands the lock to the waiter on `doomed`, which never runs again
  // The lock was already granted to this waiter, but its coroutine has not resumed and holds no
  // guard yet. The grant must be passed on to `later`, or the lock would stay taken for good.
  doomed.reset();
  settle(this->ctx);
  EXPECT_FALSE(doomed_waiter.guard);
  EXPECT_TRUE(later.guard);
}

TYPED_TEST(ExclusiveLock, ACancelledWaiterLeavesTheQueue) {
  Held<typename TestFixture::Guard> holder, cancelled, later;
  spawn(this->ctx, this->kind.take(), holder);
  settle(this->ctx);
  asio::cancellation_signal signal;
  asio::co_spawn(this->ctx, take(this->kind.take(), &cancelled),
                 asio::bind_cancellation_slot(signal.slot(), asio::detached));
  spawn(this->ctx, this->kind.take(), later);
  // Lets both waiters join the queue before the signal is sent, so the cancellation hits a wait in
  // progress.
  settle(this->ctx);

  signal.emit(asio::cancellation_type::terminal);
  settle(this->ctx);
  EXPECT_TRUE(cancelled.aborted);

  holder.guard.reset();
  settle(this->ctx);
  // The release must skip the cancelled waiter, whose coroutine has already ended, and reach
  // `later`.
  EXPECT_FALSE(cancelled.guard);
  EXPECT_TRUE(later.guard);
}

TEST(AsyncRwLock, ReadersShareAndAWriterWaitsForAllOfThem) {
  asio::io_context ctx;
  core::AsyncRwLock lock;
  Held<core::ReadGuard> r1, r2, r3;
  Held<core::WriteGuard> w;
  spawn(ctx, lock.read(), r1);
  spawn(ctx, lock.read(), r2);
  settle(ctx);
  EXPECT_TRUE(r1.guard && r2.guard);

  spawn(ctx, lock.write(), w);
  settle(ctx);
  EXPECT_FALSE(w.guard);
  // One of two readers leaves; the writer has to wait until the count of readers is zero.
  r1.guard.reset();
  settle(ctx);
  EXPECT_FALSE(w.guard);
  r2.guard.reset();
  settle(ctx);
  ASSERT_TRUE(w.guard);

  spawn(ctx, lock.read(), r3);
  settle(ctx);
  EXPECT_FALSE(r3.guard);
  // Releases through the guard's own unlock() while the guard object still sits in `w`.
  w.guard->unlock();
  settle(ctx);
  EXPECT_TRUE(r3.guard);
}

TEST(AsyncRwLock, AWaitingWriterHoldsBackLaterReaders) {
  asio::io_context ctx;
  core::AsyncRwLock lock;
  Held<core::ReadGuard> early, late;
  Held<core::WriteGuard> writer;
  spawn(ctx, lock.read(), early);
  settle(ctx);
  spawn(ctx, lock.write(), writer);
  // A reader could share the lock with `early`, but it arrives after the writer and must queue
  // behind it; otherwise a stream of readers could keep the writer out.
  spawn(ctx, lock.read(), late);
  settle(ctx);
  EXPECT_FALSE(late.guard) << "a reader overtook the waiting writer";

  early.guard.reset();
  settle(ctx);
  EXPECT_TRUE(writer.guard);
  EXPECT_FALSE(late.guard);
  writer.guard.reset();
  settle(ctx);
  EXPECT_TRUE(late.guard);
}

TEST(AsyncRwLock, ACancelledWriterLetsTheReadersBehindItIn) {
  asio::io_context ctx;
  core::AsyncRwLock lock;
  Held<core::ReadGuard> early, late;
  Held<core::WriteGuard> writer;
  spawn(ctx, lock.read(), early);
  settle(ctx);
  asio::cancellation_signal signal;
  asio::co_spawn(ctx, take(lock.write(), &writer), asio::bind_cancellation_slot(signal.slot(), asio::detached));
  spawn(ctx, lock.read(), late);
  settle(ctx);
  ASSERT_FALSE(late.guard);

  // `early` keeps its read lock throughout, so no release can wake `late`: removing the writer
  // from the queue must do it.
  signal.emit(asio::cancellation_type::terminal);
  settle(ctx);
  EXPECT_TRUE(writer.aborted);
  EXPECT_TRUE(late.guard) << "the reader stayed stuck behind a writer that had gone";
  EXPECT_TRUE(early.guard);
}

TEST(AsyncSemaphore, HandsOutItsPermitsAndQueuesTheRest) {
  asio::io_context ctx;
  core::AsyncSemaphore slots(2);
  Held<core::SemaphorePermit> a, b, c;
  spawn(ctx, slots.acquire(), a);
  spawn(ctx, slots.acquire(), b);
  spawn(ctx, slots.acquire(), c);
  settle(ctx);
  EXPECT_TRUE(a.guard && b.guard);
  EXPECT_FALSE(c.guard);
  EXPECT_EQ(slots.available(), 0u);

  b.guard.reset();
  settle(ctx);
  EXPECT_TRUE(c.guard);
  a.guard.reset();
  c.guard.reset();
  // Read without settle(): with no waiter left, the permits are back as soon as the guards are
  // destroyed.
  EXPECT_EQ(slots.available(), 2u);
}

// Many coroutines on several worker threads: nobody shares what is exclusive.
struct Tally {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<bool> overlap{false};
  // A plain int, not an atomic, so that only the lock protects it.
  int counter = 0;  // touched only while holding exclusively

  void enter(int allowed) {
    int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // `now` includes the caller, so with a limit of 1 a second holder sees 2 and records the
    // overlap.
    if (now > allowed) overlap = true;
  }
  void leave() { --inside; }
};

asio::awaitable<void> hammer_mutex(core::AsyncMutex& m, Tally& t, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto g = co_await m.lock();
    t.enter(1);
    int seen = t.counter;
    // Suspends between reading and writing the counter, so other tasks run while the lock is held
    // and this one may resume on another thread. If two tasks were inside, both could read 5 and
    // write 6, and one round would be lost.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    t.counter = seen + 1;
    // Must come before `g` is destroyed at the end of the round, or the next holder could enter
    // while this one is still counted.
    t.leave();
  }
}

asio::awaitable<void> hammer_rwlock(core::AsyncRwLock& l, Tally& writers, Tally& readers, int rounds, bool writer) {
  for (int i = 0; i < rounds; ++i) {
    if (writer) {
      auto g = co_await l.write();
      writers.enter(1);
      if (readers.inside.load() != 0) writers.overlap = true;
      int seen = writers.counter;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      writers.counter = seen + 1;
      writers.leave();
    } else {
      auto g = co_await l.read();
      // Readers may share, so the limit of 1048576 is far above the eight tasks; only a writer
      // seen inside marks an overlap here.
      readers.enter(1 << 20);
      if (writers.inside.load() != 0) readers.overlap = true;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      readers.leave();
    }
  }
}

TEST(AsyncLocks, HoldAcrossSeveralWorkerThreads) {
  core::Runtime rt({.workers = 4, .blocking_threads = 1});
  rt.start();
  constexpr int kTasks = 8, kRounds = 200;

  core::AsyncMutex m;
  Tally mutex_tally;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kTasks; ++i) done.push_back(rt.spawn(hammer_mutex(m, mutex_tally, kRounds), asio::use_future));

  core::AsyncRwLock rw;
  Tally writers, readers;
  for (int i = 0; i < kTasks; ++i)
    done.push_back(rt.spawn(hammer_rwlock(rw, writers, readers, kRounds, i % 2 == 0), asio::use_future));
  // Waits for all tasks, so the locks and tallies, which they use by reference, outlive them. It
  // also rethrows what a task threw.
  for (auto& f : done) f.get();

  EXPECT_EQ(mutex_tally.counter, kTasks * kRounds);
  EXPECT_FALSE(mutex_tally.overlap);
  // Even values of i write, which makes 4 of the 8 tasks: 4 * 200 = 800, against 1600 for the
  // mutex.
  EXPECT_EQ(writers.counter, kTasks / 2 * kRounds);
  EXPECT_FALSE(writers.overlap);
  EXPECT_FALSE(readers.overlap);
}

}  // namespace
