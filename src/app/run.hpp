#pragma once

namespace app {
// Builds the application, runs the window event loop and never returns.
[[noreturn]] void run();
}  // namespace app
