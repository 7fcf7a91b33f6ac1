#pragma once

// Stopping uploads from outside their jobs: the cancel of one job, the abort of an upload only
// the ledger knows, the reset of every upload under one deadline (quit and sign-out), the
// command that cancels everything and quits, and what sign-out asks of the uploads.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ogc/registry.hpp"
#include "ogc/upload_records.hpp"

namespace net {
class Net;
}

namespace ogc {

inline constexpr std::chrono::milliseconds kQuitAbortLimit{3'000};
inline constexpr std::chrono::milliseconds kSignOutAbortLimit{5'000};

// The limits below run on `bounds`, the system's clock unless given.

// Aborts a ledger-only upload (when its brand slug is known) and removes its entry either way.
boost::asio::awaitable<void> abort_ledger_entry(std::shared_ptr<net::Net> net, std::shared_ptr<OgcState> state,
                                                JobSpec entry, std::chrono::milliseconds limit,
                                                std::shared_ptr<const core::Clock> bounds = core::system_clock());

// Cancels one running job: its flag, its task (not while "starting"), the service's abort when
// its fileId is known, then the row "cancelled". An ended or unknown job is left alone.
boost::asio::awaitable<void> ogc_cancel_running(std::shared_ptr<OgcState> state, std::shared_ptr<net::Net> net,
                                                std::string key, std::chrono::milliseconds limit,
                                                std::shared_ptr<const core::Clock> bounds = core::system_clock());

// Cancels every running job, and with `stored` also aborts the ledger's own uploads, all at
// once; returns when all have ended or `limit` plus a second has passed. Does nothing unless
// the registry and Net are registered.
boost::asio::awaitable<void> ogc_reset(std::chrono::milliseconds limit, bool stored,
                                       std::shared_ptr<const core::Clock> bounds = core::system_clock());

// The command `ogc_cancel_all_and_quit`: confirms the quit, cancels the running uploads (the
// ledger's stay for the next start) and asks the program to exit with 0. Its bound runs on the
// state's clock.
boost::asio::awaitable<void> ogc_cancel_all_and_quit(std::shared_ptr<OgcState> state);

// After the reset of sign-out: forgets the picked files, drops the jobs that are not running
// and empties the ledger.
void ogc_forget_after_sign_out(OgcState& state);

// Hands sign-out its two steps; called at set-up once Net exists.
void join_sign_out(net::Net& net);

}  // namespace ogc
