/*
 * Reads lists of numbered parts out of JSON answers without throwing on items of the wrong shape.
 * stored_parts and part_urls pass an item reader to gather, which keeps what that reader accepts;
 * both readers take the part number through part_number, and numbers go through lenient_count.
 */
#include "ogc/part_items.hpp"

#include <cmath>
#include <limits>

namespace ogc {

namespace {

std::optional<std::uint32_t> part_number(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find("partNumber");
  if (it == item.end()) return std::nullopt;
  auto n = lenient_count(*it);
  // A larger number would wrap in the cast: 4294967296 would turn into part 0, so it is refused
  // instead. A part number of 0 is let through.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// The reader returns an optional, and an empty one drops the item. Repeated part numbers are kept,
// so a caller that needs them unique has to see to that.
template <class T, class Read>
std::vector<T> gather(const nlohmann::json& answer, const char* key, Read read) {
  std::vector<T> out;
  if (!answer.is_object()) return out;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (auto v = read(item)) out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> lenient_count(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    // Parsed non-negative integers arrive as unsigned; this case sees negative ones, and values
    // set in code from signed types.
    case nlohmann::json::value_t::number_integer: {
      auto i = value.get<std::int64_t>();
      if (i < 0) return std::nullopt;
      return static_cast<std::uint64_t>(i);
    }
    case nlohmann::json::value_t::number_float: {
      double f = value.get<double>();
      if (f == 0.0) return 0;
      if (!std::isfinite(f) || f < 0.0) return std::nullopt;
      // 2.5 gives 3, and 0.4 gives 0.
      double r = std::round(f);
      // Converting a double of 2^64 or more to a 64-bit integer is undefined, so the limit is
      // tested before the cast.
      if (r >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(r);
    }
    default:
      return std::nullopt;
  }
}

std::optional<OgcStoredPart> read_stored_part(const nlohmann::json& item) {
  auto n = part_number(item);
  if (!n) return std::nullopt;
  // part_number has already established that the item is an object.
  auto it = item.find("size");
  if (it == item.end()) return std::nullopt;
  auto size = lenient_count(*it);
  if (!size) return std::nullopt;
  return OgcStoredPart{*n, *size};
}

std::optional<OgcPartUrl> read_part_url(const nlohmann::json& item) {
  auto n = part_number(item);
  if (!n) return std::nullopt;
  auto it = item.find("url");
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return OgcPartUrl{*n, it->get<std::string>()};
}

std::vector<OgcStoredPart> stored_parts(const nlohmann::json& answer) {
  return gather<OgcStoredPart>(answer, "parts", read_stored_part);
}

std::vector<OgcPartUrl> part_urls(const nlohmann::json& answer) {
  return gather<OgcPartUrl>(answer, "urls", read_part_url);
}

}  // namespace ogc
