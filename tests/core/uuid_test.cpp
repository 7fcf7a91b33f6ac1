/*
 * Checks the text and bytes of random version 4 UUIDs, and the text of one fixed UUID.
 */
#include "core/uuid.hpp"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Uuid, VersionFourInLowerCaseHyphenatedForm) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = core::Uuid::v4();
    auto text = u.to_string();
    ASSERT_TRUE(std::regex_match(text, form)) << text;
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    // The top two bits are 10, so the digit there is 8, 9, a or b: 0xa4 >> 6 is 2.
    EXPECT_EQ(u.bytes[8] >> 6, 2);
    std::string without = text;
    std::erase(without, '-');
    EXPECT_EQ(u.to_hex(), without);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_TRUE(std::regex_match(core::uuid_v4_string(), form));
}

TEST(Uuid, TextOfKnownBytes) {
  // Bytes print in array order, grouped 4-2-2-2-6, and 0x00 still takes two digits.
  core::Uuid u{{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x42, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00}};
  EXPECT_EQ(u.to_string(), "123e4567-e89b-42d3-a456-426614174000");
}

}  // namespace
