// The parser's structure: positions and failure texts, the literals, arrays and objects, and
// the parsed value. Numbers are read in parser_numbers.cpp, strings in parser_strings.cpp.
#include "core/json/parser.hpp"

#include <algorithm>

#include "core/json/try.hpp"

namespace core::json {

Position Parser::position_at(std::size_t index) const {
  Position pos;
  const char* at = begin_ + index;
  const char* line_start = begin_;
  for (const char* q = begin_; q < at; ++q) {
    if (*q == '\n') {
      ++pos.line;
      line_start = q + 1;
    }
  }
  pos.column = static_cast<std::size_t>(at - line_start);
  return pos;
}

Error Parser::error(Syntax s) const { return Error{std::string(syntax_text(s)), position_at(index())}; }

Error Parser::peek_error(Syntax s) const {
  std::size_t i = std::min(index() + 1, static_cast<std::size_t>(end_ - begin_));
  return Error{std::string(syntax_text(s)), position_at(i)};
}

Error Parser::here(std::string reason) const { return Error{std::move(reason), position_at(index())}; }

// The byte is taken before it is compared, so a mismatch is reported just after the wrong byte. A
// text that ends inside the literal is an end-of-input failure instead.
Result<void> Parser::ident(std::string_view rest) {
  for (char want : rest) {
    if (p_ == end_) return std::unexpected(error(Syntax::eof_value));
    if (*p_++ != want) return std::unexpected(error(Syntax::expected_ident));
  }
  return {};
}

// Skips without recursion. While a value is being read, the innermost open bracket is in enclosing
// and the outer ones are in frames_, so a flat container never touches the vector. Each round of
// the outer loop takes one scalar or opening bracket; the inner loop then takes a comma or closing
// brackets until another value is due or the outermost container has closed.
Result<void> Parser::ignore() {
  // A skip that failed midway leaves its brackets here, and they would count as open ones in the
  // next call.
  frames_.clear();
  char enclosing = 0;
  for (;;) {
    char frame = 0;
    switch (peek_ws()) {
      case -1:
        return std::unexpected(peek_error(Syntax::eof_value));
      case 'n':
        eat();
        CV_JSON_TRY(ident("ull"));
        break;
      case 't':
        eat();
        CV_JSON_TRY(ident("rue"));
        break;
      case 'f':
        eat();
        CV_JSON_TRY(ident("alse"));
        break;
      case '-':
        eat();
        CV_JSON_TRY(ignore_integer());
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        CV_JSON_TRY(ignore_integer());
        break;
      case '"':
        eat();
        CV_JSON_TRY(ignore_string());
        break;
      case '[':
      case '{': {
        // Counts the containers entered through enter() together with those opened by this skip,
        // so a skipped value meets the same nesting limit as one that is read.
        int open = depth_ + static_cast<int>(frames_.size()) + (enclosing ? 1 : 0);
        if (open + 1 > max_depth) return std::unexpected(peek_error(Syntax::recursion_limit));
        if (enclosing) frames_.push_back(enclosing);
        enclosing = 0;
        frame = *p_;
        eat();
        break;
      }
      default:
        return std::unexpected(peek_error(Syntax::expected_value));
    }
    // False right after an opening bracket, where a comma would have no element before it; true
    // once a value has ended.
    bool accept_comma = true;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
    } else if (!frames_.empty()) {
      frame = frames_.back();
      frames_.pop_back();
    } else {
      return {};
    }
    for (;;) {
      int c = peek_ws();
      if (c == ',' && accept_comma) {
        // A closing bracket is not looked for after the comma, so a skipped [1,] fails in the next
        // round as a missing value, and {"a":1,} fails below for want of a key.
        eat();
        break;
      }
      // A closed container is itself a finished value of its parent, so the loop goes on with the
      // parent, where a comma or another closing bracket may follow.
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        if (frames_.empty()) return {};
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0) return std::unexpected(peek_error(frame == '[' ? Syntax::eof_list : Syntax::eof_object));
      // Neither a comma nor the matching bracket came after a finished value. Right after an
      // opening bracket, the same byte is instead the start of the first element or key.
      if (accept_comma) {
        return std::unexpected(peek_error(frame == '[' ? Syntax::expected_list_comma : Syntax::expected_object_comma));
      }
      break;
    }
    // In an object the key and colon are taken here, so the next round finds the cursor before a
    // value, just as in an array.
    if (frame == '{') {
      int c = peek_ws();
      if (c < 0) return std::unexpected(peek_error(Syntax::eof_object));
      if (c != '"') return std::unexpected(peek_error(Syntax::key_must_be_string));
      eat();
      CV_JSON_TRY(ignore_string());
      c = peek_ws();
      if (c < 0) return std::unexpected(peek_error(Syntax::eof_object));
      if (c != ':') return std::unexpected(peek_error(Syntax::expected_colon));
      eat();
    }
    if (enclosing) frames_.push_back(enclosing);
    enclosing = frame;
  }
}

