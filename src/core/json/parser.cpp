#include "core/json/parser.hpp"

#include "core/json/try.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace core::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0 when it is not one.
std::size_t utf8_length(const char* p, const char* end) {
  auto at = [&](std::ptrdiff_t i) -> unsigned { return static_cast<unsigned char>(p[i]); };
  auto cont = [&](std::ptrdiff_t i) { return p + i < end && (at(i) & 0xC0) == 0x80; };
  unsigned c = at(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && at(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && at(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && at(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && at(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes that end the fast scan of a string: the quote, the backslash, control characters
// and the lead bytes of multi-byte sequences.
struct StopTable {
  bool stop[256] = {};
  constexpr StopTable() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    for (int c = 0x80; c < 0x100; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopTable stops;

}  // namespace

std::string Number::describe() const {
  switch (kind) {
    case Kind::unsigned_int: return found::integer(u);
    case Kind::signed_int: return found::integer(i);
    case Kind::floating: return found::floating(f);
  }
  return {};
}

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

Result<void> Parser::ident(std::string_view rest) {
  for (char want : rest) {
    if (p_ == end_) return std::unexpected(error(Syntax::eof_value));
    if (*p_++ != want) return std::unexpected(error(Syntax::expected_ident));
  }
  return {};
}

// Whether a number that from_chars found out of range is too large (rather than too small).
bool Parser::overflows(const char* start) const {
  const char* q = start;
  if (*q == '-') ++q;
  long long before_point = 0;  // significant digits before the decimal point
  long long zeros_after_point = 0;
  bool seen_nonzero = false;
  for (; q < p_ && is_digit(*q); ++q) {
    if (*q != '0') seen_nonzero = true;
    if (seen_nonzero) ++before_point;
  }
  if (q < p_ && *q == '.') {
    for (++q; q < p_ && is_digit(*q); ++q) {
      if (*q != '0') seen_nonzero = true;
      if (!seen_nonzero) ++zeros_after_point;
    }
  }
  long long exp = 0;
  if (q < p_ && (*q == 'e' || *q == 'E')) {
    ++q;
    bool neg = false;
    if (*q == '+' || *q == '-') neg = *q++ == '-';
    for (; q < p_ && is_digit(*q); ++q) exp = std::min(exp * 10 + (*q - '0'), 1'000'000'000'000LL);
    if (neg) exp = -exp;
  }
  long long magnitude = before_point > 0 ? before_point + exp : exp - zeros_after_point;
  return magnitude > 0;
}

Result<Number> Parser::number(bool positive) {
  const char* start = positive ? p_ : p_ - 1;
  if (p_ == end_) return std::unexpected(error(Syntax::eof_value));
  char first = *p_++;
  std::uint64_t sig = 0;
  bool too_long = false;  // an integer part beyond 64 bits
  if (first == '0') {
    if (p_ < end_ && is_digit(*p_)) return std::unexpected(peek_error(Syntax::invalid_number));
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (p_ < end_ && is_digit(*p_)) {
      auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        too_long = true;
        break;
      }
      sig = sig * 10 + d;
      ++p_;
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return std::unexpected(error(Syntax::invalid_number));
  }

  bool nonzero = sig != 0;
  bool is_float = too_long;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) {
      if (*p_ != '0') nonzero = true;
      ++p_;
    }
    if (p_ == digits) {
      return std::unexpected(peek_error(p_ < end_ ? Syntax::invalid_number : Syntax::eof_value));
    }
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    bool positive_exp = true;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) positive_exp = *p_++ == '+';
    if (p_ == end_) return std::unexpected(error(Syntax::eof_value));
    char e = *p_++;
    if (!is_digit(e)) return std::unexpected(error(Syntax::invalid_number));
    std::int32_t exp = e - '0';
    while (p_ < end_ && is_digit(*p_)) {
      int d = *p_++ - '0';
      if (exp > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        // An exponent past 32 bits: infinity is refused, the rest is a zero.
        if (nonzero && positive_exp) return std::unexpected(error(Syntax::number_out_of_range));
        while (p_ < end_ && is_digit(*p_)) ++p_;
        return Number::of_float(positive ? 0.0 : -0.0);
      }
      exp = exp * 10 + d;
    }
  }

  if (!is_float) {
    if (positive) return Number::of_unsigned(sig);
    if (sig == 0) return Number::of_float(-0.0);
    constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
    if (sig < min_magnitude) return Number::of_signed(-static_cast<std::int64_t>(sig));
    if (sig == min_magnitude) return Number::of_signed(std::numeric_limits<std::int64_t>::min());
    return Number::of_float(-static_cast<double>(sig));
  }

  double v = 0;
  auto res = std::from_chars(start, p_, v);
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(start)) return std::unexpected(error(Syntax::number_out_of_range));
    v = positive ? 0.0 : -0.0;
  }
  return Number::of_float(v);
}

Result<std::uint16_t> Parser::hex4() {
  if (end_ - p_ < 4) {
    p_ = end_;
    return std::unexpected(error(Syntax::eof_string));
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(*p_++);
    if (v < 0) return std::unexpected(error(Syntax::invalid_escape));
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return static_cast<std::uint16_t>(n);
}

Result<void> Parser::escape(std::string& out) {
  if (p_ == end_) return std::unexpected(error(Syntax::eof_string));
  char c = *p_++;
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(error(Syntax::invalid_escape));
  }
  CV_JSON_LET(std::uint16_t n1, hex4());
  std::uint32_t cp = n1;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error(Syntax::lone_leading_surrogate));
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    // A character beyond the basic plane comes as a pair of escapes.
    for (char want : {'\\', 'u'}) {
      if (p_ == end_) return std::unexpected(error(Syntax::eof_string));
      if (*p_++ != want) return std::unexpected(error(Syntax::unexpected_end_of_hex));
    }
    CV_JSON_LET(std::uint16_t n2, hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(Syntax::lone_leading_surrogate));
    cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | static_cast<std::uint32_t>(n2 - 0xDC00)) + 0x10000;
  }
  append_utf8(out, cp);
  return {};
}

