#include "app/run.hpp"

#include <cstdlib>

namespace app {
[[noreturn]] void run() { std::exit(0); }
}  // namespace app
