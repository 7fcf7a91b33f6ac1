// The writer: both layouts byte for byte, floats, escapes, and write -> read round trips.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "sample_records.hpp"

namespace sample {
namespace {

using core::json::Layout;
using nlohmann::json;

// Fills Outer so that one value reaches both sides of the optional rules: the outer item has a
// label and no note, the nested one a note and no label. `extra` stays empty, so its key must be
// missing from the text.
Outer filled() {
  Outer o;
  o.item = {"a\"b", 7, std::nullopt, true, -3, {}, "l"};
  o.by_name["z"] = {"z", 1, "n", false, 0, {"t1", "t2"}, std::nullopt};
  // The keys stand here as b, a and y, x, but object_t keeps them sorted, so the expected texts
  // list a before b and x before y.
  o.details = {{"b", json::array({1, json::object()})}, {"a", json::object({{"y", nullptr}, {"x", 1.5}})}};
  o.color = Color::blue;
  o.source = Source{Url{"https://x/", true}};
  return o;
}

// Record fields appear in the order json_fields lists them, not sorted. In `source` the tag `kind`
// comes first and the fields of Url follow it in the same object.
TEST(Writer, CompactGolden) {
  EXPECT_EQ(core::json::to_text(filled()),
            R"({"item":{"id":"a\"b","count":7,"note":null,"flag":true,"at":-3,"tags":[],"label":"l"},)"
            R"("byName":{"z":{"id":"z","count":1,"note":"n","flag":false,"at":0,"tags":["t1","t2"]}},)"
            R"("details":{"a":{"x":1.5,"y":null},"b":[1,{}]},"color":"blue",)"
            R"("source":{"kind":"url","url":"https://x/","grandFinal":true}})");
}

// The same value with two spaces per level. An empty array or object stays on one line, as `tags`
// and the `{}` inside `details` show.
TEST(Writer, IndentedGolden) {
  EXPECT_EQ(core::json::to_text(filled(), Layout::indented),
            "{\n"
            "  \"item\": {\n"
            "    \"id\": \"a\\\"b\",\n"
            "    \"count\": 7,\n"
            "    \"note\": null,\n"
            "    \"flag\": true,\n"
            "    \"at\": -3,\n"
            "    \"tags\": [],\n"
            "    \"label\": \"l\"\n"
            "  },\n"
            "  \"byName\": {\n"
            "    \"z\": {\n"
            "      \"id\": \"z\",\n"
            "      \"count\": 1,\n"
            "      \"note\": \"n\",\n"
            "      \"flag\": false,\n"
            "      \"at\": 0,\n"
            "      \"tags\": [\n"
            "        \"t1\",\n"
            "        \"t2\"\n"
            "      ]\n"
            "    }\n"
            "  },\n"
            "  \"details\": {\n"
            "    \"a\": {\n"
            "      \"x\": 1.5,\n"
            "      \"y\": null\n"
            "    },\n"
            "    \"b\": [\n"
            "      1,\n"
            "      {}\n"
            "    ]\n"
            "  },\n"
            "  \"color\": \"blue\",\n"
            "  \"source\": {\n"
            "    \"kind\": \"url\",\n"
            "    \"url\": \"https://x/\",\n"
            "    \"grandFinal\": true\n"
            "  }\n"
            "}");
}

TEST(Writer, EmptyContainersAndBareValues) {
  EXPECT_EQ(core::json::to_text(Empty{}, Layout::indented), "{}");
  EXPECT_EQ(core::json::to_text(std::vector<Empty>{}, Layout::indented), "[]");
  EXPECT_EQ(core::json::to_text(std::vector<Empty>{{}, {}}, Layout::indented), "[\n  {},\n  {}\n]");
  EXPECT_EQ(core::json::to_text(std::string("x"), Layout::indented), R"("x")");
  EXPECT_EQ(core::json::write(json::object(), Layout::indented), "{}");
}

TEST(Writer, Floats) {
  struct Case {
    double v;
    const char* want;
  };
  // 1e15 and 0.00001 are still written out in digits, while 1e16 and 0.000001 take an exponent.
  // Whole numbers keep a `.0`, which marks them as floats in the text.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::json::to_text(c.v), c.want) << c.v;
    // NaN and the infinities have no JSON number and become null, so only finite values can be
    // read back.
    if (std::isfinite(c.v)) {
      auto back = core::json::from_text<double>(c.want);
      ASSERT_TRUE(back) << c.want;
      EXPECT_EQ(*back, c.v) << c.want;
      // -0.0 == 0.0 holds, so the comparison above can't see a lost sign.
      EXPECT_EQ(std::signbit(*back), std::signbit(c.v)) << c.want;
    }
  }
}

