#pragma once

// The part lists of the group-challenge service's answers (stored parts, part addresses),
// read item by item by lenient readers: an item that does not fit is dropped, never failing
// the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ogc {

struct OgcStoredPart {
  std::uint32_t part_number = 0;
  std::uint64_t size = 0;
  friend bool operator==(const OgcStoredPart&, const OgcStoredPart&) = default;
};

struct OgcPartUrl {
  std::uint32_t part_number = 0;
  std::string url;
  friend bool operator==(const OgcPartUrl&, const OgcPartUrl&) = default;
};

// A JSON number as an unsigned 64-bit count: non-negative integers as they are; floats (and
// -0) when zero or finite and above zero, rounded half away from zero and held at the top of
// the range. Anything else gives none.
std::optional<std::uint64_t> lenient_count(const nlohmann::json& value);

std::optional<OgcStoredPart> read_stored_part(const nlohmann::json& item);
std::optional<OgcPartUrl> read_part_url(const nlohmann::json& item);

// The items under `parts` / `urls` of an answer that read, in order; empty when the key is
// missing or is not an array.
std::vector<OgcStoredPart> stored_parts(const nlohmann::json& answer);
std::vector<OgcPartUrl> part_urls(const nlohmann::json& answer);

}  // namespace ogc