// The caller sets first to true before the loop and passes the same variable each time. The
// closing bracket is seen but not taken; end_seq() takes it.
Result<bool> Parser::has_next_element(bool& first) {
  int c = peek_ws();
  if (c < 0) return std::unexpected(peek_error(Syntax::eof_list));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return std::unexpected(peek_error(Syntax::expected_list_comma));
  eat();
  // After a comma an element must follow: ] is a trailing comma, and the end of the text counts as
  // a missing value rather than an unclosed list.
  c = peek_ws();
  if (c == ']') return std::unexpected(peek_error(Syntax::trailing_comma));
  if (c < 0) return std::unexpected(peek_error(Syntax::eof_value));
  return true;
}

// Leaves the closing brace for end_map() and the colon for colon(). The key may be a view into a
// buffer that the next string overwrites, so copy it before reading the value if it is needed
// later.
Result<std::optional<std::string_view>> Parser::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') return std::nullopt;
  // A comma before the first key is not taken here; {,"a":1} falls through to the failure that a
  // key must be a string.
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    return std::unexpected(peek_error(Syntax::eof_object));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(Syntax::expected_object_comma));
  }
  if (c == '"') {
    eat();
    CV_JSON_LET(std::string_view key, string());
    return key;
  }
  if (c == '}') return std::unexpected(peek_error(Syntax::trailing_comma));
  if (c < 0) return std::unexpected(peek_error(Syntax::eof_value));
  return std::unexpected(peek_error(Syntax::key_must_be_string));
}

Result<void> Parser::colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  return std::unexpected(peek_error(c < 0 ? Syntax::eof_object : Syntax::expected_colon));
}

// After a loop over has_next_element() the cursor is already at ]. The other branches serve a
// reader that stops before the array does: leftover elements are trailing characters.
Result<void> Parser::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    // The comma is taken to see what follows it: a ] makes it a trailing comma, anything else
    // means elements are left over.
    eat();
    if (peek_ws() == ']') return std::unexpected(peek_error(Syntax::trailing_comma));
    return std::unexpected(peek_error(Syntax::trailing_characters));
  }
  return std::unexpected(peek_error(c < 0 ? Syntax::eof_list : Syntax::trailing_characters));
}

Result<void> Parser::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  // Unlike end_seq(), reports a trailing comma without looking at what follows it.
  if (c == ',') return std::unexpected(peek_error(Syntax::trailing_comma));
  return std::unexpected(peek_error(c < 0 ? Syntax::eof_object : Syntax::trailing_characters));
}

Result<void> Parser::end() {
  if (peek_ws() >= 0) return std::unexpected(peek_error(Syntax::trailing_characters));
  return {};
}