TEST(Writer, Escapes) {
  struct Case {
    std::string v;
    const char* want;
  };
  const Case cases[] = {
      {"tab\tand\x01", R"("tab\tand\u0001")"}, {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},           {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},         {"a/b \xC3\xA9 \xF0\x9F\x98\x80", "\"a/b \xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::json::to_text(c.v), c.want);
    EXPECT_EQ(core::json::from_text<std::string>(core::json::to_text(c.v)), c.v);
  }
}

// Both fields are empty optionals, yet `note` must appear as null while `label` disappears
// together with its key.
TEST(Writer, OptionalLeftOutOrNull) {
  Item item{"x", 1, std::nullopt, false, 2, {}, std::nullopt};
  EXPECT_EQ(core::json::to_text(item), R"({"id":"x","count":1,"note":null,"flag":false,"at":2,"tags":[]})");
  item.label = "l";
  EXPECT_EQ(core::json::to_text(item), R"({"id":"x","count":1,"note":null,"flag":false,"at":2,"tags":[],"label":"l"})");
}

TEST(RoundTrip, RecordsThroughBothReadersAndLayouts) {
  const Outer o = filled();
  for (Layout layout : {Layout::compact, Layout::indented}) {
    std::string text = core::json::to_text(o, layout);
    auto by_text = core::json::from_text<Outer>(text);
    ASSERT_TRUE(by_text) << by_text.error().text();
    // Outer has no operator==, so writing the result again and comparing texts stands in for
    // equality. This also covers `details` and `color`, which are not compared below.
    EXPECT_EQ(core::json::to_text(*by_text, layout), text);
    auto value = core::json::parse(text);
    ASSERT_TRUE(value) << value.error().text();
    auto by_value = core::json::from_value<Outer>(*value);
    ASSERT_TRUE(by_value) << by_value.error().text();
    EXPECT_EQ(core::json::to_text(*by_value, layout), text);
    EXPECT_EQ(by_value->item, o.item);
    EXPECT_EQ(by_value->by_name, o.by_name);
    EXPECT_EQ(by_value->source, o.source);
  }
}

TEST(RoundTrip, FreeValuesKeepKindAndValue) {
  const std::string text = R"({"a":[0,18446744073709551615,-9223372036854775808,-0.0,0.5,1e300,5e-324],)"
                           R"("b":{"":"","\u0000":"\ud83d\ude00 \u00e9"},"c":[true,false,null,[],{}]})";
  auto v = core::json::parse(text);
  ASSERT_TRUE(v) << v.error().text();
  for (Layout layout : {Layout::compact, Layout::indented}) {
    std::string out = core::json::write(*v, layout);
    auto back = core::json::parse(out);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, *v);
    // Values compare 0.0 and -0.0 as equal, so the text is compared as well.
    EXPECT_EQ(core::json::write(*back, layout), out);
  }
  // Checked against literal text, since the loop alone would also pass if the first parse had
  // already changed a number.
  EXPECT_EQ(core::json::write((*v)["a"]), "[0,18446744073709551615,-9223372036854775808,-0.0,0.5,1e300,5e-324]");
}

}  // namespace
}  // namespace sample
