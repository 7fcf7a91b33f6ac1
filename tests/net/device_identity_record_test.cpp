// The form of "device.json": its indented text and what its reader accepts.

#include <gtest/gtest.h>

#include "core/json/read_helpers.hpp"
#include "net/device_identity.hpp"

namespace net {
namespace {

using sample::Case;
using sample::via_text;

// Compares the exact bytes: two spaces of indent, the keys in this order and no newline at the
// end. An absent olympiad is written as null rather than left out.
TEST(DeviceIdentityFile, Golden) {
  DeviceIdentity full{"7d5c8a4e-0a8f-4d3e-9d61-2f1c0b7a9e11", "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d", "tenant-a"};
  EXPECT_EQ(core::json::to_text(full, core::json::Layout::indented),
            "{\n"
            "  \"device_id\": \"7d5c8a4e-0a8f-4d3e-9d61-2f1c0b7a9e11\",\n"
            "  \"signature\": \"0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d\",\n"
            "  \"last_olympiad\": \"tenant-a\"\n"
            "}");
  EXPECT_EQ(core::json::to_text(DeviceIdentity{"d", "s", {}}, core::json::Layout::indented),
            "{\n  \"device_id\": \"d\",\n  \"signature\": \"s\",\n  \"last_olympiad\": null\n}");
}

// An accepted text gives "= " and the record written back compactly; a refused one gives the
// reader's message. Columns count from 1 and point at the last character read: in
// {"device_id":null the null fills columns 14 to 17, so the error says 17. A missing key shows
// only at the closing brace, column 51 in the camel-case row. Two array elements are enough
// because the olympiad may be absent.
TEST(DeviceIdentityFile, ReadRules) {
  const std::string ds = R"(= {"device_id":"d","signature":"s","last_olympiad":null})";
  const Case cases[] = {
      {"two keys only", R"({"device_id":"d","signature":"s"})", ds},
      {"array of the two strings", R"(["d","s"])", ds},
      {"camel-case keys are unknown", R"({"deviceId":"d","signature":"s","lastOlympiad":"x"})",
       "missing field `device_id` at line 1 column 51"},
      {"null identifier", R"({"device_id":null,"signature":"s"})",
       "invalid type: null, expected a string at line 1 column 17"},
      {"array of one", R"(["d"])",
       "invalid length 1, expected struct DeviceIdentity with 3 elements at line 1 column 5"},
      {"repeated key", R"({"device_id":"d","device_id":"e"})", "duplicate field `device_id` at line 1 column 28"},
      {"not a record", R"("d")", "invalid type: string \"d\", expected struct DeviceIdentity at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<DeviceIdentity>(c.input), c.want) << c.name;
}

}  // namespace
}  // namespace net
