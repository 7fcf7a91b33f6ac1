// The lenient item readers of the group-challenge part lists.

#include "ogc/part_items.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "core/json/read_helpers.hpp"

namespace ogc {
namespace {

using sample::parsed;

TEST(LenientCount, Conversion) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"3", 3},
      {"3.0", 3},
      {"2.5", 3},
      {"3.4", 3},
      {"2.4999", 2},
      {"0.5", 1},
      {"0", 0},
      {"-0", 0},
      {"-0.0", 0},
      {"-1", std::nullopt},
      {"-0.4", std::nullopt},
      {"1e30", max},
      {"18446744073709551615", max},
      {"18446744073709551616", max},
      {"5242880.4", 5242880},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lenient_count(parsed(c.text)), c.want) << c.text;
}

// The part number must fit 32 bits: 4294967295 is the last one accepted, and 4294967295.6, which
// rounds to 2^32, is refused. A size that is too large is capped instead.
TEST(PartItems, StoredParts) {
  struct Case {
    const char* item;
    std::optional<OgcStoredPart> want;
  } cases[] = {
      {R"({"partNumber":3,"size":10})", OgcStoredPart{3, 10}},
      {R"({"partNumber":2.5,"size":5242880.4,"etag":"x"})", OgcStoredPart{3, 5242880}},
      {R"({"partNumber":4294967295,"size":1e30})",
       OgcStoredPart{4294967295u, std::numeric_limits<std::uint64_t>::max()}},
      {R"({"partNumber":4294967296,"size":1})", std::nullopt},
      {R"({"partNumber":4294967295.6,"size":1})", std::nullopt},
      {R"({"partNumber":-0,"size":0})", OgcStoredPart{0, 0}},
      {R"({"partNumber":1,"size":-1})", std::nullopt},
      {R"({"partNumber":1})", std::nullopt},
      {R"({"partNumber":"3","size":1})", std::nullopt},
      {R"({"size":1})", std::nullopt},
      {R"([3,1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_stored_part(parsed(c.item)), c.want) << c.item;
  // An unreadable item is skipped and the rest keep their order.
  EXPECT_EQ(stored_parts(parsed(R"({"parts":[{"partNumber":1,"size":1},{"size":2},{"partNumber":3,"size":3}]})")),
            (std::vector<OgcStoredPart>{{1, 1}, {3, 3}}));
  // A parts value that is no array, a missing key and a bare array at the top each give an empty
  // list, not an error.
  EXPECT_TRUE(stored_parts(parsed(R"({"parts":{"partNumber":1,"size":1}})")).empty());
  EXPECT_TRUE(stored_parts(parsed(R"({"urls":[]})")).empty());
  EXPECT_TRUE(stored_parts(parsed(R"([{"partNumber":1,"size":1}])")).empty());
}

TEST(PartItems, PartUrls) {
  // The url must be a string, so 5, null and a missing one drop their items, but an empty string
  // is kept as it is.
  EXPECT_EQ(part_urls(parsed(R"({"urls":[{"partNumber":1,"url":"https://s/1"},{"partNumber":2,"url":5},)"
                             R"({"partNumber":3,"url":null},{"partNumber":4},{"partNumber":5,"url":""}]})")),
            (std::vector<OgcPartUrl>{{1, "https://s/1"}, {5, ""}}));
  EXPECT_TRUE(part_urls(parsed(R"({"urls":"x"})")).empty());
}

}  // namespace
}  // namespace ogc
