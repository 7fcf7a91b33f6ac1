/*
 * Runs a function on a new thread with a chosen stack size and waits for it to end, so the caller
 * sees a plain blocking call.
 */
#include "platform/thread.hpp"

#include <cstring>

#include <pthread.h>

namespace platform {

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(std::strerror(e));
  // The pthread calls return their error code rather than setting errno; a size below the system's
  // minimum is refused here.
  if (int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(std::strerror(e));
  }
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Only the address of fn is passed, which is enough because the join below keeps the caller's
  // object alive until the thread is done.
  int e = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (e != 0) return std::unexpected(std::strerror(e));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace platform
