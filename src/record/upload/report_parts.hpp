#pragma once

// The parts report: tells the recording service which uploaded parts storage now holds, with
// their ETags and sizes, at most 25 at a time. Parts the answer accepts are marked reported
// (their files then go); parts storage holds at another size are queued again, at most three
// times, and then left as storage holds them.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "net/recording_error.hpp"
#include "record/store/stretch.hpp"
#include "record/upload/session_request.hpp"

namespace record::upload {

inline constexpr std::size_t kReportBatch = 25;

// Without force nothing is sent while fewer than 25 parts wait. A failed request changes
// nothing and is answered; so is an answer that does not read (the parts stay unreported and
// go in a later report, so their files are kept).
boost::asio::awaitable<std::expected<void, net::RecordingCallError>> report_parts(store::SharedStretch& stretch,
                                                                                  const SessionContext& context,
                                                                                  bool force);

}  // namespace record::upload
