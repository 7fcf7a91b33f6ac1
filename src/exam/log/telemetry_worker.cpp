#include "exam/log/telemetry_worker.hpp"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "base/thread_name.hpp"

namespace exam {

namespace detail {

// The queue between the submitters and the one worker thread.
struct JobChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<DiskJob> jobs;
  bool sending_open = true;  // some sending end still exists
  bool receiver_gone = false;
};

// The one sending end that every JobSender copy shares; its end closes the sending side.
struct SendSide {
  explicit SendSide(std::shared_ptr<JobChannel> c) : channel(std::move(c)) {}
  SendSide(const SendSide&) = delete;
  SendSide& operator=(const SendSide&) = delete;
  ~SendSide() {
    {
      std::lock_guard lock(channel->mutex);
      channel->sending_open = false;
    }
    channel->ready.notify_all();
  }
  std::shared_ptr<JobChannel> channel;
};

namespace {

void run_contained(DiskJob& job) noexcept {
  try {
    job();
  } catch (...) {
    // Abandoned: only this job is lost; its answer channel closes as it is destroyed.
  }
  try {
    job = nullptr;
  } catch (...) {
  }
}

// The worker's loop: the next job, or the end once no sender is left and nothing is queued.
void drain(const std::shared_ptr<JobChannel>& channel) {
  for (;;) {
    DiskJob job;
    {
      std::unique_lock lock(channel->mutex);
      channel->ready.wait(lock, [&] { return !channel->jobs.empty() || !channel->sending_open; });
      if (channel->jobs.empty()) {
        channel->receiver_gone = true;
        return;
      }
      job = std::move(channel->jobs.front());
      channel->jobs.pop_front();
    }
    run_contained(job);
  }
}

}  // namespace
}  // namespace detail

bool JobSender::push(DiskJob& job) const {
  auto& channel = *side_->channel;
  {
    std::lock_guard lock(channel.mutex);
    if (channel.receiver_gone) return false;
    channel.jobs.push_back(std::move(job));
  }
  channel.ready.notify_one();
  return true;
}

std::expected<void, std::string> start_disk_thread(std::move_only_function<void()> body) {
  try {
    std::thread thread([body = std::move(body)]() mutable {
      platform::name_this_thread(kDiskWorkerName);
      body();
    });
    thread.detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<JobSender> DiskWorker::sender() {
  std::lock_guard lock(mutex_);
  if (!slot_) {
    auto channel = std::make_shared<detail::JobChannel>();
    auto body = [channel]() { detail::drain(channel); };
    if (!start_ || !start_(std::move(body))) return std::nullopt;  // the queue goes with the body
    slot_.emplace(JobSender(std::make_shared<detail::SendSide>(std::move(channel))));
  }
  return slot_;
}

void DiskWorker::submit(DiskJob job) {
  if (auto sender = this->sender(); sender && sender->push(job)) return;
  detail::run_contained(job);
}

}  // namespace exam
