#pragma once

// Reads a text through either reader and gives one line to compare: "= <compact text of the
// record read>" on success, the failure text otherwise.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace sample {

template <class T>
std::string via_text(std::string_view text) {
  auto r = core::json::from_text<T>(text);
  if (!r) return r.error().text();
  return "= " + core::json::to_text(*r);
}

// The value reader over the parsed text; a text that does not parse is a broken test case.
template <class T>
std::string via_value(std::string_view text) {
  auto v = core::json::parse(text);
  if (!v) {
    ADD_FAILURE() << "test input does not parse: " << text << ": " << v.error().text();
    return {};
  }
  auto r = core::json::from_value<T>(*v);
  if (!r) {
    EXPECT_FALSE(r.error().position) << "value readers carry no position";
    return r.error().reason;
  }
  return "= " + core::json::to_text(*r);
}

// A text the test holds to be JSON, as a value; one that does not parse fails the test and
// reads as null.
inline nlohmann::json parsed(const std::string& text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(nullptr);
}

struct Case {
  const char* name;
  std::string input;
  std::string want;
};

}  // namespace sample
