/*
 * Fills a caller's buffer, or a new vector through the same loop, from OpenSSL's generator,
 * returning only once every byte is written.
 */
#include "core/random.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

namespace core {

void fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int count; large requests go in pieces.
  while (!out.empty()) {
    std::size_t piece = std::min<std::size_t>(out.size(), INT_MAX);
    // Failure can be 0 or -1, so anything but 1 aborts before the buffer is used.
    if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1) {
      std::fputs("broken invariant: the system's random source failed\n", stderr);
      std::abort();
    }
    out = out.subspan(piece);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> v(count);
  fill_random(v);
  return v;
}

}  // namespace core
