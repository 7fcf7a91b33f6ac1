#include "core/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <string_view>

#include <boost/asio/detached.hpp>
#include <boost/asio/execution_context.hpp>
#include <fmt/format.h>

#include "base/thread_name.hpp"
#include "core/runtime_stopping.hpp"

namespace core {

namespace detail {

namespace {

// Lets spawn_blocking find the pool from nothing but the awaiting coroutine's executor, so
// a coroutine needs no handle to the runtime and tests can run several runtimes side by side.
class BlockingService : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingService;

  explicit BlockingService(boost::asio::execution_context& owner) : boost::asio::execution_context::service(owner) {}

  // Set once, by the runtime that owns the context, before anything runs on it.
  void attach(std::shared_ptr<BlockingState> state) { state_ = std::move(state); }
  std::shared_ptr<BlockingState> state() const { return state_; }

 private:
  void shutdown() override {}
  std::shared_ptr<BlockingState> state_;
};

}  // namespace

std::shared_ptr<BlockingState> blocking_state_of(const boost::asio::any_io_executor& ex) {
  if (!ex) return nullptr;
  auto& context = boost::asio::query(ex, boost::asio::execution::context);
  if (!boost::asio::has_service<BlockingService>(context)) return nullptr;
  return boost::asio::use_service<BlockingService>(context).state();
}

}  // namespace detail

bool runtime_stopping(const boost::asio::any_io_executor& ex) {
  auto state = detail::blocking_state_of(ex);
  return state && state->shutting_down.load(std::memory_order_acquire);
}

namespace detail {

JoinError job_threw(const std::exception& e) {
  return {JoinError::Kind::failed, fmt::format("the blocking job failed: {}", e.what())};
}

JoinError job_threw_unknown() {
  return {JoinError::Kind::failed, "the blocking job failed with an exception of unknown type"};
}

JoinError job_cancelled() {
  return {JoinError::Kind::cancelled, "the blocking job was cancelled before it ran: the runtime is shutting down"};
}

JoinError no_blocking_pool() {
  return {JoinError::Kind::cancelled, "the blocking job was not started: its caller does not run on the runtime"};
}

}  // namespace detail

namespace {

constexpr std::size_t kDefaultBlockingThreads = 16;

void set_thread_name(std::string_view name) { platform::name_this_thread(std::string(name)); }

std::size_t default_workers() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw, 2, 4);
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : workers_wanted_(options.workers ? options.workers : default_workers()),
      blocking_threads_(options.blocking_threads ? options.blocking_threads : kDefaultBlockingThreads),
      blocking_(std::make_shared<detail::BlockingState>()) {
  blocking_->pool.emplace(blocking_threads_);
  // Name the pool's threads: each naming step waits until all have started, so every
  // thread takes exactly one. They are the first work of the pool.
  auto all_named = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(blocking_threads_));
  for (std::size_t i = 0; i < blocking_threads_; ++i) {
    boost::asio::post(*blocking_->pool, [all_named, i] {
      set_thread_name(fmt::format("cv-blocking-{}", i));
      all_named->arrive_and_wait();
    });
  }
  boost::asio::use_service<detail::BlockingService>(static_cast<boost::asio::execution_context&>(context_))
      .attach(blocking_);
}

Runtime::~Runtime() { stop(); }

void Runtime::start() {
  std::lock_guard lock(lifecycle_);
  if (started_ || stopped_) return;
  started_ = true;
  keep_running_.emplace(context_.get_executor());
  workers_.reserve(workers_wanted_);
  for (std::size_t i = 0; i < workers_wanted_; ++i) {
    workers_.emplace_back([this, i] {
      set_thread_name(fmt::format("cv-runtime-{}", i));
      for (;;) {
        try {
          context_.run();
          return;
        } catch (const std::exception& e) {
          fmt::print(stderr, "a handler on the runtime threw: {}\n", e.what());
        } catch (...) {
          fmt::print(stderr, "a handler on the runtime threw an exception of unknown type\n");
        }
      }
    });
  }
}

bool Runtime::stopping() const noexcept { return blocking_->shutting_down.load(std::memory_order_acquire); }

void Runtime::stop() {
  std::lock_guard lifecycle(lifecycle_);
  if (stopped_) return;
  if (context_.get_executor().running_in_this_thread())
    broken("the runtime was stopped from one of its own worker threads");
  if (blocking_->pool && blocking_->pool->get_executor().running_in_this_thread())
    broken("the runtime was stopped from one of its blocking jobs");
  stopped_ = true;

  // 1. No new jobs; queued ones complete as cancelled when their turn comes.
  {
    std::lock_guard lock(blocking_->mutex);
    blocking_->accepting = false;
    blocking_->shutting_down.store(true, std::memory_order_release);
  }
  // 2. Wait for the pool to drain: running jobs finish, queued ones report cancellation.
  blocking_->pool->join();
  {
    std::lock_guard lock(blocking_->mutex);
    blocking_->pool.reset();
  }
  // 3. Deliver what the pool posted before the workers go: once a handler posted after them
  //    has run, they have all been taken up.
  if (started_) {
    std::promise<void> delivered;
    boost::asio::post(context_, [&delivered] { delivered.set_value(); });
    delivered.get_future().wait();
  }
  // 4. Stop the workers.
  keep_running_.reset();
  context_.stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
}

void Runtime::spawn(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(context_, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      fmt::print(stderr, "a task on the runtime ended with an exception: {}\n", x.what());
    } catch (...) {
      fmt::print(stderr, "a task on the runtime ended with an exception of unknown type\n");
    }
  });
}

}  // namespace core
