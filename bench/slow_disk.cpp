/*
 * Holds each intercepted fsync and fdatasync for one shared atomic delay, then passes the call on
 * to the next definition and returns its result.
 */
#include "slow_disk.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <dlfcn.h>
#include <time.h>

namespace {

std::atomic<int> fsync_delay_ms{0};

void slow_disk() {
  if (const int ms = fsync_delay_ms.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void bench::set_fsync_delay_ms(int ms) { fsync_delay_ms = ms < 0 ? 0 : ms; }

std::int64_t bench::mono_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Found before the C library's, so the program's own flushes come here.
extern "C" int fsync(int fd) {
  // RTLD_NEXT skips this definition, which would otherwise call itself; the static keeps the first
  // lookup.
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  slow_disk();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  // Sleeping before the real call leaves its errno intact for the caller.
  slow_disk();
  return real(fd);
}
