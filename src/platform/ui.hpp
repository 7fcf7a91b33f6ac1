#pragma once
// Hands work to the main thread, where every window, web view and menu call happens.
#include <functional>

namespace platform::ui {

// Runs fn on the main thread, soon and in posting order. Safe from any thread.
void post(std::function<void()> fn);

// Whether the calling thread is the main thread.
bool on_main_thread();

// Runs the main loop's work here, on the main thread, until `done` answers true: a wait that
// keeps the windows drawing and the pages answered. `done` is asked after each piece of work,
// so whatever makes it true must also wake the loop (post something).
void run_until(const std::function<bool()>& done);

}  // namespace platform::ui
