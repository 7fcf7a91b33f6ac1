#pragma once

// The end of an upload job and the conversions of its failures. The row updates themselves are
// OgcState's (registry.hpp); every change goes to the row in the registry first, and the event
// "ogc:progress" then carries a copy of the whole row as it stood right after the change.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "net/api_error.hpp"
#include "ogc/registry.hpp"
#include "ogc/upload_records.hpp"

namespace ogc {

// The end of a job: done with the service's record of the file (null when it named none),
// failed, or cancelled.
struct OgcJobOutcome {
  struct Done {
    nlohmann::json file;
  };
  struct Failed {
    UploadFailure failure;
  };
  struct Cancelled {};
  std::variant<Done, Failed, Cancelled> value;

  static OgcJobOutcome done(nlohmann::json file) { return {Done{std::move(file)}}; }
  static OgcJobOutcome failed(UploadFailure f) { return {Failed{std::move(f)}}; }
  static OgcJobOutcome cancelled() { return {Cancelled{}}; }
  bool is_done() const { return std::holds_alternative<Done>(value); }
  bool is_cancelled() const { return std::holds_alternative<Cancelled>(value); }
};

// The job's progress sink: applies each change to the live row and sends it.
using OgcProgressSink = std::function<void(const OgcProgress&)>;
OgcProgressSink progress_sink(std::shared_ptr<OgcState> state, std::string key);

// Ends a live job: logs, sets the ended state, removes its ledger entry and sends the row.
// Does nothing for an unknown or already ended job.
void finish_upload_job(OgcState& state, std::string_view key, OgcJobOutcome outcome);

// A failure's text for the log.
std::string ogc_error_text(const UploadFailure& failure);
// Kind "client" with the reason.
UploadFailure ogc_error_from_text(std::string reason);
// A server error with a code becomes kind "code"; anything else kind "api".
UploadFailure ogc_error_from_api(const net::ApiError& error);

}  // namespace ogc
