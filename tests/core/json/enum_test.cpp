// Plain-value enums and tagged enums: both accepted forms, the unknown-name texts with their
// lists of names, and the array form of a tagged variant.

#include <gtest/gtest.h>

#include "read_helpers.hpp"
#include "sample_records.hpp"

namespace sample {
namespace {

// Failures here carry the place where reading stopped. For a bad name that is the closing quote:
// column 7 in the bare form, column 8 when a brace comes first.
TEST(PlainEnumText, Forms) {
  // With two keys, the reader wants the closing brace straight after the null, so it stops at
  // column 13, the last byte of that null, and the second key is not looked at. A cut object ends
  // at the same column but has its own text.
  const Case cases[] = {
      {"bare name", R"("green")", R"(= "green")"},
      {"one-key object", R"({"green":null})", R"(= "green")"},
      {"one-key object with blanks", R"( { "blue" : null } )", R"(= "blue")"},
      {"name in another case", R"("Green")",
       "unknown variant `Green`, expected one of `red`, `green`, `blue` at line 1 column 7"},
      {"unknown key", R"({"Green":null})",
       "unknown variant `Green`, expected one of `red`, `green`, `blue` at line 1 column 8"},
      {"empty name", R"("")", "unknown variant ``, expected one of `red`, `green`, `blue` at line 1 column 2"},
      {"a number", "5", "expected value at line 1 column 1"},
      {"null", "null", "expected value at line 1 column 1"},
      {"an array", R"(["green"])", "expected value at line 1 column 1"},
      {"empty object", "{}", "expected value at line 1 column 2"},
      {"value other than null", R"({"green":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {"two keys", R"({"green":null,"red":null})", "expected value at line 1 column 13"},
      {"key that is no string", R"({5:null})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"cut object", R"({"green":null)", "EOF while parsing an object at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Color>(c.input), c.want) << c.name;
}

// The value reader sees the finished map, so it can refuse zero or two keys by count, with the
// same text for both. Wrong kinds are named here, where the text reader says just "expected
// value".
TEST(PlainEnumValue, Forms) {
  const Case cases[] = {
      {"bare name", R"("green")", R"(= "green")"},
      {"one-key object", R"({"green":null})", R"(= "green")"},
      {"name in another case", R"("Green")", "unknown variant `Green`, expected one of `red`, `green`, `blue`"},
      {"two keys", R"({"green":null,"red":null})", "invalid value: map, expected map with a single key"},
      {"no key", "{}", "invalid value: map, expected map with a single key"},
      {"value other than null", R"({"green":true})", "invalid type: boolean `true`, expected unit"},
      {"a number", "5", "invalid type: integer `5`, expected string or map"},
      {"null", "null", "invalid type: null, expected string or map"},
      {"an array", "[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<Color>(c.input), c.want) << c.name;
}

// The wording depends on how many names the enum has: one stands alone, two are joined by "or",
// and three, as in Color, follow "one of".
TEST(PlainEnum, ListOfNames) {
  EXPECT_EQ(via_value<Side>(R"("up")"), "unknown variant `up`, expected `left` or `right`");
  EXPECT_EQ(via_value<Only>(R"("x")"), "unknown variant `x`, expected `only`");
  // Writing gives the bare name, though reading also takes the one-key object.
  EXPECT_EQ(core::json::to_text(Color::blue), R"("blue")");
  EXPECT_EQ(core::json::to_text(Side::left), R"("left")");
}

// The tag picks the variant wherever it stands among the keys, and keys that belong to other
// variants are ignored as unknown: "ogc" drops name and url.
TEST(TaggedEnumValue, Forms) {
  // In the array form the tag comes first and the variant's fields follow in order. The lengths in
  // the failure texts leave the tag out: ["url"] has length 0, and ["ogc","a","b"] has length 2
  // against 1 expected. A field with a default may be missing at the end, so ["url","u"] reads
  // with grandFinal false.
  const Case cases[] = {
      {"tag first", R"({"kind":"url","url":"u"})", R"(= {"kind":"url","url":"u","grandFinal":false})"},
      {"tag last", R"({"url":"u","grandFinal":true,"kind":"url"})", R"(= {"kind":"url","url":"u","grandFinal":true})"},
      {"keys of the variant only", R"({"kind":"ogc","fileId":"f","name":"n","url":"u"})",
       R"(= {"kind":"ogc","fileId":"f"})"},
      {"variant without fields", R"({"kind":"empty"})", R"(= {"kind":"empty"})"},
      {"array form", R"(["ogc","f"])", R"(= {"kind":"ogc","fileId":"f"})"},
      {"array form without its default", R"(["url","u"])", R"(= {"kind":"url","url":"u","grandFinal":false})"},
      {"array form in full", R"(["url","u",true])", R"(= {"kind":"url","url":"u","grandFinal":true})"},
      {"array form of a variant without fields", R"(["empty"])", R"(= {"kind":"empty"})"},
      {"no tag", R"({"url":"u"})", "missing field `kind`"},
      {"empty array", "[]", "missing field `kind`"},
      {"tag that is no string", R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {"array tag that is no string", "[null]", "invalid type: null, expected variant identifier"},
      {"tag in another case", R"({"kind":"Url"})", "unknown variant `Url`, expected one of `url`, `ogc`, `empty`"},
      {"missing field of the variant", R"({"kind":"ogc"})", "missing field `fileId`"},
      {"wrong field type", R"({"kind":"ogc","fileId":5})", "invalid type: integer `5`, expected a string"},
      {"short array", R"(["url"])", "invalid length 0, expected struct variant Source::Url with 2 elements"},
      {"long array, one field", R"(["ogc","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {"long array, two fields", R"(["url","u",true,1])", "invalid length 3, expected 2 elements in sequence"},
      {"long array, no fields", R"(["empty",1])", "invalid length 1, expected 0 elements in sequence"},
      {"a string", R"("url")", "invalid type: string \"url\", expected internally tagged enum Source"},
      {"null", "null", "invalid type: null, expected internally tagged enum Source"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<Source>(c.input), c.want) << c.name;
}

// Repeated keys are tested here and not through the value reader, because parsing to a value keeps
// just the last of them.
TEST(TaggedEnumText, Forms) {
  // An unknown tag fails at its closing quote, column 14, before the keys behind it are read.
  // Values ahead of the tag are still parsed first, so the malformed "tru" wins over the unknown
  // "nope" that follows. A long array is read up to its closing bracket, column 15, before its
  // length is refused.
  const Case cases[] = {
      {"tag last", R"({"url":"u","kind":"url"})", R"(= {"kind":"url","url":"u","grandFinal":false})"},
      {"array form", R"(["ogc","f"])", R"(= {"kind":"ogc","fileId":"f"})"},
      {"repeated tag", R"({"kind":"url","url":"u","kind":"url"})", "duplicate field `kind` at line 1 column 30"},
      {"repeated field", R"({"kind":"url","url":"u","url":"v"})", "duplicate field `url` at line 1 column 29"},
      {"no tag", R"({"url":"u"})", "missing field `kind` at line 1 column 11"},
      {"unknown tag", R"({"kind":"nope","x":1})",
       "unknown variant `nope`, expected one of `url`, `ogc`, `empty` at line 1 column 14"},
      {"malformed value before the tag", R"({"x":tru,"kind":"nope"})", "expected ident at line 1 column 9"},
      {"missing field of the variant", R"({"kind":"ogc"})", "missing field `fileId` at line 1 column 14"},
      {"short array", R"(["url"])",
       "invalid length 0, expected struct variant Source::Url with 2 elements at line 1 column 7"},
      {"long array", R"(["ogc","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 15"},
      {"empty array", "[]", "missing field `kind` at line 1 column 2"},
      {"a number", "7", "invalid type: integer `7`, expected internally tagged enum Source at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Source>(c.input), c.want) << c.name;
}

}  // namespace
}  // namespace sample
