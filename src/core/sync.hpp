#pragma once

// Asynchronous locks for coroutines on the runtime: a mutex, a reader-writer lock and a
// counting semaphore. A waiting coroutine is suspended, never its thread. All three serve
// strictly in arrival order, readers and writers alike: a writer that waits holds back the
// readers that come after it, and a newcomer never overtakes a waiter.
//
//   core::AsyncMutex m;
//   auto guard = co_await m.lock();   // released when `guard` goes, or by guard.unlock()
//
// A guard is released however its scope ends, including when the coroutine holding it is
// destroyed without being resumed. A waiter that is destroyed (its io_context shut down) or
// cancelled (per-operation cancellation, e.g. an awaitable operator `||` with a timer) while
// queued leaves the queue; a cancelled wait throws boost::system::system_error with
// asio::error::operation_aborted, as every asio operation does. A waiter handed the lock but
// destroyed before it resumed passes it on. Safe to use from any number of threads.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace core {

namespace detail {

struct PermitState;

// A number of permits taken from one lock's state, given back when this is released or goes.
class Permits {
 public:
  Permits() noexcept = default;
  Permits(std::shared_ptr<PermitState> state, std::size_t count) noexcept;
  Permits(Permits&& other) noexcept;
  Permits& operator=(Permits&& other) noexcept;
  Permits(const Permits&) = delete;
  Permits& operator=(const Permits&) = delete;
  ~Permits();

  void release() noexcept;
  bool held() const noexcept { return count_ != 0; }

 private:
  std::shared_ptr<PermitState> state_;
  std::size_t count_ = 0;
};

std::shared_ptr<PermitState> make_permit_state(std::size_t permits);
boost::asio::awaitable<Permits> acquire(std::shared_ptr<PermitState> state, std::size_t count);
std::size_t available(PermitState& state);

struct MutexTag;
struct ReadTag;
struct WriteTag;
struct PermitTag;

}  // namespace detail

// Proof of holding a lock (or a permit). Move-only; releases on destruction.
template <typename Tag>
class [[nodiscard]] LockGuard {
 public:
  LockGuard() noexcept = default;
  explicit LockGuard(detail::Permits permits) noexcept : permits_(std::move(permits)) {}

  // Releases early; afterwards the guard holds nothing.
  void unlock() noexcept { permits_.release(); }
  bool owns_lock() const noexcept { return permits_.held(); }
  explicit operator bool() const noexcept { return owns_lock(); }

 private:
  detail::Permits permits_;
};

using MutexGuard = LockGuard<detail::MutexTag>;
using ReadGuard = LockGuard<detail::ReadTag>;
using WriteGuard = LockGuard<detail::WriteTag>;
using SemaphorePermit = LockGuard<detail::PermitTag>;

class AsyncMutex {
 public:
  AsyncMutex();
  boost::asio::awaitable<MutexGuard> lock();

 private:
  std::shared_ptr<detail::PermitState> state_;
};

// Readers share the lock; a writer holds it alone.
class AsyncRwLock {
 public:
  AsyncRwLock();
  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();

 private:
  std::shared_ptr<detail::PermitState> state_;
};

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits);
  boost::asio::awaitable<SemaphorePermit> acquire();
  // Permits free at this moment (a snapshot; another thread may take one the next instant).
  std::size_t available() const;

 private:
  std::shared_ptr<detail::PermitState> state_;
};

}  // namespace core