// Moves past the characters of a string that need no attention, up to a quote, a backslash,
// a control character or the end; a malformed UTF-8 sequence is noted and stepped over.
void Parser::skip_plain(bool& bad_utf8) {
  while (p_ < end_) {
    auto c = static_cast<unsigned char>(*p_);
    if (!stops.stop[c]) {
      ++p_;
      continue;
    }
    if (c < 0x80) break;
    std::size_t n = utf8_length(p_, end_);
    if (n == 0) {
      bad_utf8 = true;
      n = 1;
    }
    p_ += n;
  }
}

Result<std::string_view> Parser::string() {
  const char* start = p_;
  bool copied = false;
  bool bad_utf8 = false;
  for (;;) {
    skip_plain(bad_utf8);
    if (p_ == end_) return std::unexpected(error(Syntax::eof_string));
    char c = *p_;
    if (c == '"') {
      std::string_view s;
      if (copied) {
        scratch_.append(start, p_);
        s = scratch_;
      } else {
        s = std::string_view(start, static_cast<std::size_t>(p_ - start));
      }
      ++p_;
      // Like the texts above, a malformed byte sequence is reported once the string is whole.
      if (bad_utf8) return std::unexpected(error(Syntax::invalid_unicode));
      return s;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(start, p_);
      ++p_;
      CV_JSON_TRY(escape(scratch_));
      start = p_;
      continue;
    }
    ++p_;
    return std::unexpected(error(Syntax::control_character));
  }
}

Result<void> Parser::ignore_string() {
  bool bad_utf8 = false;
  for (;;) {
    skip_plain(bad_utf8);
    if (p_ == end_) return std::unexpected(error(Syntax::eof_string));
    char c = *p_++;
    if (c == '"') {
      if (bad_utf8) return std::unexpected(error(Syntax::invalid_unicode));
      return {};
    }
    if (c != '\\') return std::unexpected(error(Syntax::control_character));
    if (p_ == end_) return std::unexpected(error(Syntax::eof_string));
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': CV_JSON_TRY(hex4()); break;
      default: return std::unexpected(error(Syntax::invalid_escape));
    }
  }
}

// The number grammar only: a skipped value is not converted, so its range is not checked.
Result<void> Parser::ignore_integer() {
  char c = p_ < end_ ? *p_++ : '\0';
  if (c == '0') {
    if (p_ < end_ && is_digit(*p_)) return std::unexpected(peek_error(Syntax::invalid_number));
  } else if (c >= '1' && c <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return std::unexpected(error(Syntax::invalid_number));
  }
  if (p_ < end_ && *p_ == '.') return ignore_decimal();
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return ignore_exponent();
  return {};
}

