// Linked into the programs that run fake desktop services on a bus (SessionBusService): the
// loop of each fake's thread ("bus-fake") starts late, so that the test is done with a fake
// that owns no names, and stops it, before the fake's thread runs its loop. A stop that is lost
// when it comes first hangs these programs every time instead of now and then on a loaded
// machine. Every other thread's loop (GDBus's own worker among them) runs at once.
#include <chrono>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <glib.h>
#include <pthread.h>

namespace {

constexpr auto kLateStart = std::chrono::milliseconds(300);

bool on_a_fakes_thread() {
  char name[16] = {};
  return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, "bus-fake") == 0;
}

}  // namespace

// Found before GLib's, so the fakes' calls come here.
extern "C" void g_main_loop_run(GMainLoop* loop) {
  static auto real = reinterpret_cast<void (*)(GMainLoop*)>(dlsym(RTLD_NEXT, "g_main_loop_run"));
  if (on_a_fakes_thread()) std::this_thread::sleep_for(kLateStart);
  real(loop);
}
