#pragma once

// The failure texts of the record readers, built from the same pieces everywhere:
//   invalid type: <found>, expected <expected>
//   invalid value: <found>, expected <expected>
//   invalid length <n>, expected <expected>
//   missing field `<key>`      duplicate field `<key>`
//   unknown variant `<name>`, expected <list of names>
// <found> describes a value: "null", "boolean `true`", "integer `5`", "floating point `5.0`",
// "string \"abc\"", "sequence" or "map".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace core::json {

// What a reader expected, in two pieces so that "struct " + a type name costs nothing until
// a failure needs the text.
struct Expect {
  std::string_view head;
  std::string_view tail = {};
  std::string text() const { return std::string(head).append(tail); }
};

// The text between double quotation marks, with the quotation mark, the backslash and control
// characters escaped so that it stays on one line.
std::string quoted(std::string_view v);

namespace found {
inline constexpr std::string_view null = "null";
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view map = "map";
std::string boolean(bool v);
std::string integer(std::uint64_t v);
std::string integer(std::int64_t v);
std::string floating(double v);
std::string string(std::string_view v);
}  // namespace found

std::string invalid_type(std::string_view found, const Expect& expected);
std::string invalid_value(std::string_view found, const Expect& expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// The array-form names: "struct Name with 3 elements" ("1 element"), and
// "struct variant Enum::Name with 2 elements".
std::string struct_with(std::string_view name, std::size_t count);
std::string struct_variant_with(std::string_view enum_name, std::string_view name, std::size_t count);
// "2 elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t count);

}  // namespace core::json
