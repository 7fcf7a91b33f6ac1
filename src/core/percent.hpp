#pragma once

// Percent-encoding of one address component: the unreserved bytes (letters, digits, "-", ".",
// "_", "~") and those of `also_plain` stay; every other byte, each byte of a UTF-8 sequence
// among them, becomes "%XX" with upper-case hexadecimal digits.

#include <string>
#include <string_view>

namespace core {

inline std::string percent_encode(std::string_view text, std::string_view also_plain = {}) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || (c != 0 && also_plain.find(char(c)) != std::string_view::npos);
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace core
