// The recording service's answers: session start, heartbeat, finalize, presign, report,
// frame presign, token, claim and slot status.

#include <gtest/gtest.h>

#include "core/instant.hpp"
#include "core/json/read_helpers.hpp"
#include "record/pairing_records.hpp"
#include "record/session_answers.hpp"
#include "record/slot_status.hpp"
#include "record/upload_answers.hpp"
#include "shell/args.hpp"

namespace record {
namespace {

using sample::Case;
using sample::via_value;

TEST(StartAnswer, ReadRules) {
  // A want that starts with "= " is the answer read and then written back as text; any other want
  // is the exact error. Here windowClosesAt is written as null even when the input left it out.
  const std::string ok =
      R"(= {"sessionId":"s","slot":"screen","slotLabel":"Screen","attempt":1,"partTargetBytes":4000000,)"
      R"("minPartBytes":5242880,"heartbeatSeconds":15,"windowClosesAt":null})";
  // Shared by the object cases; each adds its own attempt, so the cases differ only in that field
  // and in windowClosesAt.
  const std::string keys = R"("sessionId":"s","slot":"screen","slotLabel":"Screen","partTargetBytes":4000000,)"
                           R"("minPartBytes":5242880,"heartbeatSeconds":15)";
  // The attempt must be a whole number from 0 to 4294967295: one more is refused, and so is 2.0,
  // because a floating point value is not converted. An answer may also be an array in field
  // order, but then all eight places are needed, even the last, which an object may leave out.
  const Case cases[] = {
      {"without windowClosesAt", "{" + keys + R"(,"attempt":1})", ok},
      {"windowClosesAt null", "{" + keys + R"(,"attempt":1,"windowClosesAt":null})", ok},
      {"attempt beyond u32", "{" + keys + R"(,"attempt":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"attempt negative", "{" + keys + R"(,"attempt":-1})", "invalid value: integer `-1`, expected u32"},
      {"attempt 2.0", "{" + keys + R"(,"attempt":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {"without heartbeatSeconds",
       R"({"sessionId":"s","slot":"a","slotLabel":"l","attempt":1,"partTargetBytes":1,"minPartBytes":1})",
       "missing field `heartbeatSeconds`"},
      {"array of eight", R"(["s","screen","Screen",1,4000000,5242880,15,null])", ok},
      {"array of seven", R"(["s","screen","Screen",1,4000000,5242880,15])",
       "invalid length 7, expected struct StartResponse with 8 elements"},
      {"array of nine", R"(["s","screen","Screen",1,4000000,5242880,15,null,1])",
       "invalid length 9, expected fewer elements in array"},
      {"a string", R"("s")", "invalid type: string \"s\", expected struct StartResponse"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<StartResponse>(c.input), c.want) << c.name;
}

TEST(StartAnswer, NewManifestAndCredentialEnd) {
  // Positional, in the order of the array cases above: session, slot, label, attempt, part target,
  // part minimum, heartbeat seconds, window end.
  StartResponse start{"sess-9", "cam-2", "Side", 3, 4000000, 5242880, 15, "2026-03-07T12:00:00Z"};
  Manifest own = new_manifest(start, "app-1", "caskene", std::nullopt, std::nullopt);
  // The service asked for 4000000 bytes a part, below its own minimum of 5242880, so the manifest
  // raises the target to the minimum.
  EXPECT_EQ(own.part_target_bytes, 5242880u);
  EXPECT_EQ(own.min_part_bytes, 5242880u);
  EXPECT_EQ(own.slot, "cam-2") << "the answer's slot";
  // Part numbers start at 1, not 0.
  EXPECT_EQ(own.next_part_number, 1u);
  EXPECT_EQ(own.credential_ends_ms, std::nullopt) << "no grant: no credential end, whatever the window says";

  const std::int64_t window = *core::parse_instant_ms("2026-03-07T12:00:00Z");
  // The fraction matters: an end cut down to whole seconds would differ from the wanted value.
  const std::int64_t earlier = *core::parse_instant_ms("2026-03-07T11:00:00.750Z");
  Grant grant{"g", "app-1", "cam-2", "Side", "2026-03-07T11:00:00.750Z", "t"};
  Grant other = grant;
  // The cases below start with the secret "g". A stored grant with another secret belongs to some
  // other pairing, so its earlier end must not shorten this credential.
  other.grant_secret = "h";
  Grant unreadable = grant;
  // An end that cannot be read counts as no end; the window's end then stands alone and the start
  // does not fail.
  unreadable.grant_expires_at = "tomorrow";
  struct C {
    const char* name;
    std::optional<Grant> stored;
    std::optional<std::string> closes;
    // The earliest readable end wins, taken from the window and from the stored grant with the
    // same secret. With neither readable, the manifest has no end.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"both: the earlier", grant, "2026-03-07T12:00:00Z", earlier},
      {"the grant's only", grant, std::nullopt, earlier},
      {"another grant's end does not count", other, "2026-03-07T12:00:00Z", window},
      {"unreadable grant end", unreadable, "2026-03-07T12:00:00Z", window},
      {"unreadable window", std::nullopt, "soon", std::nullopt},
  };
  for (const auto& c : cases) {
    // The numbers are all 1 because only the window end, the secret and the stored grant affect
    // the result checked here.
    EXPECT_EQ(new_manifest({"s", "cam-2", "l", 1, 1, 1, 1, c.closes}, "a", {}, "g", c.stored).credential_ends_ms,
              c.want)
        << c.name;
  }
}

TEST(HeartbeatAndFinalizeAnswers, ReadRules) {
  // Finish may be left out, which means false, but null is refused: absent and null are not the
  // same here. The default also holds for the array form, so two of three places are enough, while
  // one is too few.
  const Case heartbeats[] = {
      {"empty lists, no finish", R"({"alive":[],"dead":[]})", R"(= {"alive":[],"dead":[],"finish":false})"},
      {"finish null", R"({"alive":[],"dead":[],"finish":null})", "invalid type: null, expected a boolean"},
      {"without alive", R"({"dead":[]})", "missing field `alive`"},
      {"dead entry without reason", R"({"alive":["a"],"dead":[{"sessionId":"s"}]})", "missing field `reason`"},
      {"dead entry as an array", R"({"alive":[],"dead":[["s","gone"]],"finish":true})",
       R"(= {"alive":[],"dead":[{"sessionId":"s","reason":"gone"}],"finish":true})"},
      {"dead entry a string", R"({"alive":[],"dead":["s"]})",
       "invalid type: string \"s\", expected struct DeadSession"},
      {"array of two", R"([[],[]])", R"(= {"alive":[],"dead":[],"finish":false})"},
      {"array of one", R"([[]])", "invalid length 1, expected struct HeartbeatResponse with 3 elements"},
  };
  for (const auto& c : heartbeats) EXPECT_EQ(via_value<HeartbeatResponse>(c.input), c.want) << c.name;

  // The count of dropped parts is accepted as "dropped" or "droppedParts" and written back as
  // "dropped".
  const std::string done = R"(= {"status":"completed","bytes":10,"parts":2,"dropped":1})";
  // The two spellings are one field, so an answer with both is a duplicate even when the numbers
  // agree. In the bytes case the value is 2 to the power of 64, one past the largest u64; the JSON
  // parser already holds it as a double, so the error speaks of floating point.
  const Case finals[] = {
      {"dropped", R"({"status":"completed","bytes":10,"parts":2,"dropped":1})", done},
      {"droppedParts", R"({"status":"completed","bytes":10,"parts":2,"droppedParts":1})", done},
      {"both", R"({"status":"completed","bytes":10,"parts":2,"dropped":1,"droppedParts":1})",
       "duplicate field `dropped`"},
      {"bytes beyond 64 bits", R"({"bytes":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"array of four", R"(["completed",10,2,1])", done},
      {"array of three", R"(["completed",10,2])", "invalid length 3, expected struct FinalizeResponse with 4 elements"},
  };
  for (const auto& c : finals) EXPECT_EQ(via_value<FinalizeResponse>(c.input), c.want) << c.name;
}

TEST(UploadAnswers, Presign) {
  // An empty list of items is a valid answer, but leaving the key out is an error. Each part may
  // itself be an object or a two-place array, with the same u32 rule for its number as for the
  // attempt.
  const Case cases[] = {
      {"empty items", R"({"items":[]})", R"(= {"items":[]})"},
      {"part as an array", R"({"items":[[3,"https://s/3"]]})", R"(= {"items":[{"n":3,"url":"https://s/3"}]})"},
      {"part array of three", R"({"items":[[3,"u",1]]})", "invalid length 3, expected fewer elements in array"},
      {"part -1", R"({"items":[{"n":-1,"url":"u"}]})", "invalid value: integer `-1`, expected u32"},
      {"part 3.0", R"({"items":[{"n":3.0,"url":"u"}]})", "invalid type: floating point `3.0`, expected u32"},
      {"without items", R"({})", "missing field `items`"},
      {"empty array", R"([])", "invalid length 0, expected struct PresignResponse with 1 element"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<PresignResponse>(c.input), c.want) << c.name;
  // Part 3 is listed twice to settle which URL counts: the first match wins. A number that is not
  // listed gives no URL rather than an error.
  PresignResponse p{{{2, "u2"}, {3, "first"}, {3, "second"}}};
  EXPECT_EQ(presigned_url(p, 3), "first");
  EXPECT_EQ(presigned_url(p, 4), std::nullopt);

  // Headers must be present even when there are none to send, and their values must be strings: a
  // number is not converted and null is not skipped.
  const Case frames[] = {
      {"empty headers", R"({"url":"u","key":"k","headers":{}})", R"(= {"url":"u","key":"k","headers":{}})"},
      {"without headers", R"({"url":"u","key":"k"})", "missing field `headers`"},
      {"header value a number", R"({"url":"u","key":"k","headers":{"x-a":1}})",
       "invalid type: integer `1`, expected a string"},
      {"header value null", R"({"url":"u","key":"k","headers":{"x-a":null}})", "invalid type: null, expected a string"},
  };
  for (const auto& c : frames) EXPECT_EQ(via_value<FramePresignResponse>(c.input), c.want) << c.name;
}

TEST(UploadAnswers, ReportSettlesOnlyWhatItReads) {
  // Parts 1, 2 and 3 are sent in each case. Those the answer calls mismatched go to resend and the
  // rest become reported, so a mismatch on 2 gives reported {1, 3} and resend {2}. Part 9 was not
  // sent, so it lands in neither list.
  struct C {
    const char* name;
    const char* answer;
    std::vector<std::uint32_t> reported, resend;
    // Null means the call has to succeed; otherwise this is the exact error, and the two lists are
    // not looked at.
    const char* failure;
  } cases[] = {
      {"empty object", "{}", {1, 2, 3}, {}, nullptr},
      {"empty array", "[]", {1, 2, 3}, {}, nullptr},
      {"a mismatch, and one the report did not name",
       R"({"accepted":2,"mismatched":[{"n":2},[9]]})",
       {1, 3},
       {2},
       nullptr},
      // A garbled answer is a failed call: nothing is marked reported, nothing deleted.
      {"mismatched null", R"({"mismatched":null})", {}, {}, "invalid type: null, expected a sequence"},
      {"accepted 2.5", R"({"accepted":2.5})", {}, {}, "invalid type: floating point `2.5`, expected u32"},
      {"a string", R"("ok")", {}, {}, "invalid type: string \"ok\", expected struct ReportResponse"},
      {"array of four", R"([0,0,[],1])", {}, {}, "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // The answer is parsed before it is settled, so these cases test its shape; text that is not
    // JSON would throw here instead.
    auto out = settle_report({1, 2, 3}, nlohmann::json::parse(c.answer));
    if (c.failure) {
      // ASSERT ends the whole test if the call succeeded, because error() must not be read on a
      // result that holds a value.
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error(), c.failure) << c.name;
    } else {
      // The streamed error() is evaluated only when the assertion fails, which is just when there
      // is an error to read.
      ASSERT_TRUE(out) << c.name << ": " << out.error();
      EXPECT_EQ(out->reported, c.reported) << c.name;
      EXPECT_EQ(out->resend, c.resend) << c.name;
    }
  }
}

TEST(PairingAnswers, ReadRules) {
  // An object may carry unknown keys, which are ignored, so the service can add fields. An array
  // cannot: a sixth place is an error, since places have no names to skip by.
  const Case tokens[] = {
      {"five keys and more",
       R"({"claimToken":"c","humanCode":"ABCD1234","claimUrl":"u","expiresAt":"e","codeExpiresAt":"x","n":1})",
       R"(= {"claimToken":"c","humanCode":"ABCD1234","claimUrl":"u","expiresAt":"e","codeExpiresAt":"x"})"},
      {"without claimToken", R"({"humanCode":"h","claimUrl":"u","expiresAt":"e","codeExpiresAt":"x"})",
       "missing field `claimToken`"},
      {"expiresAt a number", R"({"claimToken":"c","humanCode":"h","claimUrl":"u","expiresAt":1,"codeExpiresAt":"x"})",
       "invalid type: integer `1`, expected a string"},
      {"array of four", R"(["a","b","c","d"])", "invalid length 4, expected struct SlotTokenResponse with 5 elements"},
      {"array of six", R"(["a","b","c","d","e","f"])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : tokens) EXPECT_EQ(via_value<SlotTokenResponse>(c.input), c.want) << c.name;

  // Reading checks types, not meaning: an empty label and an expiry that is no date both pass. The
  // date is first interpreted later, and new_manifest ignores a grant end it cannot read.
  const Case claims[] = {
      {"empty label", R"(["g","a","cam-1","","not a date"])",
       R"(= {"grantSecret":"g","applicationId":"a","slot":"cam-1","slotLabel":"","grantExpiresAt":"not a date"})"},
      {"null label", R"({"grantSecret":"g","applicationId":"a","slot":"cam-1","slotLabel":null,"grantExpiresAt":"x"})",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : claims) EXPECT_EQ(via_value<ClaimResponse>(c.input), c.want) << c.name;
  // The claim supplies five of the grant's fields in the same order; the second argument becomes
  // the sixth.
  Grant g = grant_from_claim({"g", "a", "cam-1", "Side", "2026-03-07T12:00:00Z"}, "tenant");
  EXPECT_EQ(g, (Grant{"g", "a", "cam-1", "Side", "2026-03-07T12:00:00Z", "tenant"}));

  // A bad argument names itself and its command in front of the reader's own error, so the
  // expected texts share this prefix.
  const std::string pre = "invalid args `cameraSlots` for command `recording_prepare`: ";
  // A list that is absent or null gives none, while [] gives a list with nothing in it, and the
  // two stay distinct. Within the list, {} and [] are both a camera without a label, because the
  // label is optional.
  struct S {
    const char* args;
    std::string want;
  } slots[] = {
      {R"({})", "= none"},
      {R"({"cameraSlots":null})", "= none"},
      {R"({"cameraSlots":[]})", "= []"},
      {R"({"cameraSlots":[{},[],["Side"],{"label":null}]})",
       R"(= [{"label":null},{"label":null},{"label":"Side"},{"label":null}])"},
      {R"({"cameraSlots":[{"label":3}]})", pre + "invalid type: integer `3`, expected a string"},
      {R"({"cameraSlots":[["a","b"]]})", pre + "invalid length 2, expected fewer elements in array"},
      {R"({"cameraSlots":["Side"]})", pre + "invalid type: string \"Side\", expected struct CameraSlotSpec"},
      {R"({"cameraSlots":{}})", pre + "invalid type: map, expected a sequence"},
  };
  for (const auto& c : slots) {
    auto r = shell::decode_arg("recording_prepare", nlohmann::json::parse(c.args),
                               shell::opt<std::vector<CameraSlotSpec>>("cameraSlots"));
    // The result nests twice: an error, or an optional that may be empty. The first star reaches
    // the optional, the second the list inside it, so the order of these tests matters.
    EXPECT_EQ(r ? (*r ? "= " + core::json::to_text(**r) : std::string("= none")) : r.error(), c.want) << c.args;
  }
}

TEST(SlotStatusAnswer, ReadRulesAndPageCopy) {
  // What a slot known only by its id reads as: not connected and null for the rest. Both the
  // object and the one-place array have to give this.
  const std::string cam1 =
      R"({"slot":"cam-1","connected":false,"sourceKind":null,"slotLabel":null,"lastHeartbeatAt":null,"active":null})";
  // Names must match exactly: "Slot" and "last_heartbeat_at" are unknown keys and are ignored, so
  // an entry with only "Slot" lacks its id. Only that id is required, which is why an empty answer
  // array passes but an empty slot array fails. An empty active is kept as a stretch without a
  // heartbeat, not turned into null.
  const Case cases[] = {
      {"without slots", "{}", R"(= {"slots":[]})"},
      {"empty answer array", "[]", R"(= {"slots":[]})"},
      {"answer array of an empty array", "[[]]", R"(= {"slots":[]})"},
      {"slot only, with unknown keys", R"({"slots":[{"slot":"cam-1","Slot":"x","last_heartbeat_at":"y"}]})",
       R"(= {"slots":[)" + cam1 + "]}"},
      {"slot as an array of one", R"({"slots":[["cam-1"]]})", R"(= {"slots":[)" + cam1 + "]}"},
      {"empty active", R"({"slots":[{"slot":"cam-1","active":[]}]})",
       R"(= {"slots":[{"slot":"cam-1","connected":false,"sourceKind":null,"slotLabel":null,"lastHeartbeatAt":null,)"
       R"("active":{"lastHeartbeatAt":null}}]})"},
      {"only unknown keys", R"({"slots":[{"Slot":"cam-1"}]})", "missing field `slot`"},
      {"connected null", R"({"slots":[{"slot":"cam-1","connected":null}]})", "invalid type: null, expected a boolean"},
      {"slots null", R"({"slots":null})", "invalid type: null, expected a sequence"},
      {"empty slot array", R"({"slots":[[]]})", "invalid length 0, expected struct SlotStatus with 6 elements"},
      {"slot array of seven", R"({"slots":[["cam-1",true,null,null,null,null,1]]})",
       "invalid length 7, expected fewer elements in array"},
      {"active a string", R"({"slots":[{"slot":"cam-1","active":"x"}]})",
       "invalid type: string \"x\", expected struct ActiveStretch"},
      {"heartbeat a number", R"({"slots":[{"slot":"cam-1","lastHeartbeatAt":5}]})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<SlotStatusResponse>(c.input), c.want) << c.name;
}

TEST(SlotStatusAnswer, Liveness) {
  // The server time in most cases. The age limit is 300000 ms, five minutes, which puts the oldest
  // live heartbeat at exactly 12:00:00.
  const std::int64_t now = *core::parse_instant_ms("2026-03-07T12:05:00Z");
  // Source kind and label stay empty, so the cases vary only connection and heartbeats.
  auto status = [](bool connected, std::optional<std::string> own, std::optional<ActiveStretch> active) {
    return SlotStatus{"cam-1", connected, {}, {}, std::move(own), std::move(active)};
  };
  // Doubt counts in the slot's favour: a connected slot stays live with no server time, no
  // heartbeat or an unreadable one. Only a lost connection or a readable heartbeat more than
  // 300000 ms old ends it. An active stretch's heartbeat replaces the slot's own, even when the
  // slot's is newer.
  struct C {
    const char* name;
    SlotStatus s;
    // The last case pairs the largest int64 with a heartbeat in year 0. Plain subtraction of that
    // negative instant would overflow, and a wrapped, negative age would look recent.
    std::optional<std::int64_t> now;
    bool live;
  } cases[] = {
      {"not connected", status(false, {}, {}), now, false},
      {"no server time", status(true, "2020-01-01T00:00:00Z", {}), std::nullopt, true},
      {"no heartbeat", status(true, {}, {}), now, true},
      {"unreadable heartbeat", status(true, "recently", {}), now, true},
      {"exactly 300000 ms old", status(true, "2026-03-07T12:00:00Z", {}), now, true},
      {"300001 ms old", status(true, "2026-03-07T11:59:59.999Z", {}), now, false},
      {"in the future", status(true, "2026-03-07T13:00:00Z", {}), now, true},
      {"the active stretch's heartbeat counts first",
       status(true, "2026-03-07T12:04:00Z", ActiveStretch{"2026-03-07T11:00:00Z"}), now, false},
      {"an active stretch without one leaves the slot's", status(true, "2026-03-07T12:04:00Z", ActiveStretch{}), now,
       true},
      {"far past does not wrap", status(true, "0000-01-01T00:00:00Z", {}), std::numeric_limits<std::int64_t>::max(),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_live(c.s, c.now), c.live) << c.name;
}

}  // namespace
}  // namespace record
