/*
 * Maps a parser failure to its fixed text through one switch; the returned views point at string
 * literals, so they stay valid for the whole run.
 */
#include "core/json/syntax.hpp"

namespace core::json {

std::string_view syntax_text(Syntax s) {
  switch (s) {
    case Syntax::eof_list:
      return "EOF while parsing a list";
    case Syntax::eof_object:
      return "EOF while parsing an object";
    case Syntax::eof_string:
      return "EOF while parsing a string";
    case Syntax::eof_value:
      return "EOF while parsing a value";
    case Syntax::expected_colon:
      return "expected `:`";
    case Syntax::expected_list_comma:
      return "expected `,` or `]`";
    case Syntax::expected_object_comma:
      return "expected `,` or `}`";
    case Syntax::expected_ident:
      return "expected ident";
    case Syntax::expected_value:
      return "expected value";
    case Syntax::invalid_escape:
      return "invalid escape";
    case Syntax::invalid_number:
      return "invalid number";
    case Syntax::number_out_of_range:
      return "number out of range";
    case Syntax::invalid_unicode:
      return "invalid unicode code point";
    case Syntax::control_character:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::key_must_be_string:
      return "key must be a string";
    case Syntax::lone_leading_surrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::trailing_comma:
      return "trailing comma";
    case Syntax::trailing_characters:
      return "trailing characters";
    case Syntax::unexpected_end_of_hex:
      return "unexpected end of hex escape";
    case Syntax::recursion_limit:
      return "recursion limit exceeded";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new one lacks its case.
  return "invalid JSON";
}

}  // namespace core::json
