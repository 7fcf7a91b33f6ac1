#pragma once

// The data path of one group-challenge upload: the readers of the service's answers, the plan
// check, the query of the stored parts, the presigning of a batch, the retry wait that every
// request of an upload shares, and the transfer of one part (check and read of the source
// file, PUT to its presigned storage address, presigning again when storage refuses it).
// Each operation performs one step and reports one outcome; the engine decides what it means.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "net/api_error.hpp"
#include "net/brand.hpp"
#include "net/http.hpp"
#include "ogc/part_items.hpp"
#include "ogc/rows.hpp"
#include "ogc/upload_records.hpp"

namespace net {
class Net;
}

namespace ogc {

inline constexpr std::uint64_t kMinPartBytes = 5'242'880;
inline constexpr std::int64_t kExpiryMarginMs = 300'000;

// The local clock in Unix ms plus the services' clock offset that Net keeps.
std::int64_t ogc_server_now_ms(const core::Clock& clock, const net::Net& net);

// What every transfer operation of one job shares; each part transfer holds its own copy.
struct OgcEngineContext {
  std::string file_id;
  std::shared_ptr<net::Net> net;
  net::Brand brand = 0;
  std::shared_ptr<const net::http::Client> part_client;
  SourceRef source;
  std::shared_ptr<const std::atomic<bool>> cancel;
  OgcProgressSink sink;
  std::int64_t expires_at = 0;  // Unix ms
  std::shared_ptr<const core::Clock> clock;

  bool cancelled() const { return cancel && cancel->load(); }
  // The local clock in Unix ms plus the services' clock offset.
  std::int64_t server_now_ms() const;
  void report(const OgcProgress& p) const {
    if (sink) sink(p);
  }
};

// Why an operation did not succeed.
struct Stop {
  enum class Kind { failed, cancelled, not_uploading };
  Kind kind = Kind::failed;
  std::optional<UploadFailure> failure;  // failed only

  static Stop failed(UploadFailure f) { return {Kind::failed, std::move(f)}; }
  static Stop client(std::string reason) { return failed(ogc_error_from_text(std::move(reason))); }
  static Stop cancelled() { return {Kind::cancelled, std::nullopt}; }
  static Stop not_uploading() { return {Kind::not_uploading, std::nullopt}; }
};
template <typename T>
using Step = std::expected<T, Stop>;

// --- answers -------------------------------------------------------------------------------

struct OgcStartResponse {
  std::string file_id;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  std::int64_t expires_at = 0;
  std::uint32_t max_presign_batch = 10;
};
// The create answer; none when a required key is missing or breaks its rule. Without a
// readable `expiresAt` the upload expires six hours after `now_ms`.
std::optional<OgcStartResponse> read_start_response(const nlohmann::json& answer, std::int64_t now_ms);

struct OgcPresignResponse {
  std::vector<OgcPartUrl> urls;
  std::optional<std::int64_t> expires_at;
};
OgcPresignResponse read_presign_response(const nlohmann::json& answer);

// An RFC 3339 date-time with an offset as Unix ms; none for anything else.
std::optional<std::int64_t> json_time_ms(const nlohmann::json& value);

// The part lengths of a plan, part 1 first; failed "client_plan" when it cannot be uploaded.
// A part streams from its file, so no part size is too long to send.
std::expected<std::vector<std::uint64_t>, UploadFailure> check_upload_plan(std::uint64_t size, std::uint64_t part_size,
                                                                           std::uint64_t part_count,
                                                                           std::uint64_t min_part);

// The file record of the challenge view with that `_id`: among the group's steps' files, else
// the group's own consent file.
std::optional<nlohmann::json> find_challenge_file(const nlohmann::json& view, std::string_view file_id);
// A server error whose details carry the status "aborted", "deleted" or "rejected".
bool details_status_gone(const net::ApiError& error);
// The wait of a busy answer: the given delay (500 ms without one) times 1.0 to 1.2.
std::uint64_t retry_after_delay(std::optional<std::uint64_t> delay_ms, const core::Clock& clock);
// The clock's jitter: the nanoseconds of its Unix time modulo 400,001.
std::uint64_t clock_jitter(const core::Clock& clock);

// --- requests ------------------------------------------------------------------------------

// Waits before a retry, showing the reason on the row; "expired" once the upload's window is
// less than five minutes from closing. The counter grows with every wait.
boost::asio::awaitable<Step<void>> ogc_retry_wait(const OgcEngineContext& ctx, std::string reason,
                                                  std::uint64_t& waits);

// The part numbers the service holds at their planned length, ascending.
boost::asio::awaitable<Step<std::vector<std::uint32_t>>> ogc_fetch_parts(const OgcEngineContext& ctx,
                                                                         const std::vector<std::uint64_t>& plan);
boost::asio::awaitable<Step<OgcPresignResponse>> ogc_presign_parts(const OgcEngineContext& ctx,
                                                                   std::vector<std::uint32_t> parts);

// "/api/exam/ogc/uploads/<fileId>" followed by the tail ("/parts", "/presign", …).
std::string uploads_path(std::string_view file_id, std::string_view tail);

struct PartsRequest {
  std::string path;
  nlohmann::json body;
};
PartsRequest ogc_parts_request(std::string_view file_id, const std::vector<std::uint32_t>& parts);

// A presigned storage address and the expiry of the answer that gave it.
struct PartAddress {
  std::string url;
  std::optional<std::int64_t> expires_at;
};

// Transfers one part; succeeds with its number.
boost::asio::awaitable<Step<std::uint32_t>> ogc_put_part(OgcEngineContext ctx, std::uint32_t part, std::uint64_t offset,
                                                         std::uint64_t length, std::optional<PartAddress> address);

// Blocking: a reader of the part's bytes straight from the file, after checking that the file
// is still what was recorded ("file_changed") and holds the whole part ("staging_failed").
std::expected<net::http::BodyReader, UploadFailure> open_source_part(const std::string& path, std::uint64_t size,
                                                                     std::int64_t mtime_ms, std::uint64_t offset,
                                                                     std::uint64_t length);

// The PUT's time-out: 120 s plus a second per whole 16 KiB of the body.
std::chrono::milliseconds part_put_timeout(std::uint64_t length);

}  // namespace ogc
