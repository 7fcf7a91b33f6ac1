/*
 * Builds the whole line first and flushes explicitly, because abort() does not promise to write
 * out buffered streams.
 */
#include "core/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace core {
[[noreturn]] void fatal(std::string_view message) {
  std::string line = "fatal: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}
}  // namespace core
