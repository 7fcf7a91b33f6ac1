#pragma once

// Random (version 4) UUIDs.

#include <array>
#include <cstdint>
#include <string>

namespace core {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};  // in the standard (network) byte order

  // A fresh random UUID: 122 random bits, version 4, RFC 4122 variant.
  static Uuid v4();

  // 36 characters: lower-case hexadecimal digits in groups of 8-4-4-4-12 joined by "-".
  std::string to_string() const;
  // The same 32 digits without the hyphens.
  std::string to_hex() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Uuid::v4().to_string(), for the common case.
std::string uuid_v4_string();

}  // namespace core
