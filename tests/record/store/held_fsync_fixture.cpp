#include <chrono>
#include <condition_variable>
#include <mutex>

#include <dlfcn.h>

#include "record/store/held_fsync.hpp"

namespace {

struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool closed = false;
  std::size_t reached = 0;   // since the gate closed
  std::size_t released = 0;  // of those, let through
};

Gate& gate() {
  static Gate g;
  return g;
}

void pass_gate() {
  Gate& g = gate();
  std::unique_lock hold(g.lock);
  if (!g.closed) return;
  const std::size_t mine = g.reached++;
  g.changed.notify_all();
  g.changed.wait(hold, [&] { return !g.closed || g.released > mine; });
}

}  // namespace

namespace storetest {

HeldFsync::HeldFsync() {
  std::lock_guard hold(gate().lock);
  gate().closed = true;
  gate().reached = 0;
  gate().released = 0;
}

HeldFsync::~HeldFsync() {
  {
    std::lock_guard hold(gate().lock);
    gate().closed = false;
  }
  gate().changed.notify_all();
}

bool HeldFsync::wait_for_held(const std::atomic<bool>& stop) const {
  Gate& g = gate();
  std::unique_lock hold(g.lock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stop && g.reached <= g.released) {
    // A short step: `stop` is set by a thread that does not take the gate's lock.
    if (g.changed.wait_for(hold, std::chrono::milliseconds(5)) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until)
      return false;
  }
  return !stop;
}

void HeldFsync::release_one() {
  {
    std::lock_guard hold(gate().lock);
    ++gate().released;
  }
  gate().changed.notify_all();
}

std::size_t HeldFsync::reached() const {
  std::lock_guard hold(gate().lock);
  return gate().reached;
}

}  // namespace storetest

// Found before the C library's, so the program's own flushes come here.
extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  pass_gate();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  pass_gate();
  return real(fd);
}
