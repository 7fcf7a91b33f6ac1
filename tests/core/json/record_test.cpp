// The record rules: presence kinds, repeated and unknown keys, the array form, number ranges
// and the failure texts, for the text reader (with positions) and the value reader.

#include <string>

#include <gtest/gtest.h>

#include "read_helpers.hpp"
#include "sample_records.hpp"

namespace sample {
namespace {

// The shortest record that reads: its three keys are the required ones. Other cases add its length
// of 27 bytes into their columns, so a change here moves those positions.
const std::string minimal = R"({"id":"x","count":1,"at":2})";
// What the short record writes back: note is written as null when absent, flag and tags show their
// defaults, and label is left out altogether.
const std::string minimal_read = R"(= {"id":"x","count":1,"note":null,"flag":false,"at":2,"tags":[]})";

TEST(RecordText, Reads) {
  // The array form follows the declared order id, count, note, flag, at, tags, label, and may end
  // after at, since tags has a default and label may be absent. Skipped values must be well
  // formed, but their numbers are not held to the range of a double: 1e400 passes under an unknown
  // key, though parsing it as a value fails.
  const Case cases[] = {
      {"only the required keys", minimal, minimal_read},
      {"nulls for the optional fields", R"({"id":"x","count":1,"at":2,"note":null,"label":null})", minimal_read},
      {"every key, in another order",
       R"({"label":"l","tags":["a","b"],"at":-5,"flag":true,"note":"n","count":4294967295,"id":""})",
       R"(= {"id":"","count":4294967295,"note":"n","flag":true,"at":-5,"tags":["a","b"],"label":"l"})"},
      {"unknown keys with nested values are skipped",
       R"({"zz":{"a":[1,{"b":null}],"c":"\u00e9"},"id":"x","count":1,"at":2,"yy":[[],{}],"xx":1e400})", minimal_read},
      {"a key differing in case is unknown", R"({"id":"x","count":1,"at":2,"Flag":true})", minimal_read},
      {"array form up to the last required field", R"(["x",1,null,true,5])",
       R"(= {"id":"x","count":1,"note":null,"flag":true,"at":5,"tags":[]})"},
      {"full array form", R"(["x",1,"n",false,-5,["a"],"l"])",
       R"(= {"id":"x","count":1,"note":"n","flag":false,"at":-5,"tags":["a"],"label":"l"})"},
      {"blanks around the record", " \n" + minimal + "\r\n\t ", minimal_read},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Item>(c.input), c.want) << c.name;
}

// Missing fields are looked for in declared order once the object has closed, so {"at":1} names
// id, at the closing brace. Failures met on the way come first.
TEST(RecordText, Failures) {
  // A wrong scalar is read before it is refused, so true under count ends at column 13, but a list
  // or map of the wrong kind is refused unopened, at the colon before it. Repeats are tracked by
  // key and not by value, so a first null counts. In a short array the length is the index of the
  // field that failed: ["x",1,null] holds three elements, flag at index 3 takes its default, and
  // at, index 4, is required, hence "length 4". A nullable note may be missing from an object but
  // not from an array.
  const Case cases[] = {
      {"empty object", "{}", "missing field `id` at line 1 column 2"},
      {"last required key missing", R"({"id":"x","count":1})", "missing field `at` at line 1 column 20"},
      {"first missing in declared order", R"({"at":1})", "missing field `id` at line 1 column 8"},
      {"key in another case", R"({"ID":"x","count":1,"at":2})", "missing field `id` at line 1 column 27"},
      {"repeated key", R"({"id":"x","id":"y"})", "duplicate field `id` at line 1 column 14"},
      {"repeated key after a blank", R"({"id":"x","id" :"y"})", "duplicate field `id` at line 1 column 15"},
      {"repeated key whose first value was null", R"({"id":"x","note":null,"note":"n"})",
       "duplicate field `note` at line 1 column 28"},
      {"bool for an integer", R"({"count":true})", "invalid type: boolean `true`, expected u32 at line 1 column 13"},
      {"integer above u32", R"({"count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"negative for unsigned", R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {"whole float for an integer", R"({"count":5.0})",
       "invalid type: floating point `5.0`, expected u32 at line 1 column 12"},
      {"fraction for an integer", R"({"count":5.7})",
       "invalid type: floating point `5.7`, expected u32 at line 1 column 12"},
      {"exponent for an integer", R"({"count":1e3})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 12"},
      {"string for an integer", R"({"count":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 12"},
      {"null for a required string", R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {"null for a defaulted bool", R"({"id":"x","flag":null})",
       "invalid type: null, expected a boolean at line 1 column 21"},
      {"null for a defaulted list", R"({"tags":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {"object for a list", R"({"tags":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {"number in a string list", R"({"tags":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 10"},
      {"a string for the record", R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {"a number for the record", "5", "invalid type: integer `5`, expected struct Item at line 1 column 1"},
      {"null for the record", "null", "invalid type: null, expected struct Item at line 1 column 4"},
      {"array ends before a nullable field", R"(["x",1])",
       "invalid length 2, expected struct Item with 7 elements at line 1 column 7"},
      {"array ends before a required field behind a default", R"(["x",1,null])",
       "invalid length 4, expected struct Item with 7 elements at line 1 column 12"},
      {"empty array", "[]", "invalid length 0, expected struct Item with 7 elements at line 1 column 2"},
      {"array too long", R"(["x",1,null,true,5,[],"l","extra"])", "trailing characters at line 1 column 27"},
      {"array with a trailing comma", R"(["x",1,null,true,5,[],"l",])", "trailing comma at line 1 column 27"},
      {"second value after the record", minimal + " x", "trailing characters at line 1 column 29"},
      {"second record", minimal + minimal, "trailing characters at line 1 column 28"},
      {"cut record", R"({"id":"x","count":1,"at":2)", "EOF while parsing an object at line 1 column 26"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal, "expected value at line 1 column 1"},
      {"malformed skipped value", R"({"zz":[1,]})", "expected value at line 1 column 10"},
      {"skipped value nested one level too deep", R"({"zz":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Item>(c.input), c.want) << c.name;
}

// The record's own brace is level 1, so 126 brackets inside it reach the limit of 127. With one
// more, the case above fails at its last opening bracket: 6 bytes of prefix plus 127 is column
// 133.
TEST(RecordText, SkippedValueMayNestToTheLimit) {
  std::string text = R"({"zz":)" + std::string(126, '[') + std::string(126, ']') + R"(,"id":"x","count":1,"at":2})";
  EXPECT_EQ(via_text<Item>(text), minimal_read);
}

TEST(RecordValue, Reads) {
  // The repeated key is no failure here, because parsing has already kept the last value and the
  // reader never sees the first.
  const Case cases[] = {
      {"only the required keys", minimal, minimal_read},
      {"a repeated key keeps its last value", R"({"id":"x","count":1,"at":2,"id":"y"})",
       R"(= {"id":"y","count":1,"note":null,"flag":false,"at":2,"tags":[]})"},
      {"array form", R"(["x",1,null,true,5])", R"(= {"id":"x","count":1,"note":null,"flag":true,"at":5,"tags":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<Item>(c.input), c.want) << c.name;
}

TEST(RecordValue, Failures) {
  // The array length is known up front, so eight elements are refused by count. The text reader
  // finds the same fault as trailing characters once the seventh element is read.
  const Case cases[] = {
      {"empty object", "{}", "missing field `id`"},
      {"array too long", R"(["x",1,null,true,5,[],"l","extra"])", "invalid length 8, expected fewer elements in array"},
      {"array ends before a nullable field", R"(["x",1])", "invalid length 2, expected struct Item with 7 elements"},
      {"array ends before a required field behind a default", R"(["x",1,null])",
       "invalid length 4, expected struct Item with 7 elements"},
      {"a string for the record", R"("x")", "invalid type: string \"x\", expected struct Item"},
      {"a bool for the record", "true", "invalid type: boolean `true`, expected struct Item"},
      {"null for a defaulted bool", R"({"id":"x","count":1,"at":2,"flag":null})",
       "invalid type: null, expected a boolean"},
      // Keys are visited in byte order, so the failure names the key that sorts first.
      {"first failing key in byte order", R"({"id":5,"at":"x"})", "invalid type: string \"x\", expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<Item>(c.input), c.want) << c.name;
  // The text reader reports in text order instead.
  EXPECT_EQ(via_text<Item>(R"({"id":5,"at":"x"})"), "invalid type: integer `5`, expected a string at line 1 column 7");
}

// Each row sets one field and leaves the others to their default of zero, so the full line also
// shows that no neighbour was touched.
TEST(RecordNumbers, RangesOfEveryWidth) {
  // The parser's number kind decides which failure appears. 9223372036854775808 is 2^63, which
  // fits an unsigned integer, so i64 refuses it as a value out of range. -9223372036854775809 fits
  // neither integer kind and arrives as a float, so it is refused as a type, and the digits shown
  // are those of the rounded double. Likewise -0 is a float and no u32. A float field takes
  // integers of either sign and writes them with ".0".
  const Case cases[] = {
      {"u16 max", R"({"u16":65535})", "= {\"u16\":65535,\"i32\":0,\"u32\":0,\"u64\":0,\"i64\":0,\"f64\":0.0}"},
      {"u16 above", R"({"u16":65536})", "invalid value: integer `65536`, expected u16"},
      {"i32 min", R"({"i32":-2147483648})",
       "= {\"u16\":0,\"i32\":-2147483648,\"u32\":0,\"u64\":0,\"i64\":0,\"f64\":0.0}"},
      {"i32 below", R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {"i32 above", R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"u32 above", R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
      {"u32 minus zero", R"({"u32":-0})", "invalid type: floating point `-0.0`, expected u32"},
      {"u32 bool", R"({"u32":false})", "invalid type: boolean `false`, expected u32"},
      {"u64 max", R"({"u64":18446744073709551615})",
       "= {\"u16\":0,\"i32\":0,\"u32\":0,\"u64\":18446744073709551615,\"i64\":0,\"f64\":0.0}"},
      {"u64 past 64 bits", R"({"u64":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"i64 max", R"({"i64":9223372036854775807})",
       "= {\"u16\":0,\"i32\":0,\"u32\":0,\"u64\":0,\"i64\":9223372036854775807,\"f64\":0.0}"},
      {"i64 above", R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 min", R"({"i64":-9223372036854775808})",
       "= {\"u16\":0,\"i32\":0,\"u32\":0,\"u64\":0,\"i64\":-9223372036854775808,\"f64\":0.0}"},
      {"i64 below", R"({"i64":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"i64 fraction", R"({"i64":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {"f64 from an integer", R"({"f64":5})", "= {\"u16\":0,\"i32\":0,\"u32\":0,\"u64\":0,\"i64\":0,\"f64\":5.0}"},
      {"f64 from a negative integer", R"({"f64":-3})",
       "= {\"u16\":0,\"i32\":0,\"u32\":0,\"u64\":0,\"i64\":0,\"f64\":-3.0}"},
      {"f64 from a large integer", R"({"f64":1e300})",
       "= {\"u16\":0,\"i32\":0,\"u32\":0,\"u64\":0,\"i64\":0,\"f64\":1e300}"},
      {"f64 from a string", R"({"f64":"5"})", "invalid type: string \"5\", expected f64"},
      {"f64 from null", R"({"f64":null})", "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(via_value<Numbers>(c.input), c.want) << c.name;
    // The text reader has the same words, with a position after the value.
    std::string text = via_text<Numbers>(c.input);
    EXPECT_EQ(text.substr(0, c.want.size()), c.want) << c.name;
  }
}

TEST(RecordNesting, InnerFailuresStopAtTheInnerValue) {
  // The nested record fails at its own closing brace, column 18, not at the outer one in column
  // 19. The later cases start with 8 bytes of prefix and 27 of the short record, so the comma
  // after it is column 36 and their positions are counted on from there.
  const Case cases[] = {
      {"nested record misses a field", R"({"item":{"id":"x"}})", "missing field `count` at line 1 column 18"},
      {"nested record of the wrong kind", R"({"item":true})",
       "invalid type: boolean `true`, expected struct Item at line 1 column 12"},
      {"map of records", R"({"item":)" + minimal + R"(,"byName":{"a":[]}})",
       "invalid length 0, expected struct Item with 7 elements at line 1 column 52"},
      {"map given a list", R"({"item":)" + minimal + R"(,"byName":[]})",
       "invalid type: sequence, expected a map at line 1 column 45"},
      {"free object given null", R"({"item":)" + minimal + R"(,"details":null})",
       "invalid type: null, expected a map at line 1 column 50"},
      {"enum field", R"({"item":)" + minimal + R"(,"color":"pink"})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 50"},
      {"tagged enum field", R"({"item":)" + minimal + R"(,"source":{"kind":"ogc"}})",
       "missing field `fileId` at line 1 column 59"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Outer>(c.input), c.want) << c.name;
}

TEST(RecordNesting, FreeValuesStayAsTheyCame) {
  // A repeated key inside a free object is no failure: clientAt keeps its last value, 2, unlike a
  // repeated key of the record itself.
  const std::string text =
      R"({"item":)" + minimal +
      R"(,"details":{"tabId":"t","clientAt":1,"deviceId":"d","clientAt":2,"n":{"b":1.5,"a":[-0,null]}},)"
      R"("extra":[18446744073709551615,-1,1e2,"\u0001"]})";
  // Free objects come back with their keys sorted and their numbers in the parsed kind, so -0
  // returns as -0.0 and 1e2 as 100.0. The substr drops the leading "= " so that the record's text
  // can sit inside the larger one. An absent color is written as red and an absent source as null.
  const std::string want =
      R"(= {"item":)" + minimal_read.substr(2) +
      R"(,"byName":{},"details":{"clientAt":2,"deviceId":"d","n":{"a":[-0.0,null],"b":1.5},"tabId":"t"},)"
      R"("extra":[18446744073709551615,-1,100.0,"\u0001"],"color":"red","source":null})";
  EXPECT_EQ(via_text<Outer>(text), want);
  EXPECT_EQ(via_value<Outer>(text), want);
  // A free value that is none is left out; null reads as none.
  EXPECT_EQ(via_text<Outer>(R"({"item":)" + minimal + R"(,"extra":null})").find("extra"), std::string::npos);
}

// Both keys fill the same field, and it is written under the first name. A failure uses that name
// too, whichever key was in the text.
TEST(RecordAlias, ReadUnderEitherKeyButOnce) {
  EXPECT_EQ(via_value<Counts>(R"({"droppedParts":3,"parts":1})"), R"(= {"dropped":3,"parts":1})");
  EXPECT_EQ(via_value<Counts>(R"({"dropped":3,"parts":1})"), R"(= {"dropped":3,"parts":1})");
  // The value reader can catch this repeat because the two spellings are different keys, so both
  // survive parsing. The same key twice would have been merged before it.
  EXPECT_EQ(via_value<Counts>(R"({"dropped":1,"droppedParts":2,"parts":1})"), "duplicate field `dropped`");
  EXPECT_EQ(via_text<Counts>(R"({"droppedParts":3,"dropped":1,"parts":1})"),
            "duplicate field `dropped` at line 1 column 27");
  EXPECT_EQ(via_value<Counts>(R"({"parts":1})"), "missing field `dropped`");
  // In the array form there is no second name.
  EXPECT_EQ(via_value<Counts>("[3,1]"), R"(= {"dropped":3,"parts":1})");
}

TEST(RecordDefaults, NeverWrittenAndAllDefaulted) {
  // The secret is read into the record but left out when the record is written, so a round trip
  // through text loses it.
  auto kept = core::json::from_text<Kept>(R"({"name":"a","secret":"s"})");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->secret, "s");
  EXPECT_EQ(core::json::to_text(*kept), R"({"name":"a","on":true,"list":[]})");

  // The unwritten secret still has its place in the array form, between name and on: in
  // ["n",null,false] the null is the secret and false is on.
  const Case cases[] = {
      {"empty object takes every default", "{}", R"(= {"name":"","on":true,"list":[]})"},
      {"empty array takes every default", "[]", R"(= {"name":"","on":true,"list":[]})"},
      {"short array", R"(["n",null,false])", R"(= {"name":"n","on":false,"list":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(via_text<Kept>(c.input), c.want) << c.name;
    EXPECT_EQ(via_value<Kept>(c.input), c.want) << c.name;
  }
  // Four fields fill the record, so the fifth element, at column 20, is refused even though the
  // ones before it were good.
  EXPECT_EQ(via_text<Kept>(R"(["n",null,false,[],1])"), "trailing characters at line 1 column 20");
  EXPECT_EQ(via_value<Kept>(R"(["n",null,false,[],1])"), "invalid length 5, expected fewer elements in array");
}

TEST(RecordRead, FailureHandsBackNoRecord) {
  // A reader that fails gives only its failure; the caller never sees the fields read so far.
  auto r = core::json::from_text<Item>(R"({"id":"x","count":1,"at":2,"flag":7})");
  // The first three keys read well before flag fails, yet the result as a whole holds no record.
  ASSERT_FALSE(r);
  // The reason is kept apart from the position, so it reads the same as a value reader's failure;
  // text() joins the two.
  EXPECT_EQ(r.error().reason, "invalid type: integer `7`, expected a boolean");
  EXPECT_EQ(r.error().position, (core::json::Position{1, 35}));
}

}  // namespace
}  // namespace sample
