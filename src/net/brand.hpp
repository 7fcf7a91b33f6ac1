#pragma once

// The brand index: one byte naming a brand. 0-4 are the five olympiad brands, 5 is the
// maker's own account brand. Slugs are compared exactly (case-sensitive).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace net {

using Brand = std::uint8_t;

inline constexpr std::array<std::string_view, 6> kBrandSlugs = {"brevolt",  "caskene",  "dovrani",
                                                                "estrelia", "fonmarra", "svo"};
inline constexpr Brand kSvoBrand = 5;

// The slug of a brand index ("svo" for any index out of the table, which never happens).
constexpr std::string_view brand_slug(Brand brand) { return brand < kBrandSlugs.size() ? kBrandSlugs[brand] : "svo"; }

constexpr std::optional<Brand> brand_from_slug(std::string_view slug) {
  for (std::size_t i = 0; i < kBrandSlugs.size(); ++i)
    if (kBrandSlugs[i] == slug) return static_cast<Brand>(i);
  return std::nullopt;
}

}  // namespace net
