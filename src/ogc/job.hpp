#pragma once

// The upload job: the task that carries one upload from its "queued" row to its end. It waits
// for one of the two upload slots, creates the upload on the service (new files only), records
// it in the ledger before any part is sent, runs the engine, aborts an upload that did not
// succeed, removes the ledger entry and ends the row.

#include <memory>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "net/brand.hpp"
#include "ogc/registry.hpp"
#include "ogc/upload_records.hpp"

namespace net {
class Net;
}

namespace ogc {

inline constexpr std::chrono::milliseconds kJobAbortLimit{5'000};

// A newly picked file, or a ledger entry to take up again.
using JobSource = std::variant<PickedEntry, JobSpec>;

// Registers the job under the row's id (replacing an entry of that key), starts its task on
// `executor` and sends the row; answers the row.
UploadRow start_upload_job(const boost::asio::any_io_executor& executor, std::shared_ptr<OgcState> state,
                           std::shared_ptr<net::Net> net, UploadRow row, net::Brand brand, JobSource source);

// The create path: the step's uploads, or the group's consent uploads.
std::string ogc_create_upload_path(const UploadRow& row);

}  // namespace ogc
