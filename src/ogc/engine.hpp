#pragma once

// The upload engine: moves the bytes of one upload the service has already created and brings
// it to its end on the service. It checks the plan, learns the stored parts on a resume, sends
// the missing parts in presigned batches with at most four transfers at a time, completes the
// upload, and when the service says it cannot be completed as it stands, follows the
// challenge's own view of the file until it is accepted, rejected or given up.
//
// Also here: the abort of an upload on the service, sent at most once per upload.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/brand.hpp"
#include "ogc/registry.hpp"
#include "ogc/rows.hpp"
#include "ogc/upload_records.hpp"

namespace net {
class Net;
}

namespace ogc {

inline constexpr unsigned kMostTransfers = 4;

struct EngineInputs {
  JobSpec spec;
  bool resume = false;
  std::string key;
  std::shared_ptr<OgcState> state;
  std::shared_ptr<net::Net> net;
  net::Brand brand = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Runs the upload to its end; never writes the ledger or ends the row itself.
boost::asio::awaitable<OgcJobOutcome> ogc_run_engine(EngineInputs in);

// Asks the service to abandon the upload, unless `abort_sent` was already set (then false and
// nothing is sent). Waits at most `limit` on `clock`; failures and the limit are logged, never
// returned.
boost::asio::awaitable<bool> ogc_abort(std::shared_ptr<net::Net> net, net::Brand brand, std::string file_id,
                                       std::shared_ptr<std::atomic<bool>> abort_sent, std::chrono::milliseconds limit,
                                       const core::Clock& clock);

}  // namespace ogc
