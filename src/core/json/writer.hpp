#pragma once

// The JSON writer, in one of two layouts:
//  - compact: no white space at all: {"a":1,"b":[true,null]}
//  - indented: two spaces per level, a line feed before each member or element, ": " after
//    each key, "{}" and "[]" for empty containers, nothing after the last closing bracket:
//      {
//        "a": 1,
//        "b": [
//          true
//        ]
//      }
// Strings escape the quotation mark, the backslash and control characters (\b \t \n \f \r,
// others as \u00xx); everything else, the solidus and non-ASCII text included, is written as
// it is. Floats use the shortest text that reads back the same, with ".0" on integral values;
// a float that is not finite is written as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace core::json {

enum class Layout { compact, indented };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact) : layout_(layout) {}

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool v);
  void unsigned_int(std::uint64_t v);
  void signed_int(std::int64_t v);
  void floating(double v);
  void string(std::string_view v);
  // A value as it came; objects come out in ascending byte order of their keys.
  void value(const nlohmann::json& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void line(std::size_t level);

  struct Level {
    bool array;
    bool empty;
  };
  std::string out_;
  Layout layout_;
  std::vector<Level> levels_;
};

// Appends v as a JSON string literal, quotes included.
void append_string(std::string& out, std::string_view v);

// A whole value as text.
std::string write(const nlohmann::json& v, Layout layout = Layout::compact);

}  // namespace core::json
