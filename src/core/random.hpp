#pragma once

// Random bytes from the operating system's cryptographic source (through OpenSSL). A failure
// of that source is a broken invariant: the program stops with a message, nothing is returned.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace core {

void fill_random(std::span<std::uint8_t> out);

std::vector<std::uint8_t> random_bytes(std::size_t count);

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> a;
  fill_random(a);
  return a;
}

}  // namespace core
