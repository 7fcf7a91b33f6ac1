#include "record/upload/report_parts.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/crash_points.hpp"
#include "record/upload/stretch_work.hpp"
#include "record/upload_answers.hpp"
#include "shell/log.hpp"

namespace record::upload {

namespace {

struct Batch {
  std::vector<ReportEntry> entries;
  std::string session_id;
};

}  // namespace

boost::asio::awaitable<std::expected<void, net::RecordingCallError>> report_parts(store::SharedStretch& shared,
                                                                                  const SessionContext& context,
                                                                                  bool force) {
  auto collect = [](store::Stretch& s) {
    Batch batch;
    for (const auto& p : s.manifest.parts)
      if (p.etag && !p.reported) batch.entries.push_back({p.n, *p.etag, p.bytes});
    std::stable_sort(batch.entries.begin(), batch.entries.end(),
                     [](const ReportEntry& a, const ReportEntry& b) { return a.n < b.n; });
    if (batch.entries.size() > kReportBatch) batch.entries.resize(kReportBatch);
    batch.session_id = s.manifest.session_id;
    return batch;
  };
  Batch batch = co_await stretch_look(shared, collect);
  if (batch.entries.empty()) co_return std::expected<void, net::RecordingCallError>{};
  if (batch.entries.size() < kReportBatch && !force) co_return std::expected<void, net::RecordingCallError>{};

  auto body = report_parts_body(context, batch.session_id, batch.entries);
  auto answer = co_await session_request(context, "POST", recording_path("/session/parts/report"), std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  std::vector<std::uint32_t> sent;
  for (const auto& e : batch.entries) sent.push_back(e.n);
  core::crash_points::reached("parts-reported");
  auto outcome = settle_report(sent, *answer);
  if (!outcome)
    co_return std::unexpected(net::RecordingCallError{net::RecordingCallError::Kind::fatal, outcome.error()});

  auto apply = [&outcome, &batch](store::Stretch& s) {
    (void)store::mark_reported(s, outcome->reported);
    if (outcome->resend.empty()) return;
    auto given_up = store::resend_mismatched(s, outcome->resend);
    shell::log_line("record", fmt::format("{}: S3 holds part(s) [{}] at another size than was sent; sending them again",
                                          batch.session_id, fmt::join(outcome->resend, ", ")));
    if (given_up && !given_up->empty()) {
      // A hole: the bytes after it would only garble the stream, so the recording ends there.
      const std::uint32_t hole = *std::min_element(given_up->begin(), given_up->end());
      const std::size_t dropped = store::drop_parts_from(s.manifest, hole);
      (void)store::write_manifest(s);
      shell::log_line("record",
                      fmt::format("{}: part(s) [{}] arrived short {} times or are gone from disk; the video is cut "
                                  "there, {} part(s) left out",
                                  batch.session_id, fmt::join(*given_up, ", "), 3, dropped));
    }
  };
  co_await stretch_file_work(shared, std::move(apply));
  co_return std::expected<void, net::RecordingCallError>{};
}

}  // namespace record::upload
