// Malformed text: every failure text of the parser with the position where it stops, and
// the values that well-formed edge cases parse to.

#include "core/json/parse.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// One malformed text and its whole failure line. The text is a std::string because the nesting
// cases are built at run time.
struct Fails {
  const char* name;
  std::string text;
  const char* want;
};

// Gives depth arrays, each inside the last, with the innermost empty: nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseFailures, ExactTextAndPosition) {
  // Columns count bytes from 1 and name the last byte read, so an empty text stops at column 0,
  // and so does a text just past a line feed. Bad UTF-8 is noticed at the closing quote, while a
  // control character is noticed where it stands. The exponent of 1e99999999999 leaves 32 bits at
  // its tenth 9, and 2 + 10 gives column 12. Objects and arrays share one depth count, so 127
  // brackets and a brace reach the refused level 128.
  const Fails cases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"only blanks", " \t\r\n", "EOF while parsing a value at line 2 column 0"},
      {"open list", "[", "EOF while parsing a list at line 1 column 1"},
      {"list without its end", "[1", "EOF while parsing a list at line 1 column 2"},
      {"list ends after a comma", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"open object", "{", "EOF while parsing an object at line 1 column 1"},
      {"object ends after a key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"object ends after a colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"object ends after a value", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"object ends after a comma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"open escape", "\"\\", "EOF while parsing a string at line 1 column 2"},
      {"short hex escape", "\"\\u00\"", "EOF while parsing a string at line 1 column 6"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"missing comma in a list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing comma in an object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"cut literal", "tru", "EOF while parsing a value at line 1 column 3"},
      {"wrong literal", "nulx", "expected ident at line 1 column 4"},
      {"no value", "x", "expected value at line 1 column 1"},
      {"no value in a list", "[,1]", "expected value at line 1 column 2"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"unknown escape", "\"\\q\"", "invalid escape at line 1 column 3"},
      {"bad hex digit", "\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus without digits", "-x", "invalid number at line 1 column 2"},
      {"point without digits", "1.", "EOF while parsing a value at line 1 column 2"},
      {"point before a letter", "1.e5", "invalid number at line 1 column 3"},
      {"exponent without digits", "1e", "EOF while parsing a value at line 1 column 2"},
      {"exponent sign without digits", "1e+", "EOF while parsing a value at line 1 column 3"},
      {"exponent before a letter", "1ex", "invalid number at line 1 column 3"},
      {"plus sign", "+1", "expected value at line 1 column 1"},
      {"float beyond range", "1e400", "number out of range at line 1 column 5"},
      {"negative float beyond range", "[-1.5e309]", "number out of range at line 1 column 9"},
      {"exponent beyond 32 bits", "1e99999999999", "number out of range at line 1 column 12"},
      {"invalid UTF-8 in a string", "\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
      {"overlong UTF-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"control character", "\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"raw line feed in a string", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"key that is no string", "{1:2}", "key must be a string at line 1 column 2"},
      {"comma first in an object", "{,}", "key must be a string at line 1 column 2"},
      {"lone trailing surrogate", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate then a letter", "\"\\uD800\\u0041\"",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"leading surrogate alone", "\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate then another escape", "\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"trailing comma in a list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in an object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"second value", "{} {}", "trailing characters at line 1 column 4"},
      {"character after the value", "1x", "trailing characters at line 1 column 2"},
      {"128 levels of arrays", nested(128), "recursion limit exceeded at line 1 column 128"},
      {"128 levels mixed", std::string(127, '[') + "{}" + std::string(127, ']'),
       "recursion limit exceeded at line 1 column 128"},
      {"position on a later line", "{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"position counts bytes", "[\"\xC3\xA9\" x]", "expected `,` or `]` at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto r = core::json::parse(c.text);
    // Stops at the first text that parses by mistake, since the next line needs an error to read.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
}

// The deepest text accepted; the failure cases above refuse one level more.
TEST(Parse, NestingLimitIs127Levels) {
  auto r = core::json::parse(nested(127));
  ASSERT_TRUE(r) << r.error().text();
  const json* v = &*r;
  int depth = 0;
  // Walks down the first elements and counts the arrays. The innermost is counted before the
  // break, and the break is needed because indexing an empty const array is undefined.
  while (v->is_array()) {
    ++depth;
    if (v->empty()) break;
    v = &(*v)[0];
  }
  EXPECT_EQ(depth, 127);
}

// The kind is part of the contract, as the record readers accept or refuse a number by it. A whole
// number is unsigned up to 2^64-1 and signed down to -2^63; one step beyond either end becomes a
// float. A point or an exponent makes a float even when the value is whole, and so does -0,
// because an integer cannot hold a negative zero.
TEST(Parse, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    json::value_t kind;
  };
  const Case cases[] = {
      {"0", json::value_t::number_unsigned},
      {"18446744073709551615", json::value_t::number_unsigned},
      {"18446744073709551616", json::value_t::number_float},
      {"-1", json::value_t::number_integer},
      {"-9223372036854775808", json::value_t::number_integer},
      {"-9223372036854775809", json::value_t::number_float},
      {"-0", json::value_t::number_float},
      {"1.0", json::value_t::number_float},
      {"1e2", json::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto r = core::json::parse(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->type(), c.kind) << c.text;
  }
  // These results are used unchecked because the loop has already asserted that the same four
  // texts parse.
  EXPECT_EQ(core::json::parse("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(core::json::parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  // The sign bit is tested because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(core::json::parse("-0")->get<double>()));
  EXPECT_EQ(core::json::parse("18446744073709551616")->get<double>(), 18446744073709551616.0);
}

// The comparisons are exact, not approximate: each text must give the same double as the
// compiler's reading of the same digits. The bounds are the smallest normal double, the smallest
// subnormal and the largest finite one.
TEST(Parse, FloatsReadExactly) {
  EXPECT_EQ(core::json::parse("0.1")->get<double>(), 0.1);
  EXPECT_EQ(core::json::parse("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
  EXPECT_EQ(core::json::parse("5e-324")->get<double>(), 5e-324);
  EXPECT_EQ(core::json::parse("1.7976931348623157e308")->get<double>(), 1.7976931348623157e308);
  // Too small to hold is zero, keeping its sign.
  EXPECT_EQ(core::json::parse("1e-400")->get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(core::json::parse("-1e-400")->get<double>()));
  // A zero mantissa stays zero whatever the exponent, so this huge exponent is no range failure,
  // unlike the one after a 1.
  EXPECT_EQ(core::json::parse("0e999999999999")->get<double>(), 0.0);
}

TEST(Parse, StringsAndEscapes) {
  EXPECT_EQ(*core::json::parse(R"("\"\\\/\b\f\n\r\t")"), json("\"\\/\b\f\n\r\t"));
  EXPECT_EQ(*core::json::parse(R"("\u00e9\u20AC")"), json("\xC3\xA9\xE2\x82\xAC"));
  // The two escapes join into one code point: 0x3D shifted left by ten bits, plus 0x200, plus
  // 0x10000 is U+1F600, four bytes in UTF-8.
  EXPECT_EQ(*core::json::parse(R"("\uD83D\uDE00")"), json("\xF0\x9F\x98\x80"));
  EXPECT_EQ(*core::json::parse("\"\xF0\x9F\x98\x80 \xC3\xA9\""), json("\xF0\x9F\x98\x80 \xC3\xA9"));
  // The expected string is built by length, as a literal would end at the zero byte and compare as
  // empty.
  EXPECT_EQ(*core::json::parse(R"("\u0000")"), json(std::string(1, '\0')));
}

// The second "b" replaces the first without a failure. The dump is sorted because the JSON library
// keeps object keys in an ordered map, so the order in the text is lost. The record text reader is
// stricter and refuses a repeated key of its own.
TEST(Parse, ObjectsKeepTheLastOfARepeatedKeyInByteOrder) {
  auto r = core::json::parse(R"({"b":1,"a":{"y":1,"x":2},"b":[true,null]})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->dump(), R"({"a":{"x":2,"y":1},"b":[true,null]})");
}

TEST(Parse, BlanksAroundTheValue) {
  auto r = core::json::parse(" \r\n\t{ \"a\" : [ 1 , 2 ] } \n");
  ASSERT_TRUE(r) << r.error().text();
  // The braces make an array of two numbers; the library would make an object only if each element
  // were a pair that starts with a string.
  EXPECT_EQ((*r)["a"], json({1, 2}));
}

}  // namespace
