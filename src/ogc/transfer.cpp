/*
 * Carries out the requests of a multipart upload: it reads the start answer, checks the part plan,
 * asks which parts are stored, gets presigned addresses and sends single parts from the source
 * file. Service requests go through retried_request, which sorts errors with classify and pauses
 * in ogc_retry_wait. ogc_put_part sends one part and loops over presigning, opening the file, the
 * PUT and the wait until the part is stored or a Stop ends it. Waits give up near the upload's
 * expiry, measured on the server's clock, and cancellation is checked between steps.
 */
#include "ogc/transfer.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "base/files.hpp"
#include "core/instant.hpp"
#include "core/runtime.hpp"
#include "core/saturating.hpp"
#include "net/authorised.hpp"
#include "net/net.hpp"
#include "ogc/ids.hpp"
#include "ogc/ledger.hpp"

namespace ogc {

namespace {

using net::ApiError;
// Six hours in milliseconds, used when the start answer gives no readable expiry.
constexpr std::int64_t kDefaultLifeMs = 21'600'000;

// None for a value above 4'294'967'295, which the cast would otherwise wrap into a wrong small
// number.
std::optional<std::uint32_t> count32(const nlohmann::json& value) {
  auto n = lenient_count(value);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Null for a non-object as well as for a missing key, so callers can walk unknown JSON without
// type checks. The pointer leads into `object` and must not outlive it.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// `below` is exclusive: 410, 411 matches 410 alone. Answers that weren't JSON count too, since
// they also carry a status.
bool has_status(const ApiError& e, std::uint16_t at_least, std::uint16_t below) {
  return (e.kind == ApiError::Kind::server || e.kind == ApiError::Kind::not_json) && e.status >= at_least &&
         e.status < below;
}
bool has_code(const ApiError& e, std::string_view code) {
  return e.kind == ApiError::Kind::server && e.code && *e.code == code;
}

// What a failed parts query or presign calls for.
enum class Verdict { not_uploading, expired, offline, retrying, fail };

// The order decides when an error fits two verdicts. A 410 with the code OGC_UPLOAD_STATE is
// expired for the parts query, which passes expiry_first, but not_uploading for a presign. The
// offline and 5xx verdicts lead to a wait and another try; what is left over fails at once.
Verdict classify(const ApiError& e, bool expiry_first) {
  const bool state = has_code(e, "OGC_UPLOAD_STATE");
  const bool expired = has_code(e, "OGC_UPLOAD_EXPIRED") || has_status(e, 410, 411);
  if (expiry_first && expired) return Verdict::expired;
  if (state) return Verdict::not_uploading;
  if (expired) return Verdict::expired;
  if (e.kind == ApiError::Kind::offline) return Verdict::offline;
  if (has_status(e, 500, std::numeric_limits<std::uint16_t>::max())) return Verdict::retrying;
  return Verdict::fail;
}

// One request of the parts query or presign loop, repeated after waits while it calls for it.
// `waited` tells whether a wait happened.
boost::asio::awaitable<Step<nlohmann::json>> retried_request(const OgcEngineContext& ctx, std::string method,
                                                             std::string path, std::optional<nlohmann::json> body,
                                                             bool expiry_first, bool& waited) {
  std::uint64_t waits = 0;
  if (ctx.cancelled()) co_return std::unexpected(Stop::cancelled());
  for (;;) {
    // Built anew each round, because the request is moved into the call and a retry needs method,
    // path and body again.
    net::BrandRequest request;
    request.brand = ctx.brand;
    request.method = method;
    request.path = path;
    request.body = body;
    auto answer = co_await net::request(*ctx.net, std::move(request));
    if (answer) co_return std::move(*answer);
    const auto& error = answer.error();
    switch (classify(error, expiry_first)) {
      case Verdict::not_uploading:
        co_return std::unexpected(Stop::not_uploading());
      case Verdict::expired:
        co_return std::unexpected(Stop::client("expired"));
      case Verdict::fail:
        co_return std::unexpected(Stop::failed(ogc_error_from_api(error)));
      case Verdict::offline:
      case Verdict::retrying: {
        std::string reason = classify(error, expiry_first) == Verdict::offline ? "offline" : "retrying";
        auto wait = co_await ogc_retry_wait(ctx, std::move(reason), waits);
        if (!wait) co_return std::unexpected(std::move(wait.error()));
        // Tells the caller that a waiting notice went out, so that it can clear it after success.
        waited = true;
        if (ctx.cancelled()) co_return std::unexpected(Stop::cancelled());
        break;
      }
    }
  }
}

}  // namespace

std::string uploads_path(std::string_view file_id, std::string_view tail) {
  return std::string(kOgcBase) + "/uploads/" + path_segment(file_id) + std::string(tail);
}

// This computer's wall clock corrected by the offset kept for the service, so that expiry times
// are compared on the server's clock. The sum saturates instead of overflowing.
std::int64_t ogc_server_now_ms(const core::Clock& clock, const net::Net& net) {
  return core::sat_add(unix_ms(clock.wall_now()), net.api().clock().offset_ms());
}

std::int64_t OgcEngineContext::server_now_ms() const { return ogc_server_now_ms(*clock, *net); }

// --- answers -------------------------------------------------------------------------------

std::optional<std::int64_t> json_time_ms(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return core::parse_instant_ms(value.get_ref<const std::string&>());
}

std::optional<OgcStartResponse> read_start_response(const nlohmann::json& answer, std::int64_t now_ms) {
  OgcStartResponse out;
  const auto* id = member(answer, "fileId");
  // Without a valid id, part size and part count there is no upload to continue, so these three
  // are required. Expiry and batch size have defaults.
  if (!id || !id->is_string() || !is_ogc_id(id->get_ref<const std::string&>())) return std::nullopt;
  out.file_id = id->get<std::string>();
  const auto* size = member(answer, "partSize");
  auto part_size = size ? lenient_count(*size) : std::nullopt;
  if (!part_size) return std::nullopt;
  out.part_size = *part_size;
  const auto* count = member(answer, "partCount");
  auto part_count = count ? count32(*count) : std::nullopt;
  if (!part_count) return std::nullopt;
  out.part_count = *part_count;
  const auto* expires = member(answer, "expiresAt");
  auto at = expires ? json_time_ms(*expires) : std::nullopt;
  out.expires_at = at ? *at : core::sat_add(now_ms, kDefaultLifeMs);
  const auto* batch = member(answer, "maxPresignBatch");
  auto most = batch ? count32(*batch) : std::nullopt;
  out.max_presign_batch = most ? *most : 10;
  return out;
}

OgcPresignResponse read_presign_response(const nlohmann::json& answer) {
  OgcPresignResponse out;
  out.urls = part_urls(answer);
  if (const auto* expires = member(answer, "expiresAt")) out.expires_at = json_time_ms(*expires);
  return out;
}

std::expected<std::vector<std::uint64_t>, UploadFailure> check_upload_plan(std::uint64_t size, std::uint64_t part_size,
                                                                           std::uint64_t part_count,
                                                                           std::uint64_t min_part) {
  auto refused = std::unexpected(ogc_error_from_text("client_plan"));
  // Rules out the division by zero below, and the empty file, which has no parts to send.
  if (size == 0 || part_size == 0 || part_count == 0) return refused;
  // Rounds up by testing the remainder, since adding part_size - 1 to size could overflow. Size 25
  // with parts of 10 needs 2 + 1 = 3 parts.
  const std::uint64_t needed = std::max<std::uint64_t>(1, size / part_size + (size % part_size != 0 ? 1 : 0));
  if (needed != part_count) return refused;
  // The minimum applies to plans of two or more parts; a file sent as a single part may be
  // smaller.
  if (part_count >= 2 && part_size < min_part) return refused;
  std::vector<std::uint64_t> lengths(part_count, part_size);
  // The last part takes the rest: 25 - 10 * 2 = 5, and for size 20 it is a full 10. The count
  // check above keeps this from going below zero and the last part from being empty.
  lengths.back() = size - part_size * (part_count - 1);
  return lengths;
}

std::optional<nlohmann::json> find_challenge_file(const nlohmann::json& view, std::string_view file_id) {
  const auto* group = member(view, "group");
  if (!group) return std::nullopt;
  auto matches = [file_id](const nlohmann::json& record) {
    const auto* id = member(record, "_id");
    return id && id->is_string() && id->get_ref<const std::string&>() == file_id;
  };
  // Step files are searched before the caller's own consent file. Missing or oddly typed members
  // are skipped, so a partial view gives none and not an exception.
  if (const auto* steps = member(*group, "steps"); steps && steps->is_array()) {
    for (const auto& step : *steps) {
      const auto* files = member(step, "files");
      if (!files || !files->is_array()) continue;
      for (const auto& record : *files)
        if (matches(record)) return record;
    }
  }
  if (const auto* consent = member(*group, "consent")) {
    if (const auto* mine = member(*consent, "mine")) {
      if (const auto* file = member(*mine, "file"); file && matches(*file)) return *file;
    }
  }
  return std::nullopt;
}

bool details_status_gone(const ApiError& error) {
  if (error.kind != ApiError::Kind::server || !error.details) return false;
  const auto* status = member(*error.details, "status");
  if (!status || !status->is_string()) return false;
  const auto& s = status->get_ref<const std::string&>();
  return s == "aborted" || s == "deleted" || s == "rejected";
}

std::uint64_t clock_jitter(const core::Clock& clock) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch()).count();
  if (ns < 0) return 0;
  // Takes the jitter from the fraction of the current second, giving 0 to 400'000. At exactly half
  // a second, 500'000'000 % 400'001 is 398'751.
  return static_cast<std::uint64_t>(ns % 1'000'000'000) % 400'001;
}

std::uint64_t retry_after_delay(std::optional<std::uint64_t> delay_ms, const core::Clock& clock) {
  const double base = static_cast<double>(delay_ms.value_or(500));
  // Adds up to a fifth to the delay: 500 ms with the largest jitter is 500 * 1.2 = 600 ms.
  // Rounding up keeps the wait from being shorter than asked for.
  const double wait = std::ceil(base * (1.0 + 0.5 * static_cast<double>(clock_jitter(clock)) / 1'000'000.0));
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a delay is
  // pinned to the maximum.
  if (wait >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(wait);
}

// --- requests ------------------------------------------------------------------------------

boost::asio::awaitable<Step<void>> ogc_retry_wait(const OgcEngineContext& ctx, std::string reason,
                                                  std::uint64_t& waits) {
  // Checked before the notice and the sleep: within the margin before expiry another try isn't
  // worth waiting for. The subtraction saturates, so an extreme expiry can't wrap around.
  if (ctx.server_now_ms() > core::sat_sub(ctx.expires_at, kExpiryMarginMs))
    co_return std::unexpected(Stop::client("expired"));
  ctx.report(OgcProgress::waiting(std::move(reason)));
  static constexpr std::uint64_t kBases[] = {1'000, 2'000, 4'000, 8'000, 16'000, 30'000};
  // The sixth wait and those after it use the last entry, 30 s; the cap also keeps the index
  // inside the table.
  const std::uint64_t base = kBases[std::min<std::uint64_t>(waits, 5)];
  // Spreads the waits between 0.8 and 1.2 times the base: the third one, with base 4'000, lasts
  // 3'200 to 4'800 ms.
  const double factor = 0.8 + static_cast<double>(clock_jitter(*ctx.clock)) / 1'000'000.0;
  const auto ms = static_cast<std::int64_t>(std::round(static_cast<double>(base) * factor));
  co_await ctx.clock->sleep(std::chrono::milliseconds(ms));
  ++waits;
  // The flag may have been set during the sleep; without this check one more request would go out.
  if (ctx.cancelled()) co_return std::unexpected(Stop::cancelled());
  co_return Step<void>();
}

boost::asio::awaitable<Step<std::vector<std::uint32_t>>> ogc_fetch_parts(const OgcEngineContext& ctx,
                                                                         const std::vector<std::uint64_t>& plan) {
  bool waited = false;
  std::string method = "GET";
  auto answer =
      co_await retried_request(ctx, std::move(method), uploads_path(ctx.file_id, "/parts"), std::nullopt, true, waited);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  std::vector<std::uint32_t> held;
  for (const auto& part : stored_parts(*answer)) {
    // Part numbers start at 1. This check must come before the plan lookup below, which would
    // otherwise index outside the vector.
    if (part.part_number < 1 || part.part_number > plan.size()) continue;
    // A stored part of the wrong length doesn't count as held. With the plan 10, 10, 5 and stored
    // parts 3 (5), 1 (10) and 2 (7), the answer is 1 and 3.
    if (part.size != plan[part.part_number - 1]) continue;
    held.push_back(part.part_number);
  }
  // std::unique drops just adjacent repeats, so the sort has to come first.
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  co_return held;
}

PartsRequest ogc_parts_request(std::string_view file_id, const std::vector<std::uint32_t>& parts) {
  return {uploads_path(file_id, "/presign"), {{"partNumbers", parts}}};
}

boost::asio::awaitable<Step<OgcPresignResponse>> ogc_presign_parts(const OgcEngineContext& ctx,
                                                                   std::vector<std::uint32_t> parts) {
  auto request = ogc_parts_request(ctx.file_id, parts);
  bool waited = false;
  std::string method = "POST";
  auto answer =
      co_await retried_request(ctx, std::move(method), std::move(request.path), std::move(request.body), false, waited);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // A wait left its reason on the row; once the presign succeeds, an empty reason clears it.
  if (waited) ctx.report(OgcProgress::waiting(std::nullopt));
  co_return read_presign_response(*answer);
}

std::chrono::milliseconds part_put_timeout(std::uint64_t length) {
  // Two minutes plus one second for each full 16 KiB: a part of 8 MiB gets 120 + 512 = 632 s. The
  // cap keeps the conversion to milliseconds far from overflow.
  return std::chrono::seconds(120 + static_cast<std::int64_t>(std::min<std::uint64_t>(length / 16'384, 1ull << 40)));
}

std::expected<net::http::BodyReader, UploadFailure> open_source_part(const std::string& path, std::uint64_t size,
                                                                     std::int64_t mtime_ms, std::uint64_t offset,
                                                                     std::uint64_t length) {
  auto facts = regular_file_facts(path);
  // Size and modification time must both match what was recorded for the source; otherwise parts
  // of two versions of the file could end up in one upload.
  if (!facts || facts->size != size || facts->mtime_ms != mtime_ms)
    return std::unexpected(ogc_error_from_text("file_changed"));
  auto staging = std::unexpected(ogc_error_from_text("staging_failed"));
  // Written as a subtraction because offset + length could wrap; testing the offset first keeps
  // size - offset from going below zero.
  if (offset > size || length > size - offset) return staging;
  auto opened = platform::files::File::open(path, platform::files::Mode::read);
  if (!opened) return staging;
  // The reader shares ownership of the open file, which stays open until the last copy of the
  // reader is gone.
  auto file = std::make_shared<platform::files::File>(std::move(*opened));
  // A file that shrinks meanwhile reads short: the PUT fails and the next attempt finds it changed.
  auto read = [file, offset](std::uint64_t at, char* into, std::size_t n) -> std::size_t {
    // `at` counts from the start of the part, so the part's offset is added. A failed read answers
    // 0 bytes, the same as the end of the file.
    auto got = file->read_at(core::sat_add<std::uint64_t>(offset, at), std::span<char>(into, n));
    return got ? *got : 0;
  };
  return net::http::BodyReader{length, std::move(read)};
}

boost::asio::awaitable<Step<std::uint32_t>> ogc_put_part(OgcEngineContext ctx, std::uint32_t part, std::uint64_t offset,
                                                         std::uint64_t length, std::optional<PartAddress> address) {
  std::uint64_t waits = 0;
  // Counts 403 answers in a row; any failure that leads to a wait sets it back to zero.
  unsigned refusals = 0;
  for (;;) {
    if (ctx.cancelled()) co_return std::unexpected(Stop::cancelled());
    if (!address) {
      std::vector<std::uint32_t> alone{part};
      auto presigned = co_await ogc_presign_parts(ctx, std::move(alone));
      if (!presigned) co_return std::unexpected(std::move(presigned.error()));
      auto it = std::find_if(presigned->urls.begin(), presigned->urls.end(),
                             [part](const OgcPartUrl& u) { return u.part_number == part; });
      // The answer may cover other parts or none; without an address for this one there is nothing
      // to send to.
      if (it == presigned->urls.end()) co_return std::unexpected(Stop::client("signature"));
      address = PartAddress{it->url, presigned->expires_at};
    }
    // Takes the address out and leaves it empty, so the next round presigns again unless the end
    // of the loop puts this one back.
    PartAddress current = std::move(*address);
    address.reset();

    // The part streams from the file while it is sent: a job holds no part in memory.
    auto job = [path = ctx.source.path, size = ctx.source.size, mtime = ctx.source.mtime_ms, offset, length] {
      return open_source_part(path, size, mtime, offset, length);
    };
    // Two layers of failure: the outer one is the blocking call itself, the inner one is what
    // open_source_part found. The inner failure is passed on as it is, so a changed file is
    // reported as such.
    auto opened = co_await core::spawn_blocking(std::move(job));
    if (!opened) co_return std::unexpected(Stop::client("staging_failed"));
    if (!*opened) co_return std::unexpected(Stop::failed(std::move(opened->error())));

    net::http::Request put;
    put.method = "PUT";
    put.url = current.url;
    put.body_reader = std::move(opened->value());
    put.timeout = part_put_timeout(length);
    put.body_cap = 1 << 20;  // an error page is only searched, never kept
    auto answer = co_await ctx.part_client->perform(std::move(put));

    // Stays true when no answer came at all and for statuses not handled below, such as 500.
    bool retryable = true;
    if (answer) {
      const long status = answer->status;
      if (status >= 200 && status <= 299) {
        if (waits > 0) ctx.report(OgcProgress::waiting(std::nullopt));
        co_return part;
      }
      if (status == 403) {
        // The first three refusals in a row each lead to a fresh address without a pause; the
        // fourth gives up, so a lasting refusal can't loop forever.
        if (++refusals >= 4) co_return std::unexpected(Stop::client("signature"));
        retryable = false;  // presign again at once
      } else if (status == 404 || answer->body.find("NoSuchUpload") != std::string::npos) {
        // The store no longer knows the multipart upload, so neither a retry nor a new address
        // could help. The body is searched as well, because the status may be something other than
        // 404.
        co_return std::unexpected(Stop::client("session_gone"));
      }
    }
    if (!retryable) continue;

    refusals = 0;
    std::string reason = "retrying";
    // `waits` lives as long as this call, so the pauses grow over repeated failures of the part. A
    // presign counts its own waits separately.
    auto wait = co_await ogc_retry_wait(ctx, std::move(reason), waits);
    if (!wait) co_return std::unexpected(std::move(wait.error()));
    // The same address is used again if more than a minute of its life is left after the wait. One
    // without a known expiry is dropped and the part presigned afresh.
    if (current.expires_at && ctx.server_now_ms() < core::sat_sub(*current.expires_at, std::int64_t{60'000}))
      address = std::move(current);
  }
}

}  // namespace ogc
