#include "core/sync.hpp"

#include <limits>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace asio = boost::asio;

namespace core {

namespace detail {

namespace {

// Readers take one permit each, a writer takes them all.
constexpr std::size_t kReaderPermits = std::size_t{1} << 30;

using WaitHandler = asio::any_completion_handler<void(boost::system::error_code, Permits)>;

class WaitService;

// One coroutine waiting for permits. Until it leaves the queue, `status`, `handler` and
// `in_queue` belong to the lock's mutex; whoever moves it out of `queued` owns the rest.
struct Wait {
  enum class Status { queued, granted, withdrawn };

  // The handler is only ever move-constructed: Boost 1.81's move assignment of
  // any_completion_handler wraps the handler inside itself.
  explicit Wait(WaitHandler h) : handler(std::move(h)) {}

  std::shared_ptr<PermitState> state;
  std::size_t count = 0;
  asio::any_io_executor executor;  // where the waiter resumes
  asio::any_io_executor work;      // keeps the waiter's context from running out of work
  WaitService* service = nullptr;
  WaitHandler handler;
  Status status = Status::queued;
  std::list<std::shared_ptr<Wait>>::iterator in_queue;
  std::list<std::shared_ptr<Wait>>::iterator in_service;
};

}  // namespace

struct PermitState {
  explicit PermitState(std::size_t permits) : available(permits) {}
  std::mutex mutex;
  std::size_t available;
  std::list<std::shared_ptr<Wait>> queue;  // first come, first served
};

namespace {

// Knows every wait of one execution context, so that when the context shuts down its
// waiters leave their queues (and their coroutines go with the context) instead of being
// granted a lock later that nobody would ever resume to release.
class WaitService : public asio::execution_context::service {
 public:
  using key_type = WaitService;
  explicit WaitService(asio::execution_context& owner) : asio::execution_context::service(owner) {}

  bool enrol(const std::shared_ptr<Wait>& wait) {
    std::lock_guard lock(mutex_);
    if (shut_) return false;
    wait->in_service = waits_.insert(waits_.end(), wait);
    return true;
  }

  void withdraw(Wait& wait) {
    std::lock_guard lock(mutex_);
    if (!shut_) waits_.erase(wait.in_service);
  }

  bool shut() {
    std::lock_guard lock(mutex_);
    return shut_;
  }

 private:
  void shutdown() override;

  std::mutex mutex_;
  bool shut_ = false;
  std::list<std::shared_ptr<Wait>> waits_;
};

struct Grant {
  std::shared_ptr<Wait> wait;
  WaitHandler handler;
  Permits permits;
};

// Hands permits to the waiters at the head of the queue for as long as they fit. Stops at
// the first that does not: nobody behind it may overtake it.
void grant_locked(PermitState& state, std::vector<Grant>& grants) {
  while (!state.queue.empty() && state.available >= state.queue.front()->count) {
    std::shared_ptr<Wait> wait = std::move(state.queue.front());
    state.queue.pop_front();
    state.available -= wait->count;
    wait->status = Wait::Status::granted;
    Permits permits(wait->state, wait->count);
    grants.push_back(Grant{wait, std::move(wait->handler), std::move(permits)});
  }
}

// Resumes a granted waiter on its own executor. The permits travel with the resumption: if
// it is destroyed unrun (the context shut down first), they are given back.
void deliver(Grant grant) {
  Wait& wait = *grant.wait;
  wait.service->withdraw(wait);
  if (!wait.service->shut()) {
    asio::post(wait.executor, [h = std::move(grant.handler), p = std::move(grant.permits)]() mutable {
      std::move(h)(boost::system::error_code(), std::move(p));
    });
  }
  // When the context is shutting down, `grant` goes here: the coroutine is destroyed with
  // its context and the permits return to the lock.
  wait.work = asio::any_io_executor();
}

void deliver_all(std::vector<Grant>& grants) {
  for (auto& g : grants) deliver(std::move(g));
  grants.clear();
}

// Takes a still-queued wait out of its queue, so that others may move up. Empty when the
// wait had already been granted or withdrawn.
WaitHandler withdraw_queued(Wait& wait, std::vector<Grant>& grants) {
  std::lock_guard lock(wait.state->mutex);
  if (wait.status != Wait::Status::queued) return {};
  wait.state->queue.erase(wait.in_queue);
  wait.status = Wait::Status::withdrawn;
  grant_locked(*wait.state, grants);
  return std::move(wait.handler);
}

void WaitService::shutdown() {
  std::list<std::shared_ptr<Wait>> waits;
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    waits.swap(waits_);
  }
  for (auto& wait : waits) {
    std::vector<Grant> grants;
    WaitHandler handler = withdraw_queued(*wait, grants);
    deliver_all(grants);
    if (handler) wait->work = asio::any_io_executor();
    // `handler` goes here, and with it the waiting coroutine.
  }
}

struct CancelWait {
  std::weak_ptr<Wait> wait;

