#pragma once

// Group-challenge upload records: the upload ledger ("ogc-uploads.json", an indented array of
// `JobSpec`), the rows the pages see, the picked file and the file dialog's filter.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace ogc {

// The local file an upload reads its parts from, as it was when the upload was set up.
struct SourceRef {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

constexpr auto json_fields(core::json::tag<SourceRef>) {
  using namespace core::json;
  return fields<SourceRef>("SourceRef", required("path", &SourceRef::path), required("size", &SourceRef::size),
                           required("mtimeMs", &SourceRef::mtime_ms));
}

// One upload created on the service and not ended: a ledger entry.
struct JobSpec {
  std::string file_id;
  std::string brand;
  std::string challenge_id;
  std::string group_id;
  std::string step_id;  // empty for a consent upload
  bool consent = false;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  std::uint32_t max_presign_batch = 10;
  std::int64_t started_at = 0;  // Unix ms
  std::int64_t expires_at = 0;  // Unix ms
  SourceRef source;
  friend bool operator==(const JobSpec&, const JobSpec&) = default;
};

constexpr auto json_fields(core::json::tag<JobSpec>) {
  using namespace core::json;
  using J = JobSpec;
  return fields<J>("JobSpec", required("fileId", &J::file_id), required("brand", &J::brand),
                   required("challengeId", &J::challenge_id), required("groupId", &J::group_id),
                   required("stepId", &J::step_id), defaulted("consent", &J::consent), required("name", &J::name),
                   required("size", &J::size), required("partSize", &J::part_size),
                   required("partCount", &J::part_count), defaulted("maxPresignBatch", &J::max_presign_batch),
                   required("startedAt", &J::started_at), required("expiresAt", &J::expires_at),
                   required("source", &J::source));
}

inline constexpr std::string_view kLedgerFile = "ogc-uploads.json";
// Where a ledger with entries that could not be read is kept before a rewrite drops them.
inline constexpr std::string_view kUnreadableLedgerCopy = "ogc-uploads.json.unreadable";

// The ledger as read: its entries in file order, each read on its own so that one bad entry
// costs only itself; `lost` when the file is there but held something that could not be read
// (a bad entry, or no array at all).
struct LedgerRead {
  std::vector<JobSpec> entries;
  bool lost = false;
  std::string error;  // when lost: the reader's first error
};
LedgerRead read_ledger(const std::filesystem::path& file);
// The entries of read_ledger; a missing or unreadable ledger counts as empty.
std::vector<JobSpec> load_ledger(const std::filesystem::path& file);
// Writes every entry, whole, through a temporary file and a rename.
std::expected<void, std::string> save_ledger(const std::filesystem::path& file, const std::vector<JobSpec>& entries);

enum class UploadState { queued, starting, uploading, completing, done, failed, cancelled, paused };

constexpr auto json_names(core::json::tag<UploadState>) {
  return core::json::names<UploadState>("queued", "starting", "uploading", "completing", "done", "failed", "cancelled",
                                        "paused");
}

// Queued, starting, uploading or completing.
constexpr bool is_active(UploadState s) { return s <= UploadState::completing; }

namespace failure {
struct Code {
  std::string code;                       // e.g. "OGC_RULES_REQUIRED"
  std::optional<nlohmann::json> details;  // left out when none
};
struct Client {
  std::string reason;  // e.g. "client_plan"
};
struct Rejected {
  std::string reason;  // the service's
};
// The service client's error record, as its own writer gives it (ApiError::to_json()).
struct Api {
  nlohmann::json error;
  std::string log_text;  // the error's log text (ApiError::fmt); not written
};

constexpr auto json_fields(core::json::tag<Code>) {
  using namespace core::json;
  return fields<Code>("Code", required("code", &Code::code), optional("details", &Code::details).left_out_when_none());
}
constexpr auto json_fields(core::json::tag<Client>) {
  return core::json::fields<Client>("Client", core::json::required("reason", &Client::reason));
}
constexpr auto json_fields(core::json::tag<Rejected>) {
  return core::json::fields<Rejected>("Rejected", core::json::required("reason", &Rejected::reason));
}
constexpr auto json_fields(core::json::tag<Api>) {
  return core::json::fields<Api>("Api", core::json::required("error", &Api::error));
}
}  // namespace failure

struct UploadFailure : std::variant<failure::Code, failure::Client, failure::Rejected, failure::Api> {
  using variant::variant;
};

constexpr auto json_tags(core::json::tag<UploadFailure>) {
  return core::json::tags<UploadFailure>("UploadFailure", "kind", "code", "client", "rejected", "api");
}

// One upload as the pages see it.
struct UploadRow {
  std::string id;  // a random UUID, or the fileId for an upload only the ledger holds
  std::optional<std::string> file_id;
  std::string challenge_id;
  std::string group_id;
  std::string step_id;
  bool consent = false;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  UploadState state = UploadState::queued;
  std::optional<UploadFailure> error;
  std::optional<std::string> waiting;  // "offline" or "retrying" while held up
  bool resumable = false;
  std::optional<std::string> replace_file_id;
  std::optional<std::string> rules_handle;
  bool rules_retry = false;

  // The row of a ledger entry that no running upload holds: paused, nothing sent.
  static UploadRow from_ledger(const JobSpec& job, bool resumable);
};

constexpr auto json_fields(core::json::tag<UploadRow>) {
  using namespace core::json;
  using R = UploadRow;
  return fields<R>("UploadRow", required("id", &R::id), optional("fileId", &R::file_id),
                   required("challengeId", &R::challenge_id), required("groupId", &R::group_id),
                   required("stepId", &R::step_id), required("consent", &R::consent), required("name", &R::name),
                   required("size", &R::size), required("sent", &R::sent), required("state", &R::state),
                   optional("error", &R::error), optional("waiting", &R::waiting), required("resumable", &R::resumable),
                   optional("replaceFileId", &R::replace_file_id), optional("rulesHandle", &R::rules_handle),
                   required("rulesRetry", &R::rules_retry));
}

// The answer of `ogc_pick_file`.
struct PickedFile {
  std::optional<std::string> handle;  // none when the extension is not accepted
  std::string name;
  std::uint64_t size = 0;
  std::string extension;
};

constexpr auto json_fields(core::json::tag<PickedFile>) {
  using namespace core::json;
  return fields<PickedFile>("PickedFile", optional("handle", &PickedFile::handle), required("name", &PickedFile::name),
                            required("size", &PickedFile::size), required("extension", &PickedFile::extension));
}

// A name's extension: from its last dot to the end, dot included, in lower case (ASCII); empty
// when there is no dot or the last dot is the first or last character.
std::string file_extension(std::string_view name);

// Argument `accept` of `ogc_pick_file`.
struct Accept {
  std::string label;
  std::vector<std::string> extensions;
};

constexpr auto json_fields(core::json::tag<Accept>) {
  using namespace core::json;
  return fields<Accept>("Accept", required("label", &Accept::label), required("extensions", &Accept::extensions));
}

}  // namespace ogc
