#pragma once
// The end of a recording: the finish that hands every running stretch to its retirement and
// collects one answer per slot within 90 s, and the quit that tears the recording down and
// waits, up to a bound, for the finishes in flight.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "record/recorder/recorder.hpp"
#include "record/session_answers.hpp"

namespace record {

inline constexpr std::chrono::seconds kFinishAnswerBound{90};
inline constexpr std::string_view kStillSendingText = "still sending; the answer lands on the card";
inline constexpr std::string_view kTornDownEvent = "Recording torn down unexpectedly";
inline constexpr std::string_view kPartsDroppedEvent = "Recording parts dropped";

// The entries of the finish answer: a finalised stretch, a failed one, one still sending when
// the answer was due.
nlohmann::json finalised_entry(const FinalizeResponse& f);
nlohmann::json error_entry(std::string message);
nlohmann::json still_sending_entry();

// Ends every running stretch at once. `kind` "teardown" reports slots that were still
// recording to the service; any other kind, or none, does not. The answer has one entry per
// slot that was running (finalised, failed, or still sending past the 90 s); it never fails.
boost::asio::awaitable<nlohmann::json> finish_slot(std::shared_ptr<Recorder> recorder, std::optional<std::string> kind);

// Starts the teardown finish as a detached task when a recording is active; the quitting
// flag is set first.
void begin_quit(const std::shared_ptr<Recorder>& recorder);

// Whether a quit must wait still: a recording active or being handed over, or a finish in
// flight whose capture has not ended. With `wait_for_all` every finish in flight holds the
// quit; without it a finish that still has parts or bundles to send does not (they stay on
// disk for the next launch), one that only finalises does.
boost::asio::awaitable<bool> quit_held_up(Recorder& recorder, bool wait_for_all);

// At the final exit: every live stretch whose folder was removed under it has the folder made
// again with the loss recorded (wal_settle_loss), under the stretch's own lock, so that the
// next launch's sweep still finds the session and finalises it with what storage holds. An end
// past the guards may come before the capture's next chunk would have noticed the folder gone,
// and leaves nothing else on disk that names the session. Each stretch is seen to on the
// runtime at once; ready when all have been, with what could not be kept ("" when nothing
// failed). The exit waits for it within its own bound.
std::future<std::string> keep_removed_at_exit(Recorder& recorder, const boost::asio::any_io_executor& executor);

}  // namespace record
