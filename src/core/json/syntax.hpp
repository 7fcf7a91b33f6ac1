#pragma once

// The failures of malformed JSON text, with their exact texts.

#include <string_view>

namespace core::json {

enum class Syntax {
  eof_list,                // "EOF while parsing a list"
  eof_object,              // "EOF while parsing an object"
  eof_string,              // "EOF while parsing a string"
  eof_value,               // "EOF while parsing a value"
  expected_colon,          // "expected `:`"
  expected_list_comma,     // "expected `,` or `]`"
  expected_object_comma,   // "expected `,` or `}`"
  expected_ident,          // "expected ident"
  expected_value,          // "expected value"
  invalid_escape,          // "invalid escape"
  invalid_number,          // "invalid number"
  number_out_of_range,     // "number out of range"
  invalid_unicode,         // "invalid unicode code point"
  control_character,       // "control character (\u0000-\u001F) found while parsing a string"
  key_must_be_string,      // "key must be a string"
  lone_leading_surrogate,  // "lone leading surrogate in hex escape"
  trailing_comma,          // "trailing comma"
  trailing_characters,     // "trailing characters"
  unexpected_end_of_hex,   // "unexpected end of hex escape"
  recursion_limit,         // "recursion limit exceeded"
};

std::string_view syntax_text(Syntax s);

// Arrays and objects nest at most this deep, the outermost counting as the first.
inline constexpr int max_depth = 127;

}  // namespace core::json