// Looks at the byte under the cursor without skipping blanks, so the caller must have done that; a
// blank here would be reported as a missing value. Scalars are read in full, both to quote them in
// the message and to let a malformed one fail with its own syntax error, so the position is just
// after the scalar.
Error Parser::invalid_type(const Expect& expected) {
  switch (peek()) {
    case 'n':
      eat();
      if (auto r = ident("ull"); !r) return r.error();
      return here(json::invalid_type(found::null, expected));
    case 't':
      eat();
      if (auto r = ident("rue"); !r) return r.error();
      return here(json::invalid_type(found::boolean(true), expected));
    case 'f':
      eat();
      if (auto r = ident("alse"); !r) return r.error();
      return here(json::invalid_type(found::boolean(false), expected));
    case '-': {
      eat();
      // The minus sign is already taken, as number() requires when told the value is not positive.
      auto n = number(false);
      if (!n) return n.error();
      return here(json::invalid_type(n->describe(), expected));
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = number(true);
      if (!n) return n.error();
      return here(json::invalid_type(n->describe(), expected));
    }
    case '"': {
      eat();
      auto s = string();
      if (!s) return s.error();
      return here(json::invalid_type(found::string(*s), expected));
    }
    case '[':
      // Containers are not read, so the position stays at the opening bracket.
      return here(json::invalid_type(found::sequence, expected));
    case '{':
      return here(json::invalid_type(found::map, expected));
    default:
      return peek_error(Syntax::expected_value);
  }
}

// Calls itself for each element and member; enter() bounds that recursion, so deeply nested input
// ends in a failure instead of exhausting the stack. On failure, out may hold a partly read value.
Result<void> Parser::value(nlohmann::json& out) {
  switch (peek_ws()) {
    case -1:
      return std::unexpected(peek_error(Syntax::eof_value));
    case 'n':
      eat();
      CV_JSON_TRY(ident("ull"));
      out = nullptr;
      return {};
    case 't':
      eat();
      CV_JSON_TRY(ident("rue"));
      out = true;
      return {};
    case 'f':
      eat();
      CV_JSON_TRY(ident("alse"));
      out = false;
      return {};
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      bool positive = *p_ != '-';
      // number() starts after the sign and steps back over it when it converts a decimal.
      if (!positive) eat();
      CV_JSON_LET(Number n, number(positive));
      switch (n.kind) {
        case Number::Kind::unsigned_int:
          out = n.u;
          break;
        case Number::Kind::signed_int:
          out = n.i;
          break;
        case Number::Kind::floating:
          out = n.f;
          break;
      }
      return {};
    }
    case '"': {
      eat();
      CV_JSON_LET(std::string_view s, string());
      out = std::string(s);
      return {};
    }
    case '[': {
      // Must come before eat(): the limit failure is placed relative to the bracket still under
      // the cursor.
      CV_JSON_TRY(enter());
      eat();
      out = nlohmann::json::array();
      auto& arr = out.get_ref<nlohmann::json::array_t&>();
      bool first = true;
      for (;;) {
        CV_JSON_LET(bool more, has_next_element(first));
        if (!more) break;
        arr.emplace_back();
        // The element is built in place inside the array; the recursion changes only that element,
        // so the reference to it stays valid.
        CV_JSON_TRY(value(arr.back()));
      }
      leave();
      // The loop ends only at ], so this just takes the bracket.
      return end_seq();
    }
    case '{': {
      CV_JSON_TRY(enter());
      eat();
      out = nlohmann::json::object();
      auto& obj = out.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      for (;;) {
        CV_JSON_LET(auto key, next_key(first));
        if (!key) break;
        // A repeated key keeps its last value: the slot is simply read again.
        auto slot = obj.try_emplace(std::string(*key)).first;
        CV_JSON_TRY(colon());
        CV_JSON_TRY(value(slot->second));
      }
      leave();
      return end_map();
    }
    default:
      return std::unexpected(peek_error(Syntax::expected_value));
  }
}

}  // namespace core::json
