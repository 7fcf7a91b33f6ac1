// The parser's strings: the fast scan of plain characters, escapes and surrogate pairs, and
// the checks of UTF-8, also for a string that is skipped.
#include <cstring>

#include "core/json/parser.hpp"
#include "core/json/try.hpp"

namespace core::json {

namespace {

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
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error(Syntax::invalid_escape));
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
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        CV_JSON_TRY(hex4());
        break;
      default:
        return std::unexpected(error(Syntax::invalid_escape));
    }
  }
}

}  // namespace core::json
