#include "platform/linux/restart.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform::linux_backend {

std::string start_again() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  if (text.empty()) return "the program's arguments could not be read";
  if (text.back() != '\0') text.push_back('\0');
  std::vector<char*> argv;
  for (std::size_t at = 0; at < text.size(); at = text.find('\0', at) + 1) argv.push_back(text.data() + at);
  argv.push_back(nullptr);
  // The new program must not inherit our open files, sockets and locks, nor signals this
  // thread had blocked.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv("/proc/self/exe", argv.data());
  return std::string("the program could not be started again: ") + std::strerror(errno);
}

}  // namespace platform::linux_backend