  void operator()(asio::cancellation_type type) {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none)
      return;
    auto w = wait.lock();
    if (!w) return;
    std::vector<Grant> grants;
    WaitHandler handler = withdraw_queued(*w, grants);
    deliver_all(grants);
    if (!handler) return;  // granted first: the waiter resumes holding the lock
    w->service->withdraw(*w);
    asio::post(w->executor,
               [h = std::move(handler)]() mutable { std::move(h)(asio::error::operation_aborted, Permits()); });
    w->work = asio::any_io_executor();
  }
};

template <typename Handler>
void start_wait(std::shared_ptr<PermitState> state, std::size_t count, Handler handler,
                const asio::any_io_executor& io_executor) {
  asio::any_io_executor executor = asio::get_associated_executor(handler, io_executor);
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto wait = std::make_shared<Wait>(WaitHandler(std::move(handler)));
  wait->state = std::move(state);
  wait->count = count;
  wait->executor = executor;
  wait->work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  wait->service = &asio::use_service<WaitService>(asio::query(executor, asio::execution::context));
  if (!wait->service->enrol(wait)) return;  // the context is going away, and the waiter with it
  if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{wait});

  std::vector<Grant> grants;
  {
    std::lock_guard lock(wait->state->mutex);
    wait->in_queue = wait->state->queue.insert(wait->state->queue.end(), wait);
    // The permits may have come free since the caller looked.
    grant_locked(*wait->state, grants);
  }
  deliver_all(grants);
}

void give_back(PermitState& state, std::size_t count) {
  std::vector<Grant> grants;
  {
    std::lock_guard lock(state.mutex);
    state.available += count;
    grant_locked(state, grants);
  }
  deliver_all(grants);
}

}  // namespace

Permits::Permits(std::shared_ptr<PermitState> state, std::size_t count) noexcept
    : state_(std::move(state)), count_(count) {}

Permits::Permits(Permits&& other) noexcept : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

Permits& Permits::operator=(Permits&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

Permits::~Permits() { release(); }

void Permits::release() noexcept {
  if (count_ == 0) return;
  auto state = std::move(state_);
  give_back(*state, std::exchange(count_, 0));
}

std::shared_ptr<PermitState> make_permit_state(std::size_t permits) { return std::make_shared<PermitState>(permits); }

std::size_t available(PermitState& state) {
  std::lock_guard lock(state.mutex);
  return state.available;
}

asio::awaitable<Permits> acquire(std::shared_ptr<PermitState> state, std::size_t count) {
  bool taken = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->queue.empty() && state->available >= count) {
      state->available -= count;
      taken = true;
    }
  }
  if (taken) co_return Permits(std::move(state), count);

  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, Permits)>(
      [](auto handler, std::shared_ptr<PermitState> st, std::size_t n, const asio::any_io_executor& ex) {
        start_wait(std::move(st), n, std::move(handler), ex);
      },
      asio::use_awaitable, std::move(state), count, executor);
}

}  // namespace detail

AsyncMutex::AsyncMutex() : state_(detail::make_permit_state(1)) {}

asio::awaitable<MutexGuard> AsyncMutex::lock() {
  auto state = state_;
  co_return MutexGuard(co_await detail::acquire(std::move(state), 1));
}

AsyncRwLock::AsyncRwLock() : state_(detail::make_permit_state(detail::kReaderPermits)) {}

asio::awaitable<ReadGuard> AsyncRwLock::read() {
  auto state = state_;
  co_return ReadGuard(co_await detail::acquire(std::move(state), 1));
}

asio::awaitable<WriteGuard> AsyncRwLock::write() {
  auto state = state_;
  co_return WriteGuard(co_await detail::acquire(std::move(state), detail::kReaderPermits));
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(detail::make_permit_state(permits)) {}

asio::awaitable<SemaphorePermit> AsyncSemaphore::acquire() {
  auto state = state_;
  co_return SemaphorePermit(co_await detail::acquire(std::move(state), 1));
}

std::size_t AsyncSemaphore::available() const { return detail::available(*state_); }

}  // namespace core
