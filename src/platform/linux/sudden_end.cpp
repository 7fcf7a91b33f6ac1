#include "platform/sudden_end.hpp"

#include <csignal>
#include <cstdlib>

namespace platform {

void end_now() {
  std::raise(SIGKILL);
  std::abort();  // not reached: SIGKILL cannot be caught
}

}  // namespace platform
