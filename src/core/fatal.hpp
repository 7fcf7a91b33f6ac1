#pragma once
#include <string_view>

namespace core {
// Stops the program over a broken invariant: writes the message and aborts.
[[noreturn]] void fatal(std::string_view message);
}  // namespace core
