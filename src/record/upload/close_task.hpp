#pragma once

// The end of a stretch: one close task seals the journal's last bytes into a part, drains what
// is still unsent within a bounded window, decides whether the stretch can be finalized now or
// must stay on disk for a later attempt, finalizes the server session, and then marks the
// stretch "done" and removes its directory (or sends a close hint when the finalize failed).
// A starter that asks for it gets a short outcome over a one-shot channel and has up to 5 s
// to acknowledge it before the task goes on.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/http.hpp"
#include "net/recording_error.hpp"
#include "record/session_answers.hpp"
#include "record/store/stretch.hpp"
#include "record/upload/close_drain.hpp"
#include "record/upload/one_shot.hpp"
#include "record/upload/session_request.hpp"

namespace record::upload {

// What the starter hears: the finalize answer's status (none when the server no longer knows
// the session), and where to acknowledge once it has dealt with it.
struct CloseOutcome {
  std::optional<std::string> status;
  OneShotSender<bool> acknowledge;
};

using CloseResult = std::expected<FinalizeResponse, net::RecordingCallError>;

inline constexpr std::string_view kLeftOnDiskText =
    "Part of this recording is still on this computer. It is sent the next time Corvantis opens.";

struct CloseTimings {
  DrainTimings drain;
  std::chrono::milliseconds acknowledge_wait{5'000};
  std::chrono::milliseconds credential_margin{120'000};  // stop draining this long before it ends
};

struct CloseInput {
  std::shared_ptr<store::SharedStretch> stretch;
  std::shared_ptr<const SessionContext> context;
  std::shared_ptr<const net::http::Client> storage;
  std::function<bool()> keep_draining;
  CloseTimings timings;
  std::shared_ptr<const core::Clock> clock =
      core::system_clock();  // the drain's window and deadlines, the wait for the acknowledgement
};

// The task body. `outcome` is empty when the starter wants none.
boost::asio::awaitable<CloseResult> close_and_finalize(CloseInput input, OneShotSender<CloseOutcome> outcome);

// The handle of a running close task: its result once it ends; a task that failed to run
// ends as fatal with the runtime's text.
class CloseTask {
 public:
  CloseTask() = default;
  explicit CloseTask(OneShotReceiver<CloseResult> result) : result_(std::move(result)) {}
  boost::asio::awaitable<CloseResult> wait();

 private:
  OneShotReceiver<CloseResult> result_;
};

struct SpawnedClose {
  CloseTask task;
  OneShotReceiver<CloseOutcome> outcome;  // closed from the start when none was wanted
};

// Starts the close task on the executor and returns at once.
SpawnedClose spawn_finalize(const boost::asio::any_io_executor& executor, CloseInput input, bool want_outcome);

}  // namespace record::upload
