#pragma once

// The background uploader of one recording stretch while it records: passes again and again,
// a forced parts report at least every report interval while parts wait for one, and pauses
// between passes, short while work moves and growing while it waits. It ends when the engine
// clears `keep_uploading` or when the server session is gone; the close task sends the rest.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "net/http.hpp"
#include "record/store/stretch.hpp"
#include "record/upload/session_request.hpp"

namespace record::upload {

struct PartUploadTask {
  std::chrono::milliseconds report_interval{5'000};
  std::shared_ptr<std::atomic<bool>> keep_uploading;
  std::shared_ptr<std::atomic<bool>> server_session_gone;
  std::shared_ptr<store::SharedStretch> stretch;
  std::shared_ptr<const SessionContext> context;
  std::shared_ptr<const net::http::Client> storage;
  std::shared_ptr<const core::Clock> clock = core::system_clock();
};

// The pause after the n-th `Wait` in a row: 200 ms more each time, at most 2 s.
std::chrono::milliseconds wait_pause(std::uint32_t waits);

boost::asio::awaitable<void> part_upload_task(PartUploadTask task);

}  // namespace record::upload
