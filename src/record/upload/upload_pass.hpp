#pragma once

// One step of a stretch's uploader: the lowest-numbered due part is presigned and PUT to object
// storage straight from its file, and its ETag kept in the manifest; with no part due, a parts report (only
// when 25 are waiting) and then at most one frame bundle. Everything the pass knows lives in
// the manifest, so a pass dropped at any wait leaves the stretch as its last save did.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "net/http.hpp"
#include "net/recording_error.hpp"
#include "record/manifest.hpp"
#include "record/store/stretch.hpp"
#include "record/upload/session_request.hpp"

namespace record::upload {

enum class PassOutcome {
  progress,  // something moved: go on at once
  again,     // an expired address: the part is presigned again at once, but nothing moved
  wait,      // nothing due, or a retry was scheduled: back off
  gone,      // the server session or its multipart upload no longer exists: stop
};

// Storage answers 403 to an address whose signature has expired, but also to one it refuses
// for good; so a part is presigned again at once only this many times in a row, and after
// that waits by the back-off like any other failed attempt.
inline constexpr std::uint32_t kPresignAgainInARow = 3;

// The 403s in a row that one part met, each answered by presigning it again at once. The
// caller keeps it from one pass to the next (the manifest does not hold it: a restart may
// start the count afresh); any other end of a pass clears it.
struct ExpiredStreak {
  std::optional<std::uint32_t> part;
  std::uint32_t count = 0;
};

// The due part (no ETag, retry time reached) with the lowest number; the first of equals.
std::optional<std::uint32_t> next_due_part(std::span<const PartRecord> parts, std::int64_t now_ms);

struct DueBundle {
  std::uint64_t seq = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const DueBundle&, const DueBundle&) = default;
};
// The due bundle (neither uploaded nor lost, retry time reached) with the lowest seq.
std::optional<DueBundle> next_due_bundle(std::span<const BundleRecord> bundles, std::int64_t now_ms);

// Retry times are on `clock`'s wall clock (tests pass a fixed one). `last_error` keeps the latest failed presign (of a
// part or a bundle) or unreadable presign answer, and is emptied by a part presign that reads; PUT failures never reach
// it.
boost::asio::awaitable<PassOutcome> upload_pass(store::SharedStretch& stretch, const SessionContext& context,
                                                const net::http::Client& storage,
                                                std::optional<net::RecordingCallError>& last_error,
                                                ExpiredStreak& expired,
                                                const core::Clock& clock = *core::system_clock());

// The pass's frame-bundle step, with the pass's `now`.
boost::asio::awaitable<PassOutcome> bundle_step(std::int64_t now_ms, store::SharedStretch& stretch,
                                                const SessionContext& context, const net::http::Client& storage,
                                                std::optional<net::RecordingCallError>& last_error);

}  // namespace record::upload