Result<void> Parser::ignore_decimal() {
  ++p_;
  const char* digits = p_;
  while (p_ < end_ && is_digit(*p_)) ++p_;
  if (p_ == digits) return std::unexpected(peek_error(Syntax::invalid_number));
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return ignore_exponent();
  return {};
}

Result<void> Parser::ignore_exponent() {
  ++p_;
  if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
  char c = p_ < end_ ? *p_++ : '\0';
  if (!is_digit(c)) return std::unexpected(error(Syntax::invalid_number));
  while (p_ < end_ && is_digit(*p_)) ++p_;
  return {};
}

Result<void> Parser::ignore() {
  frames_.clear();
  char enclosing = 0;
  for (;;) {
    char frame = 0;
    switch (peek_ws()) {
      case -1: return std::unexpected(peek_error(Syntax::eof_value));
      case 'n': eat(); CV_JSON_TRY(ident("ull")); break;
      case 't': eat(); CV_JSON_TRY(ident("rue")); break;
      case 'f': eat(); CV_JSON_TRY(ident("alse")); break;
      case '-': eat(); CV_JSON_TRY(ignore_integer()); break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': CV_JSON_TRY(ignore_integer()); break;
      case '"': eat(); CV_JSON_TRY(ignore_string()); break;
      case '[':
      case '{': {
        int open = depth_ + static_cast<int>(frames_.size()) + (enclosing ? 1 : 0);
        if (open + 1 > max_depth) return std::unexpected(peek_error(Syntax::recursion_limit));
        if (enclosing) frames_.push_back(enclosing);
        enclosing = 0;
        frame = *p_;
        eat();
        break;
      }
      default: return std::unexpected(peek_error(Syntax::expected_value));
    }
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
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        if (frames_.empty()) return {};
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0) return std::unexpected(peek_error(frame == '[' ? Syntax::eof_list : Syntax::eof_object));
      if (accept_comma) {
        return std::unexpected(peek_error(frame == '[' ? Syntax::expected_list_comma : Syntax::expected_object_comma));
      }
      break;
    }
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
  c = peek_ws();
  if (c == ']') return std::unexpected(peek_error(Syntax::trailing_comma));
  if (c < 0) return std::unexpected(peek_error(Syntax::eof_value));
  return true;
}

Result<std::optional<std::string_view>> Parser::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') return std::nullopt;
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

Result<void> Parser::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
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
  if (c == ',') return std::unexpected(peek_error(Syntax::trailing_comma));
  return std::unexpected(peek_error(c < 0 ? Syntax::eof_object : Syntax::trailing_characters));
}

Result<void> Parser::end() {
  if (peek_ws() >= 0) return std::unexpected(peek_error(Syntax::trailing_characters));
  return {};
}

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
      auto n = number(false);
      if (!n) return n.error();
      return here(json::invalid_type(n->describe(), expected));
    }
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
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
    case '[': return here(json::invalid_type(found::sequence, expected));
    case '{': return here(json::invalid_type(found::map, expected));
    default: return peek_error(Syntax::expected_value);
  }
}

Result<void> Parser::value(nlohmann::json& out) {
  switch (peek_ws()) {
    case -1: return std::unexpected(peek_error(Syntax::eof_value));
    case 'n': eat(); CV_JSON_TRY(ident("ull")); out = nullptr; return {};
    case 't': eat(); CV_JSON_TRY(ident("rue")); out = true; return {};
    case 'f': eat(); CV_JSON_TRY(ident("alse")); out = false; return {};
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      bool positive = *p_ != '-';
      if (!positive) eat();
      CV_JSON_LET(Number n, number(positive));
      switch (n.kind) {
        case Number::Kind::unsigned_int: out = n.u; break;
        case Number::Kind::signed_int: out = n.i; break;
        case Number::Kind::floating: out = n.f; break;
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
      CV_JSON_TRY(enter());
      eat();
      out = nlohmann::json::array();
      auto& arr = out.get_ref<nlohmann::json::array_t&>();
      bool first = true;
      for (;;) {
        CV_JSON_LET(bool more, has_next_element(first));
        if (!more) break;
        arr.emplace_back();
        CV_JSON_TRY(value(arr.back()));
      }
      leave();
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
    default: return std::unexpected(peek_error(Syntax::expected_value));
  }
}

}  // namespace core::json
