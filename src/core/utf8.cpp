/*
 * Repairs byte strings into valid UTF-8 and encodes single code points. The decoder walks the
 * input once, copying whole sequences and replacing broken ones.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace core {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = std::uint8_t(bytes[i]);
    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      out.push_back(char(lead));
      ++i;
      continue;
    }
    // Other leads (0x80 to 0xC1, 0xF5 and up) keep need at 0 and are replaced alone.
    if (lead >= 0xC2 && lead <= 0xDF)
      need = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // The narrowed second byte shuts out overlong forms, surrogates (after 0xED) and values
      // above U+10FFFF (after 0xF4).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t good = 0;
    while (good < need && i + 1 + good < bytes.size()) {
      auto b = std::uint8_t(bytes[i + 1 + good]);
      if (good == 0 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
      ++good;
    }
    if (need > 0 && good == need) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // A byte that broke a sequence is read again as a lead: E2 82 41 gives one U+FFFD, then "A".
    i += 1 + good;
  }
  return out;
}

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace core
