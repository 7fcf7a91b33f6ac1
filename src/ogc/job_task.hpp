#pragma once

// The handle of one upload job's task: whoever holds it can stop the task where it stands.
// The task runs on a strand of its own, so the stop is delivered there (an Asio cancellation
// is not safe to raise from another thread) and the job's part transfers, started on the same
// strand, see it too. The flag is read by the job after every wait, so a stopped job does no
// further work even when the wait it was in could not be cut short.

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

namespace ogc {

class JobTask : public std::enable_shared_from_this<JobTask> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  explicit JobTask(const boost::asio::any_io_executor& executor) : strand_(boost::asio::make_strand(executor)) {}

  const Strand& strand() const { return strand_; }
  // To bind to the task's co_spawn; used on the strand only.
  boost::asio::cancellation_slot slot() { return signal_.slot(); }

  // Sets the flag at once and cancels the task's current wait on its strand.
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  Strand strand_;
  boost::asio::cancellation_signal signal_;
  std::atomic<bool> stopped_{false};
};

}  // namespace ogc
