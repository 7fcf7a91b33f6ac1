/*
 * Rebuilds the program's arguments from the kernel's copy, tidies descriptors and the signal mask,
 * then execs either the AppImage or its own file. The exec comes last, since on success nothing
 * after it runs.
 */
#include "platform/linux/restart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace platform::linux_backend {

std::optional<std::filesystem::path> running_appimage() {
  namespace fs = std::filesystem;
  const char* image = std::getenv("APPIMAGE");
  const char* folder = std::getenv("APPDIR");
  if (!image || !folder || !*image || !*folder) return std::nullopt;
  fs::path file(image), dir(folder);
  std::error_code ec;
  if (!file.is_absolute() || !dir.is_absolute() || !fs::is_regular_file(file, ec)) return std::nullopt;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  auto inside = fs::weakly_canonical(dir, ec);
  if (ec || self.empty()) return std::nullopt;
  // The environment variables are inherited by child processes, so they alone prove nothing. With
  // the folder /tmp/m, /tmp/m/usr/bin/app gives usr/bin/app and passes, while /usr/bin/app gives
  // ../../usr/bin/app and is refused.
  auto rel = self.lexically_relative(inside);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return file;
}

std::string start_again() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  if (text.empty()) return "the program's arguments could not be read";
  // The loop relies on a final NUL: without one, find gives npos, and npos + 1 wraps to 0 and
  // starts over.
  if (text.back() != '\0') text.push_back('\0');
  std::vector<char*> argv;
  // "app\0-x\0" yields pointers at 0 and 4, then stops at 7. They point into text, which must stay
  // unchanged until the exec.
  for (std::size_t at = 0; at < text.size(); at = text.find('\0', at) + 1) argv.push_back(text.data() + at);
  argv.push_back(nullptr);
  // The new program must not inherit our open files, sockets and locks, nor signals this
  // thread had blocked.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  const auto appimage = running_appimage();
  const std::string program = appimage ? appimage->string() : std::string("/proc/self/exe");
  ::execv(program.c_str(), argv.data());
  return std::string("the program could not be started again: ") + std::strerror(errno);
}

}  // namespace platform::linux_backend
