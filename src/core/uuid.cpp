/*
 * Makes random UUIDs and writes them as hexadecimal text, with or without hyphens.
 */
#include "core/uuid.hpp"

#include "core/crypto.hpp"
#include "core/random.hpp"

namespace core {

Uuid Uuid::v4() {
  Uuid u;
  fill_random(u.bytes);
  // The low four bits stay random: 0xAB becomes 0x4B.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40);  // version 4
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);  // variant 10xx
  return u;
}

std::string Uuid::to_hex() const { return core::to_hex(bytes); }

std::string Uuid::to_string() const {
  std::string hex = to_hex();
  std::string s;
  s.reserve(36);
  // Offsets count hex digits, two per byte, so the five groups start at 0, 8, 12, 16 and 20.
  s.append(hex, 0, 8).append(1, '-');
  s.append(hex, 8, 4).append(1, '-');
  s.append(hex, 12, 4).append(1, '-');
  s.append(hex, 16, 4).append(1, '-');
  s.append(hex, 20, 12);
  return s;
}

std::string uuid_v4_string() { return Uuid::v4().to_string(); }

}  // namespace core
