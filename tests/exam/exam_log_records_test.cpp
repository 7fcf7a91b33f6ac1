// Wills, queued log lines and the exam page's arguments.

#include "exam/log/exam_log_records.hpp"

#include <gtest/gtest.h>

#include "core/json/read_helpers.hpp"
#include "shell/args.hpp"

namespace exam {
namespace {

using sample::Case;
using sample::via_text;
using sample::via_value;

// Will has optional members of two kinds: user and q are written as null when empty, while
// exitReason is left out. Existing readers of the text depend on that difference and on the key
// order.
TEST(WillText, GoldenAndReadRules) {
  // The values are given by position, so they follow the declared order of the 14 members, which
  // is also the order of the keys in the text.
  Will full{1,        "app-1", "u/tenant", "0123456789abcdef", "dev", 1772877600000,   42, 3,
            "active", true,    false,      "launch-1",         2,     "page went away"};
  EXPECT_EQ(core::json::to_text(full),
            R"({"v":1,"app":"app-1","user":"u/tenant","tabId":"0123456789abcdef","deviceId":"dev",)"
            R"("aliveAt":1772877600000,"seq":42,"q":3,"phase":"active","hidden":true,"cleanExit":false,)"
            R"("launchId":"launch-1","windowGen":2,"exitReason":"page went away"})");

  // These seven keys are the required ones. The missing ones take defaults when read: seq and
  // windowGen 0, hidden and cleanExit false, user and q null.
  const std::string minimal =
      R"({"v":1,"app":"a","tabId":"t","deviceId":"d","aliveAt":5,"phase":"preparing","launchId":"l"})";
  const std::string minimal_read =
      R"(= {"v":1,"app":"a","user":null,"tabId":"t","deviceId":"d","aliveAt":5,"seq":0,"q":null,"phase":"preparing",)"
      R"("hidden":false,"cleanExit":false,"launchId":"l","windowGen":0})";
  // Reading stops at the first bad value, so an input such as {"q":2.0} reports q and not its
  // missing keys. The column is where reading stopped: 5 characters before the number and 19
  // digits give 24 for 9223372036854775808, which is one above the largest i64. An array is read
  // by position: [1,"a"] may lack user, so the error comes at tabId, index 3, and says length 3
  // although only two elements were given.
  const Case cases[] = {
      {"required keys only: defaults, exitReason left out", minimal, minimal_read},
      {"null exitReason reads as none and is left out",
       R"({"v":1,"app":"a","tabId":"t","deviceId":"d","aliveAt":5,"phase":"preparing","launchId":"l","exitReason":null})",
       minimal_read},
      {"negative question",
       R"({"q":-1,"v":1,"app":"a","tabId":"t","deviceId":"d","aliveAt":5,"phase":"p","launchId":"l"})",
       R"(= {"v":1,"app":"a","user":null,"tabId":"t","deviceId":"d","aliveAt":5,"seq":0,"q":-1,"phase":"p",)"
       R"("hidden":false,"cleanExit":false,"launchId":"l","windowGen":0})"},
      {"question beyond i64", R"({"q":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
      {"question 2.0", R"({"q":2.0})", "invalid type: floating point `2.0`, expected i64 at line 1 column 8"},
      {"version beyond u32", R"({"v":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"without launchId", R"({"v":1,"app":"a","tabId":"t","deviceId":"d","aliveAt":5,"phase":"p"})",
       "missing field `launchId` at line 1 column 68"},
      {"array ends before tabId", R"([1,"a"])",
       "invalid length 3, expected struct Will with 14 elements at line 1 column 7"},
      {"a string", R"("w")", "invalid type: string \"w\", expected struct Will at line 1 column 3"},
  };
  // via_text gives one string for either outcome: "= " and the value written out again, or the
  // error text. One table can therefore hold accepted and refused inputs.
  for (const auto& c : cases) EXPECT_EQ(via_text<Will>(c.input), c.want) << c.name;
}

// Row keeps its own keys in declared order, but details is written in sorted order: tabId is put
// in first here and comes out last. Code that compares stored lines as text relies on both orders
// being stable.
TEST(RowText, GoldenAndReadRules) {
  Row full{"caskene",
           "u/tenant",
           "t",
           7,
           1772877600000,
           "answer saved",
           "app-1",
           Details{{"tabId", "t"}, {"clientAt", 1}, {"deviceId", "d"}},
           2,
           "launch-1",
           1234};
  EXPECT_EQ(core::json::to_text(full),
            R"({"brand":"caskene","userKey":"u/tenant","tabId":"t","seq":7,"enqueuedAt":1772877600000,)"
            R"("action":"answer saved","application":"app-1","details":{"clientAt":1,"deviceId":"d","tabId":"t"},)"
            R"("attempt":2,"launch":"launch-1","monoAt":1234})");

  // userKey and application appear as null when empty, whereas launch and monoAt disappear. A
  // missing details becomes an empty map and a missing attempt 0.
  const std::string minimal_read =
      R"(= {"brand":"b","userKey":null,"tabId":"t","seq":1,"enqueuedAt":2,"action":"a","application":null,)"
      R"("details":{},"attempt":0})";
  // Absent and null are not the same for details: absent gives the empty map, null is an error.
  // The null is reported at its last character, 11 + 4 = 15, but an array already at 11, before
  // its bracket is consumed. The repeated clientAt keeps the later value 3 at its sorted place,
  // and the sorting reaches into objects inside arrays too.
  const Case cases[] = {
      {"required keys only", R"({"brand":"b","tabId":"t","seq":1,"enqueuedAt":2,"action":"a"})", minimal_read},
      {"null launch and monoAt are left out",
       R"({"brand":"b","tabId":"t","seq":1,"enqueuedAt":2,"action":"a","launch":null,"monoAt":null})", minimal_read},
      {"details in byte order at every level, a repeated key keeps its last value",
       R"({"brand":"b","tabId":"t","seq":1,"enqueuedAt":2,"action":"a",)"
       R"("details":{"tabId":"t","clientAt":1,"n":{"z":1,"a":[{"y":0,"b":null}]},"clientAt":3}})",
       R"(= {"brand":"b","userKey":null,"tabId":"t","seq":1,"enqueuedAt":2,"action":"a","application":null,)"
       R"("details":{"clientAt":3,"n":{"a":[{"b":null,"y":0}],"z":1},"tabId":"t"},"attempt":0})"},
      {"details null", R"({"details":null})", "invalid type: null, expected a map at line 1 column 15"},
      {"details an array", R"({"details":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
      {"without action", R"({"brand":"b","tabId":"t","seq":1,"enqueuedAt":2})",
       "missing field `action` at line 1 column 48"},
      {"array ends before seq", R"(["b",null,"t"])",
       "invalid length 3, expected struct Row with 11 elements at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Row>(c.input), c.want) << c.name;
}

// prev is written even when there is no earlier will, as null, so the page can rely on the key
// being there.
TEST(WillTakeoverText, PrevNullOrAWill) {
  EXPECT_EQ(core::json::to_text(WillTakeover{std::nullopt, "launch-2", 3}),
            R"({"prev":null,"launchId":"launch-2","windowGen":3})");
  Will w{1, "a", {}, "t", "d", 5, 0, {}, "active", false, false, "launch-1", 1, {}};
  // The expected text is built from the will's own output, so the nested form must match the
  // standalone one exactly, including the missing exitReason.
  EXPECT_EQ(core::json::to_text(WillTakeover{w, "launch-2", 3}),
            R"({"prev":)" + core::json::to_text(w) + R"(,"launchId":"launch-2","windowGen":3})");
}

// These arguments arrive as JSON that is already parsed, so via_value reads a value and not text,
// and its errors carry no line or column.
TEST(PageArguments, ReadRules) {
  // Defaults work by position too. Five elements are enough because hidden, the sixth, falls back
  // to false. With three, q may be missing but phase may not, and phase is index 4, hence "invalid
  // length 4".
  const Case ticks[] = {
      {"object", R"({"applicationId":"a","tabId":"t","phase":"active"})",
       R"(= {"applicationId":"a","tabId":"t","seq":0,"q":null,"phase":"active","hidden":false})"},
      {"array of five", R"(["a","t",3,null,"active"])",
       R"(= {"applicationId":"a","tabId":"t","seq":3,"q":null,"phase":"active","hidden":false})"},
      {"array of three", R"(["a","t",3])", "invalid length 4, expected struct WillTick with 6 elements"},
      {"negative seq", R"({"seq":-1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : ticks) EXPECT_EQ(via_value<WillTick>(c.input), c.want) << c.name;

  // An array with too many elements is refused, while an unknown key in an object is ignored. A
  // page that sends an additional key is still understood, but one that sends an additional array
  // element is not.
  const Case contexts[] = {
      {"empty array", "[]", "invalid length 0, expected struct ContextIn with 2 elements"},
      {"three elements", R"(["a","t","x"])", "invalid length 3, expected fewer elements in array"},
      {"unknown key", R"({"applicationId":"a","tabId":"t","x":{}})", R"(= {"applicationId":"a","tabId":"t"})"},
  };
  for (const auto& c : contexts) EXPECT_EQ(via_value<ContextIn>(c.input), c.want) << c.name;

  // In ["x",null] the third element, details, may be absent, so the error comes at tabId, index 3.
  // An explicit null for details is still refused, as in Row.
  const Case rows[] = {
      {"application null", R"({"action":"x","application":null,"tabId":"t","seq":1,"enqueuedAt":2})",
       R"(= {"action":"x","application":null,"details":{},"tabId":"t","seq":1,"enqueuedAt":2,"handoff":null})"},
      {"array of two", R"(["x",null])", "invalid length 3, expected struct WebRow with 7 elements"},
      {"details null", R"({"details":null})", "invalid type: null, expected a map"},
      {"negative seq", R"({"action":"x","tabId":"t","seq":-1,"enqueuedAt":2})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : rows) EXPECT_EQ(via_value<WebRow>(c.input), c.want) << c.name;

  // decode_arg puts the argument and command names in front of the same error text that via_value
  // shows. The empty array already fails at action, index 0, hence length 0.
  auto r = shell::decode_arg("telemetry_enqueue", nlohmann::json::parse(R"({"row":[]})"), shell::arg<WebRow>("row"));
  EXPECT_EQ(r.error(),
            "invalid args `row` for command `telemetry_enqueue`: invalid length 0, expected struct WebRow "
            "with 7 elements");
}

}  // namespace
}  // namespace exam
