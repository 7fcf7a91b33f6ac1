#include "platform/ui.hpp"

#include <thread>

#include <glib.h>

namespace platform::ui {
namespace {
// The first thread to ask is the one that runs main(); the application asks early.
const std::thread::id main_thread_id = std::this_thread::get_id();
}  // namespace

void post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // g_idle_add is safe from any thread and keeps posting order at equal priority.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace platform::ui
