#include "net/address.hpp"

namespace net {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void percent(std::string& out, unsigned char c) {
  out += '%';
  // Needs an unsigned byte, so that both indexes stay within 0-15: 0xE9 gives "%E9".
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes that never stand as they are in a path or a query.
bool needs_escape(unsigned char c, bool in_query) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
      return true;
    case '`':
    case '{':
    case '}':
      return !in_query;
    case '\'':
      return in_query;
    default:
      // "%" passes through, so "%20" already in a path stays and is not escaped twice.
      return false;
  }
}

void append_escaped(std::string& out, std::string_view part, bool in_query) {
  for (char ch : part) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c, in_query))
      percent(out, c);
    else
      out += ch;
  }
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += ch;
    else if (c == ' ')
      out += '+';
    else
      percent(out, c);
  }
  return out;
}

std::string service_address(std::string_view host, std::string_view path, const QueryPairs& pairs) {
  // The fragment goes first, so a "?" inside it never counts as a query.
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  std::string_view own_query;
  bool has_query = false;
  if (auto q = path.find('?'); q != std::string_view::npos) {
    own_query = path.substr(q + 1);
    path = path.substr(0, q);
    has_query = true;
  }
  std::string out = "https://";
  out += host;
  append_escaped(out, path, false);
  if (has_query || !pairs.empty()) out += '?';
  append_escaped(out, own_query, true);
  // For "/a?x=1" the first pair needs "&"; for "/a?" it follows the "?" directly.
  bool first = own_query.empty();
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace net
