/*
 * Builds the sentences that explain why a value did not fit its reader. The functions in found
 * turn the actual value into a phrase, which callers pass with an Expect to invalid_type or
 * invalid_value; the record reader uses others for keys and array lengths.
 */
#include "core/json/reasons.hpp"

#include <fmt/format.h>

#include "core/json/number_format.hpp"

namespace core::json {

// The text between double quotation marks, with the quotation mark, the backslash and control
// characters escaped so that it stays on one line.
std::string quoted(std::string_view v) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative, pass
  // the test for below 0x20 and be escaped, breaking up UTF-8 text.
  for (unsigned char c : v) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace found {

std::string string(std::string_view v) { return "string " + quoted(v); }

std::string boolean(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string integer(std::int64_t v) { return fmt::format("integer `{}`", v); }

std::string floating(double v) {
  std::string out = "floating point `";
  append_double(out, v);
  out += '`';
  return out;
}

}  // namespace found

// Head and tail are joined with nothing between them, so head must bring its own space, as "struct
// " does.
std::string invalid_type(std::string_view found, const Expect& expected) {
  return fmt::format("invalid type: {}, expected {}{}", found, expected.head, expected.tail);
}

std::string invalid_value(std::string_view found, const Expect& expected) {
  return fmt::format("invalid value: {}, expected {}{}", found, expected.head, expected.tail);
}

// The record reader passes the position of the first absent field that had to be there, which can
// exceed the elements read: with one element, field 1 optional and field 2 required, n is 2.
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Three or more names come here, and so does an empty list, which gives just "one of ".
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(names));
}

static std::string_view elements(std::size_t count) { return count == 1 ? "element" : "elements"; }

std::string struct_with(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} {}", name, count, elements(count));
}

std::string struct_variant_with(std::string_view enum_name, std::string_view name, std::size_t count) {
  return fmt::format("struct variant {}::{} with {} {}", enum_name, name, count, elements(count));
}

std::string elements_in_sequence(std::size_t count) { return fmt::format("{} {} in sequence", count, elements(count)); }

}  // namespace core::json
