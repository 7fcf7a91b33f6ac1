/*
 * Reads a small record from JSON text and writes it back, then checks the error for a missing
 * required field.
 */
#include "core/json/json.hpp"
#include <gtest/gtest.h>
namespace {
struct S { std::string id; std::uint32_t n = 0; std::optional<std::string> note; bool flag = false; };
constexpr auto json_fields(core::json::tag<S>) {
  using namespace core::json;
  return fields<S>("S", required("id", &S::id), required("n", &S::n), nullable("note", &S::note), defaulted("flag", &S::flag));
}
TEST(Smoke, Works) {
  auto r = core::json::from_text<S>(R"({"id":"x","n":3})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(core::json::to_text(*r), R"({"id":"x","n":3,"note":null,"flag":false})");
  auto e = core::json::from_text<S>(R"({"id":"x"})");
  ASSERT_FALSE(e);
  // Column 10 is the closing brace, where the object ends without `n`.
  EXPECT_EQ(e.error().text(), "missing field `n` at line 1 column 10");
}
}
