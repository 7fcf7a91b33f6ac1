#pragma once
// Hands work to the main thread, where every window, web view and menu call happens.
#include <functional>

namespace platform::ui {

// Runs fn on the main thread, soon and in posting order. Safe from any thread.
void post(std::function<void()> fn);

// Whether the calling thread is the main thread.
bool on_main_thread();

}  // namespace platform::ui
