#pragma once

// The shared asynchronous runtime: one io_context run by a few worker threads, where every
// task and every background coroutine runs, and a separate thread pool for jobs that block
// (credential store, loopback listeners, file walks, probes). Blocking work never runs on a
// runtime worker; a coroutine hands it over with `co_await core::spawn_blocking(fn)`.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

// Why a blocking job produced no result.
struct JoinError {
  enum class Kind {
    failed,     // the job threw
    cancelled,  // the job never ran: the runtime was shutting down
  };
  Kind kind = Kind::failed;
  std::string message;  // a lower-case description, e.g. "the blocking job failed: <what>"
};

template <typename T>
using JoinResult = std::expected<T, JoinError>;

struct RuntimeOptions {
  std::size_t workers = 0;           // threads running the io_context; 0 picks 2 to 4 by processor count
  std::size_t blocking_threads = 0;  // threads of the blocking pool; 0 picks the default (16)
};

namespace detail {

// What spawn_blocking needs of the runtime: the pool and whether it still takes jobs.
// `mutex` guards `accepting` and `pool`; `shutting_down` is read by jobs as they start.
struct BlockingState {
  std::mutex mutex;
  bool accepting = true;
  std::atomic<bool> shutting_down{false};
  std::optional<boost::asio::thread_pool> pool;
};

// The blocking state of the runtime whose io_context `ex` belongs to; empty when `ex` is not a runtime's.
std::shared_ptr<BlockingState> blocking_state_of(const boost::asio::any_io_executor& ex);

JoinError job_threw(const std::exception& e);
JoinError job_threw_unknown();
JoinError job_cancelled();
JoinError no_blocking_pool();

// One job: the operation with everything it owns, and the handler that resumes the awaiting
// coroutine. It runs at most once; dropped unrun (pool shut down, submission refused) it
// still completes the handler, with a cancellation.
template <typename F, typename Handler>
class BlockingJob {
 public:
  using R = std::invoke_result_t<F&&>;
  using Result = JoinResult<R>;

  BlockingJob(F fn, Handler handler, const std::atomic<bool>* shutting_down, bool kept)
      : fn_(std::move(fn)),
        handler_(std::move(handler)),
        work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(*handler_))),
        shutting_down_(shutting_down),
        kept_(kept) {}

  BlockingJob(BlockingJob&& other) noexcept
      : fn_(std::move(other.fn_)),
        handler_(std::move(other.handler_)),
        work_(std::move(other.work_)),
        shutting_down_(other.shutting_down_),
        kept_(other.kept_) {
    other.fn_.reset();
    other.handler_.reset();
  }
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;
  BlockingJob& operator=(BlockingJob&&) = delete;

  ~BlockingJob() {
    if (handler_) finish(Result(std::unexpect, job_cancelled()));
  }

  void operator()() {
    if (!handler_) return;  // already ran: a job never runs twice
    if (!kept_ && shutting_down_->load(std::memory_order_acquire)) {
      fn_.reset();
      finish(Result(std::unexpect, job_cancelled()));
      return;
    }
    Result result = run();
    // The inputs the operation did not consume go now, on the pool, before the caller resumes.
    fn_.reset();
    finish(std::move(result));
  }

 private:
  Result run() {
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::move(*fn_));
        return Result();
      } else {
        return Result(std::invoke(std::move(*fn_)));
      }
    } catch (const std::exception& e) {
      return Result(std::unexpect, job_threw(e));
    } catch (...) {
      return Result(std::unexpect, job_threw_unknown());
    }
  }

  // The handler always goes through post: never resumed inline on the thread that finished it.
  void finish(Result result) {
    auto ex = work_.get_executor();
    boost::asio::post(ex, [h = std::move(*handler_), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
    handler_.reset();
    work_.reset();
  }

  std::optional<F> fn_;
  std::optional<Handler> handler_;
  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
  const std::atomic<bool>* shutting_down_;
  bool kept_;
};

// Whether shutdown may drop a job unrun.
enum class AtShutdown { cancel, keep };

template <typename F, typename Handler>
void submit_blocking(const std::shared_ptr<BlockingState>& state, F fn, Handler handler, AtShutdown at_shutdown) {
  const bool kept = at_shutdown == AtShutdown::keep;
  BlockingJob<F, Handler> job(std::move(fn), std::move(handler), &state->shutting_down, kept);
  std::unique_lock lock(state->mutex);
  if (!state->accepting || !state->pool) {
    lock.unlock();
    // A kept job still runs, here: what it writes is the student's and exists nowhere else.
    if (kept) job();
    return;  // otherwise `job` is dropped unrun and reports the cancellation
  }
  boost::asio::post(state->pool->get_executor(), std::move(job));
}

template <typename F>
boost::asio::awaitable<JoinResult<std::invoke_result_t<F&&>>> spawn_blocking_as(F fn, AtShutdown at_shutdown) {
  using Result = JoinResult<std::invoke_result_t<F&&>>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
      [at_shutdown](auto handler, F f) {
        auto ex = boost::asio::get_associated_executor(handler);
        auto state = blocking_state_of(ex);
        if (!state) {
          boost::asio::post(
              ex, [h = std::move(handler)]() mutable { std::move(h)(Result(std::unexpect, no_blocking_pool())); });
          return;
        }
        submit_blocking(state, std::move(f), std::move(handler), at_shutdown);
      },
      boost::asio::use_awaitable, std::move(fn));
}

}  // namespace detail

