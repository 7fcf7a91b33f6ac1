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
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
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
    i += 1 + good;
  }
  return out;
}

}  // namespace core
