#include "record/upload_answers.hpp"

#include <algorithm>

namespace record {

std::optional<std::string> presigned_url(const PresignResponse& answer, std::uint32_t n) {
  for (const auto& item : answer.items) {
    if (item.n == n) return item.url;
  }
  return std::nullopt;
}

std::expected<ReportOutcome, std::string> settle_report(const std::vector<std::uint32_t>& named,
                                                        const nlohmann::json& answer) {
  auto report = core::json::from_value<ReportResponse>(answer);
  if (!report) return std::unexpected(std::move(report.error().reason));
  ReportOutcome out;
  for (std::uint32_t n : named) {
    bool mismatched = std::any_of(report->mismatched.begin(), report->mismatched.end(),
                                  [n](const MismatchedPart& m) { return m.n == n; });
    (mismatched ? out.resend : out.reported).push_back(n);
  }
  return out;
}

}  // namespace record
