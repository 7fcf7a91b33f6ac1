#pragma once

// The recording service's answers while a stretch uploads: part addresses, the parts report
// and the frame bundle address.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace record {

struct PresignedPart {
  std::uint32_t n = 0;
  std::string url;
};

constexpr auto json_fields(core::json::tag<PresignedPart>) {
  using namespace core::json;
  return fields<PresignedPart>("PresignedPart", required("n", &PresignedPart::n), required("url", &PresignedPart::url));
}

// "/session/parts/presign".
struct PresignResponse {
  std::vector<PresignedPart> items;
};

constexpr auto json_fields(core::json::tag<PresignResponse>) {
  return core::json::fields<PresignResponse>("PresignResponse", core::json::required("items", &PresignResponse::items));
}

// The address of the first entry for part `n`; none when the answer has none (the attempt
// then counts as failed).
std::optional<std::string> presigned_url(const PresignResponse& answer, std::uint32_t n);

struct MismatchedPart {
  std::uint32_t n = 0;
};

constexpr auto json_fields(core::json::tag<MismatchedPart>) {
  return core::json::fields<MismatchedPart>("MismatchedPart", core::json::required("n", &MismatchedPart::n));
}

// "/session/parts/report".
struct ReportResponse {
  std::uint32_t accepted = 0;  // read, not used
  std::uint64_t bytes = 0;     // read, not used
  std::vector<MismatchedPart> mismatched;
};

constexpr auto json_fields(core::json::tag<ReportResponse>) {
  using namespace core::json;
  return fields<ReportResponse>("ReportResponse", defaulted("accepted", &ReportResponse::accepted),
                                defaulted("bytes", &ReportResponse::bytes),
                                defaulted("mismatched", &ReportResponse::mismatched));
}

// What a report answer means for the parts it named.
struct ReportOutcome {
  std::vector<std::uint32_t> reported;  // accepted: marked reported, their files may go
  std::vector<std::uint32_t> resend;    // held at another size: to be sent again
};

// Splits the named parts by the answer. An answer that does not read is a failed call (the
// reader's text): the parts stay as they are and are reported again later, so a garbled
// answer can never mark parts sent and let their files be deleted.
std::expected<ReportOutcome, std::string> settle_report(const std::vector<std::uint32_t>& named,
                                                        const nlohmann::json& answer);

// "/frames/presign".
struct FramePresignResponse {
  std::string url;
  std::string key;  // read, not used
  std::map<std::string, std::string> headers;
};

constexpr auto json_fields(core::json::tag<FramePresignResponse>) {
  using namespace core::json;
  return fields<FramePresignResponse>("FramePresignResponse", required("url", &FramePresignResponse::url),
                                      required("key", &FramePresignResponse::key),
                                      required("headers", &FramePresignResponse::headers));
}

}  // namespace record
