/*
 * Sets the flag first, so repeated stops post one cancellation, whose handler keeps this object
 * alive.
 */
#include "ogc/job_task.hpp"

#include <boost/asio/post.hpp>

namespace ogc {

void JobTask::stop() {
  if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
  boost::asio::post(strand_, [self = shared_from_this()] { self->signal_.emit(boost::asio::cancellation_type::all); });
}

}  // namespace ogc
