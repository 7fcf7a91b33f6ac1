#include "record/upload/upload_pass.hpp"

#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/crash_points.hpp"
#include "record/upload/put_part.hpp"
#include "record/upload/report_parts.hpp"
#include "record/upload/stretch_work.hpp"
#include "record/upload_answers.hpp"
#include "shell/log.hpp"

namespace record::upload {

namespace {

using net::RecordingCallError;
using Kind = RecordingCallError::Kind;

PartRecord* find_part(store::Stretch& s, std::uint32_t n) { return find_record(s.manifest.parts, &PartRecord::n, n); }

boost::asio::awaitable<void> schedule_part_retry(store::SharedStretch& shared, std::uint32_t n, std::int64_t now) {
  co_await schedule_retry(shared, &Manifest::parts, &PartRecord::n, n, now);
}

}  // namespace

std::optional<std::uint32_t> next_due_part(std::span<const PartRecord> parts, std::int64_t now_ms) {
  const PartRecord* best = nullptr;
  for (const auto& p : parts) {
    if (p.etag || p.next_attempt_at > now_ms) continue;
    if (!best || p.n < best->n) best = &p;
  }
  if (!best) return std::nullopt;
  return best->n;
}

std::optional<DueBundle> next_due_bundle(std::span<const BundleRecord> bundles, std::int64_t now_ms) {
  const BundleRecord* best = nullptr;
  for (const auto& b : bundles) {
    if (b.uploaded || b.lost || b.next_attempt_at > now_ms) continue;
    if (!best || b.seq < best->seq) best = &b;
  }
  if (!best) return std::nullopt;
  return DueBundle{best->seq, best->bytes};
}

boost::asio::awaitable<PassOutcome> upload_pass(store::SharedStretch& shared, const SessionContext& context,
                                                const net::http::Client& storage,
                                                std::optional<RecordingCallError>& last_error, ExpiredStreak& expired,
                                                const core::Clock& clock) {
  const std::int64_t now = clock.unix_ms();
  const ExpiredStreak streak = std::exchange(expired, {});  // kept only by another re-presign
  auto find_due = [now](store::Stretch& s) { return next_due_part(s.manifest.parts, now); };
  const auto due = co_await stretch_look(shared, find_due);
  if (!due) {
    (void)co_await report_parts(shared, context, false);
    co_return co_await bundle_step(now, shared, context, storage, last_error);
  }
  const std::uint32_t n = *due;

  auto where = [n](store::Stretch& s) {
    const PartRecord* p = find_part(s, n);
    return std::tuple{s.manifest.session_id, store::part_path(s, n), p ? p->bytes : 0};
  };
  auto [session_id, file, recorded] = co_await stretch_look(shared, where);
  auto read = co_await open_for_upload(file);
  if (read.end == FileOpen::End::not_run) co_return PassOutcome::wait;  // nothing is known about the file yet
  if (read.end == FileOpen::End::failed) {
    // The bytes are still on disk: the part waits by the back-off like any failed attempt.
    co_await schedule_part_retry(shared, n, now);
    co_return PassOutcome::wait;
  }
  const bool gone = read.end == FileOpen::End::missing;
  if (gone || read.body.length != recorded) {
    // A part whose file is gone, or holds another size than was cut, is a hole in the stream:
    // it is never tried again, and neither it nor anything after it goes into the recording,
    // which the bytes after a hole would only garble. They are reported with the marker.
    const std::string what =
        gone ? std::string("is gone from disk") : fmt::format("holds {} of its {} bytes", read.body.length, recorded);
    auto mark = [n, what, session = session_id](store::Stretch& s) {
      const std::size_t dropped = store::drop_parts_from(s.manifest, n);
      (void)store::write_manifest(s);
      shell::log_line("record", fmt::format("{}: part {} {}; the recording ends before it, {} part(s) left out",
                                            session, n, what, dropped));
    };
    co_await stretch_file_work(shared, std::move(mark));
    co_return PassOutcome::progress;
  }

  auto body = presign_parts_body(context, session_id, {n});
  auto presign = co_await session_request(context, "POST", recording_path("/session/parts/presign"), std::move(body));
  if (!presign) {
    if (presign.error().kind == Kind::session_gone) co_return PassOutcome::gone;
    last_error = std::move(presign.error());
    co_await schedule_part_retry(shared, n, now);
    co_return PassOutcome::wait;
  }
  auto answer = core::json::from_value<PresignResponse>(*presign);
  if (!answer) {
    last_error = RecordingCallError{Kind::fatal, answer.error().reason};
    co_await schedule_part_retry(shared, n, now);
    co_return PassOutcome::wait;
  }
  last_error.reset();
  auto url = presigned_url(*answer, n);
  if (!url) {
    co_await schedule_part_retry(shared, n, now);
    co_return PassOutcome::wait;
  }

  auto put = co_await put_part(storage, std::move(*url), std::move(read.body));
  if (put) {
    core::crash_points::reached("part-put");
    auto keep = [n, etag = std::move(*put)](store::Stretch& s) { (void)store::set_part_etag(s, n, etag); };
    co_await stretch_file_work(shared, std::move(keep));
    core::crash_points::reached("etag-saved");
    co_return PassOutcome::progress;
  }
  if (put.error().kind == Kind::session_gone) co_return PassOutcome::gone;
  const std::uint32_t in_a_row = streak.part == n ? streak.count : 0;
  if (put.error().kind == Kind::retryable && put.error().text.find("expired") != std::string::npos &&
      in_a_row < kPresignAgainInARow) {
    // An expired address costs no attempt: the part is presigned again at once.
    auto again = [n](store::Stretch& s) {
      if (auto* p = find_part(s, n)) p->next_attempt_at = 0;
      (void)store::write_manifest(s);
    };
    co_await stretch_file_work(shared, std::move(again));
    expired = ExpiredStreak{n, in_a_row + 1};
    co_return PassOutcome::again;
  }
  co_await schedule_part_retry(shared, n, now);
  co_return PassOutcome::wait;
}

}  // namespace record::upload
