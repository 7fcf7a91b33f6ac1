// "manifest.json": its text and its reader. Its saves and reads with the stretch's credential
// are the stretch store's (tests/record/store).

#include "record/manifest.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "core/json/read_helpers.hpp"

namespace record {
namespace {

using core::json::Layout;
using sample::Case;
using sample::via_text;

// Leaves the other members at their defaults, so kMinimalText also pins those: offset 0, next part
// 1, state recording, no sweeps. A changed default shows up in the golden test.
Manifest minimal() {
  Manifest m;
  m.session_id = "sess-1";
  m.application_id = "app-1";
  m.slot = "screen";
  m.attempt = 1;
  m.part_target_bytes = 5242880;
  m.min_part_bytes = 5242880;
  return m;
}

// Builds on minimal and gives the remaining members values that differ from their defaults, so a
// member the writer forgot or swapped would show in the text.
Manifest full() {
  Manifest m = minimal();
  m.slot = "cam-1";
  m.consumed_offset = 1024;
  m.next_part_number = 3;
  // Values go by position: the second part is number 2 with 100 bytes, no etag, not reported, 2
  // attempts, next attempt at -5 and 1 resend. Reordering the struct's members would silently
  // change their meaning here.
  m.parts = {{1, 5242880, "\"e1\"", true, 0, 0, 0}, {2, 100, std::nullopt, false, 2, -5, 1}};
  m.bundles = {{7, 2048, false, 1, 1772877602000, true}};
  m.state = StretchState::draining;
  m.brand = "caskene";
  m.grant_secret = "g-secret";
  m.sweeps = 2;
  m.captured_from_ms = 1772877600000;
  m.captured_until_ms = 1772877660000;
  m.credential_ends_ms = 1772881200000;
  return m;
}

// An unset brand is written as null, while the unset capture times and credential end are left out
// altogether.
const char* const kMinimalText =
    "{\n"
    "  \"sessionId\": \"sess-1\",\n"
    "  \"applicationId\": \"app-1\",\n"
    "  \"slot\": \"screen\",\n"
    "  \"attempt\": 1,\n"
    "  \"partTargetBytes\": 5242880,\n"
    "  \"minPartBytes\": 5242880,\n"
    "  \"consumedOffset\": 0,\n"
    "  \"nextPartNumber\": 1,\n"
    "  \"parts\": [],\n"
    "  \"bundles\": [],\n"
    "  \"state\": \"recording\",\n"
    "  \"brand\": null,\n"
    "  \"sweeps\": 0\n"
    "}";

TEST(ManifestText, Golden) {
  EXPECT_EQ(core::json::to_text(minimal(), Layout::indented), kMinimalText);
  // grant_secret is set in full() but must not appear in this text, so the credential never lands
  // in the written manifest. The etag's own quotes are part of its value and come out escaped.
  EXPECT_EQ(core::json::to_text(full(), Layout::indented),
            "{\n"
            "  \"sessionId\": \"sess-1\",\n"
            "  \"applicationId\": \"app-1\",\n"
            "  \"slot\": \"cam-1\",\n"
            "  \"attempt\": 1,\n"
            "  \"partTargetBytes\": 5242880,\n"
            "  \"minPartBytes\": 5242880,\n"
            "  \"consumedOffset\": 1024,\n"
            "  \"nextPartNumber\": 3,\n"
            "  \"parts\": [\n"
            "    {\n"
            "      \"n\": 1,\n"
            "      \"bytes\": 5242880,\n"
            "      \"etag\": \"\\\"e1\\\"\",\n"
            "      \"reported\": true,\n"
            "      \"attempts\": 0,\n"
            "      \"next_attempt_at\": 0,\n"
            "      \"resends\": 0\n"
            "    },\n"
            "    {\n"
            "      \"n\": 2,\n"
            "      \"bytes\": 100,\n"
            "      \"etag\": null,\n"
            "      \"reported\": false,\n"
            "      \"attempts\": 2,\n"
            "      \"next_attempt_at\": -5,\n"
            "      \"resends\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"bundles\": [\n"
            "    {\n"
            "      \"seq\": 7,\n"
            "      \"bytes\": 2048,\n"
            "      \"uploaded\": false,\n"
            "      \"attempts\": 1,\n"
            "      \"next_attempt_at\": 1772877602000,\n"
            "      \"lost\": true\n"
            "    }\n"
            "  ],\n"
            "  \"state\": \"draining\",\n"
            "  \"brand\": \"caskene\",\n"
            "  \"sweeps\": 2,\n"
            "  \"capturedFromMs\": 1772877600000,\n"
            "  \"capturedUntilMs\": 1772877660000,\n"
            "  \"credentialEndsMs\": 1772881200000\n"
            "}");
  // Neither manifest above is in this state, so its spelling is checked alone.
  EXPECT_EQ(core::json::write(stretch_state_value(StretchState::finalizing)), "\"finalizing\"");
}

TEST(ManifestText, ReadRules) {
  // Holds just the keys a reader insists on. It leaves out consumedOffset, parts, bundles, brand
  // and sweeps, which req_read shows being filled with 0, empty lists, null and 0.
  const std::string req = R"("sessionId":"s","applicationId":"a","slot":"screen","attempt":1,"partTargetBytes":10,)"
                          R"("minPartBytes":20,"nextPartNumber":1,"state":"recording")";
  // A successful case is expected as "= " followed by the manifest written back in compact form; a
  // failing one is expected as the error message alone.
  const std::string req_read =
      R"(= {"sessionId":"s","applicationId":"a","slot":"screen","attempt":1,"partTargetBytes":10,"minPartBytes":20,)"
      R"("consumedOffset":0,"nextPartNumber":1,"parts":[],"bundles":[],"state":"recording","brand":null,"sweeps":0})";
  // The 9 is the length of "recording"; the object-form case below replaces 11 characters because
  // it takes the quotes along.
  const std::string with_done = std::string(req_read).replace(req_read.find("recording"), 9, "done");
  // The first ten members as a positional array, with a trailing comma that the ten-element case
  // cuts off. Sixteen elements are enough because the last three may be missing; ten are not, as
  // the required state comes eleventh. The "g" in thirteenth place is the credential, which is
  // read but not written back.
  const std::string head = R"(["s","a","screen",1,10,20,0,1,[],[],)";
  const Case cases[] = {
      {"required keys only (part size below the minimum kept as stored)", "{" + req + "}", req_read},
      {"credential string or null read, never written", "{" + req + R"(,"grantSecret":null})", req_read},
      {"state in the one-key object form",
       "{" + std::string(req).replace(req.find("\"recording\""), 11, R"({"done":null})") + "}", with_done},
      {"state in another case", "{" + std::string(req).replace(req.find("recording"), 9, "Done") + "}",
       "unknown variant `Done`, expected one of `recording`, `draining`, `finalizing`, `done` at line 1 column 137"},
      {"parts null", "{" + req + R"(,"parts":null})", "invalid type: null, expected a sequence at line 1 column 155"},
      {"attempt beyond u32", R"({"attempt":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"next part number beyond u32", R"({"nextPartNumber":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {"part without etag, negative next attempt", "{" + req + R"(,"parts":[{"n":1,"bytes":2,"next_attempt_at":-1}]})",
       std::string(req_read).replace(
           req_read.find(R"("parts":[])"), 10,
           R"("parts":[{"n":1,"bytes":2,"etag":null,"reported":false,"attempts":0,"next_attempt_at":-1,"resends":0}])")},
      {"part without bytes", "{" + req + R"(,"parts":[{"n":1}]})", "missing field `bytes` at line 1 column 159"},
      {"array of the first sixteen", head + R"("recording",null,"g",0,null,null])", req_read},
      {"array of the first ten", head.substr(0, head.size() - 1) + "]",
       "invalid length 10, expected struct Manifest with 19 elements at line 1 column 36"},
      {"a number", "1", "invalid type: integer `1`, expected struct Manifest at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Manifest>(c.input), c.want) << c.name;
}

TEST(ManifestRules, RetryScheduleAndSweeps) {
  // The wait doubles with the attempts, from 2000 ms at 1 to 16000 at 4. Attempt 5 would give
  // 32000 and is capped at 30000, and the largest count must end at the same cap without
  // overflowing. The extra 250 equals the millisecond part of now.
  const std::int64_t now = 1772877600250;
  struct Case {
    std::uint32_t attempts;
    std::int64_t want;
  } cases[] = {{1, now + 250 + 2000},  {2, now + 250 + 4000},  {3, now + 250 + 8000},           {4, now + 250 + 16000},
               {5, now + 250 + 30000}, {6, now + 250 + 30000}, {4294967295u, now + 250 + 30000}};
  for (const auto& c : cases) EXPECT_EQ(retry_at(now, c.attempts), c.want) << c.attempts;
  // Only 10 ms remain before the largest 64-bit value, so adding the wait would overflow; the
  // result must stop at the maximum, not turn negative and look long overdue.
  EXPECT_EQ(retry_at(std::numeric_limits<std::int64_t>::max() - 10, 1), std::numeric_limits<std::int64_t>::max());

  Manifest m = minimal();
  // From 3, the next failed sweep returns true and the one after it false. Nothing is set between
  // the calls, so the limit is tracked in the manifest's own count.
  m.sweeps = 3;
  EXPECT_TRUE(note_failed_sweep(m));
  EXPECT_FALSE(note_failed_sweep(m));
  // A full counter must stay where it is: wrapping to 0 would make an exhausted manifest look as
  // if it had never failed.
  m.sweeps = std::numeric_limits<std::uint32_t>::max();
  EXPECT_FALSE(note_failed_sweep(m));
  EXPECT_EQ(m.sweeps, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace record
