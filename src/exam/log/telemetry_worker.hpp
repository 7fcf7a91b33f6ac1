#pragma once

// The exam log's disk worker: one thread, "exam-log-disk", that runs the exam log's file jobs
// one after another in the order they were queued, fed by an unbounded queue that never
// blocks the submitter. The thread is started by the first submission and is never joined;
// it ends once every sending end is gone and the queue is empty. When it cannot be started,
// a job runs at once on the submitter's thread and the next submission tries again.
//
// A job that throws is abandoned on its own: the worker goes on with the next one, and the
// job's answer channel (a Reply it carried) closes without a value as the job is destroyed.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace exam {

// One piece of disk work: runs exactly once, on the worker or on its submitter's thread.
using DiskJob = std::move_only_function<void()>;

inline constexpr const char* kDiskWorkerName = "exam-log-disk";

namespace detail {
struct JobChannel;
struct SendSide;
}  // namespace detail

// A sending end of the job queue. Copies share one end; the worker ends when all are gone.
class JobSender {
 public:
  // Queues the job and answers true; when the worker is gone, answers false and leaves the
  // job with the caller.
  bool push(DiskJob& job) const;

 private:
  friend class DiskWorker;
  explicit JobSender(std::shared_ptr<detail::SendSide> side) : side_(std::move(side)) {}
  std::shared_ptr<detail::SendSide> side_;
};

// Starts a detached thread running `body`; answers the failure when no thread could be made.
// The default names the thread "exam-log-disk".
using ThreadStarter = std::function<std::expected<void, std::string>(std::move_only_function<void()> body)>;
std::expected<void, std::string> start_disk_thread(std::move_only_function<void()> body);

// The worker slot: empty until the first submission starts the thread.
class DiskWorker {
 public:
  explicit DiskWorker(ThreadStarter start = start_disk_thread) : start_(std::move(start)) {}
  DiskWorker(const DiskWorker&) = delete;
  DiskWorker& operator=(const DiskWorker&) = delete;

  // A sending end, starting the thread on first use (at most once even when called from
  // several threads together); none when the thread cannot be started.
  std::optional<JobSender> sender();

  // Queues the job, or runs it at once on this thread when the worker cannot take it. An
  // exception from a job run in place is contained here as it is on the worker.
  void submit(DiskJob job);

 private:
  std::mutex mutex_;  // held only while the sending end is copied or the thread started
  std::optional<JobSender> slot_;
  ThreadStarter start_;
};

// The sending half of a one-shot answer. `send` delivers the answer once; a Reply dropped
// without sending (the job threw, or never ran) delivers "no answer".
template <typename T>
class Reply {
 public:
  using Deliver = std::move_only_function<void(std::optional<T>)>;

  explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
  Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (deliver_) deliver_(std::nullopt);
  }

  void send(T value) {
    if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(value));
  }

 private:
  Deliver deliver_;
};

}  // namespace exam
