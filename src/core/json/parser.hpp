#pragma once

// The strict pull parser over JSON text: a cursor with the lexing steps that the text
// readers are built from. Every failure carries its exact text and the position where
// reading stopped. Objects are not validated for repeated keys here; the readers decide.
//
// Positions: error() reports the current index, peek_error() one byte further (the byte
// that was looked at but not taken), both capped at the end of the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/error.hpp"
#include "core/json/reasons.hpp"
#include "core/json/syntax.hpp"

namespace core::json {

// A JSON number as the parser classifies it: an integer without a minus sign that fits
// 64 bits is unsigned, a negative one that fits is signed, anything else (a fraction, an
// exponent, -0, an integer too large for 64 bits) is a double.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, signed_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number of_unsigned(std::uint64_t v) { return {Kind::unsigned_int, v, 0, 0}; }
  static Number of_signed(std::int64_t v) { return {Kind::signed_int, 0, v, 0}; }
  static Number of_float(double v) { return {Kind::floating, 0, 0, v}; }
  // "integer `5`", "floating point `5.0`".
  std::string describe() const;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips space, tab, line feed and carriage return; the next byte, or -1 at the end.
  int peek_ws() {
    while (p_ < end_) {
      char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++p_;
    }
    return -1;
  }
  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void eat() { ++p_; }

  std::size_t index() const { return static_cast<std::size_t>(p_ - begin_); }
  void rewind(std::size_t index) { p_ = begin_ + index; }
  int depth() const { return depth_; }

  Position position_at(std::size_t index) const;
  Error error(Syntax s) const;
  Error peek_error(Syntax s) const;
  // A reader's own failure (wrong type, range, missing field) at the current index.
  Error here(std::string reason) const;
  // Gives a failure that has no position yet the current one.
  Error fix(Error e) const {
    if (!e.position) e.position = position_at(index());
    return e;
  }

  // The rest of a literal whose first byte was taken ("ull" after 'n').
  Result<void> ident(std::string_view rest);
  // A number whose minus sign, if any, was taken.
  Result<Number> number(bool positive);
  // A string whose opening quote was taken. The view is valid until the next string.
  Result<std::string_view> string();
  // Skips one value of any kind (the value of an unknown key).
  Result<void> ignore();
  // Reads one value of any kind. Repeated keys keep their last value.
  Result<void> value(nlohmann::json& out);

  // The failure for a value of the wrong kind at the cursor ("invalid type: ..., expected
  // ..."); a malformed value fails with its syntax failure instead.
  Error invalid_type(const Expect& expected);

  // Counts one more level of nesting before the bracket at the cursor is taken.
  Result<void> enter() {
    if (++depth_ > max_depth) return std::unexpected(peek_error(Syntax::recursion_limit));
    return {};
  }
  void leave() { --depth_; }

  // Inside an array: whether another element follows (taking the comma before it).
  Result<bool> has_next_element(bool& first);
  // Inside an object: the next key (taking the comma before it), or none at the closing brace.
  Result<std::optional<std::string_view>> next_key(bool& first);
  Result<void> colon();
  // Take the closing bracket or brace of a container whose reader is done.
  Result<void> end_seq();
  Result<void> end_map();
  // Only blanks may follow the value.
  Result<void> end();

 private:
  Result<void> escape(std::string& out);
  Result<std::uint16_t> hex4();
  Result<void> ignore_string();
  void skip_plain(bool& bad_utf8);
  Result<void> ignore_integer();
  Result<void> ignore_decimal();
  Result<void> ignore_exponent();
  bool overflows(const char* start) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;
  std::vector<char> frames_;
};

}  // namespace core::json