// Runs `fn` once on the runtime's blocking pool and resumes the awaiting coroutine on its own
// executor with the result. `fn` is moved into the job and owns its inputs; what it does not
// consume is released on the pool as soon as it returns, or when the job is dropped unrun.
// A job that throws, or that shutdown cancels before it ran, gives a JoinError; nothing
// escapes as an exception. Must be awaited from a coroutine running on a Runtime.
//
// Build a job that captures anything with a destructor as a named local and move it in:
//   auto job = [store = std::move(store), key] { return store.get(key); };
//   auto r = co_await core::spawn_blocking(std::move(job));
// g++ 12 destroys the captures of a lambda temporary twice when it is created inside a
// co_await expression, so `co_await spawn_blocking([s = std::move(s)] { ... })` is a double free.
template <typename F>
requires std::invocable<F&&> &&
    (!std::is_reference_v<std::invoke_result_t<F&&>>)&&(std::is_void_v<std::invoke_result_t<F&&>> ||
                                                        std::move_constructible<std::invoke_result_t<F&&>>)
        boost::asio::awaitable<JoinResult<std::invoke_result_t<F&&>>> spawn_blocking(F fn) {
  return detail::spawn_blocking_as(std::move(fn), detail::AtShutdown::cancel);
}

// As spawn_blocking, for a job that saves what the student made (an answer, a draft): shutdown
// never drops it. Queued when shutdown begins it still runs before the pool is gone, and asked
// for after the pool took its last job it runs on the caller's thread. Its caller may then never
// resume (the workers stop), but the file is written.
template <typename F>
requires std::invocable<F&&> &&
    (!std::is_reference_v<std::invoke_result_t<F&&>>)&&(std::is_void_v<std::invoke_result_t<F&&>> ||
                                                        std::move_constructible<std::invoke_result_t<F&&>>)
        boost::asio::awaitable<JoinResult<std::invoke_result_t<F&&>>> spawn_blocking_kept(F fn) {
  return detail::spawn_blocking_as(std::move(fn), detail::AtShutdown::keep);
}

class Runtime {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  // Builds the runtime with its blocking pool running; tasks run once start() is called.
  explicit Runtime(RuntimeOptions options = {});
  // Stops the runtime (see stop()).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the worker threads. Calling it again, or after stop(), does nothing.
  void start();

  // Shuts down, once: the blocking pool takes no more jobs, jobs that are running finish,
  // queued ones reach their callers as cancelled (kept ones run), those completions are delivered, then the
  // workers stop and are joined. Tasks still suspended are destroyed with the runtime.
  // Never called from one of the runtime's own threads.
  void stop();

  // True from the moment stop() begins; long blocking jobs may poll it to end early.
  bool stopping() const noexcept;

  executor_type get_executor() noexcept { return context_.get_executor(); }
  boost::asio::io_context& context() noexcept { return context_; }
  std::size_t worker_count() const noexcept { return workers_wanted_; }
  std::size_t blocking_thread_count() const noexcept { return blocking_threads_; }

  // Starts a task that nobody awaits. An exception escaping it is a fault of that task: it is
  // reported on standard error and the runtime goes on.
  void spawn(boost::asio::awaitable<void> task);

  // Starts a task and hands its outcome to `token` (asio::use_future, a callback, detached…).
  template <typename T, typename Token>
  auto spawn(boost::asio::awaitable<T> task, Token&& token) {
    return boost::asio::co_spawn(context_, std::move(task), std::forward<Token>(token));
  }

 private:
  std::size_t workers_wanted_;
  std::size_t blocking_threads_;
  boost::asio::io_context context_;
  std::shared_ptr<detail::BlockingState> blocking_;
  std::optional<boost::asio::executor_work_guard<executor_type>> keep_running_;
  std::vector<std::thread> workers_;
  std::mutex lifecycle_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace core
