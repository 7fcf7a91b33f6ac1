#include "platform/sudden_end.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace platform {

void end_now() {
  std::raise(SIGKILL);
  std::abort();  // not reached: SIGKILL cannot be caught
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform
