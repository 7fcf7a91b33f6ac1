#pragma once
#include <vector>

#include "platform/application.hpp"
#include "platform/windows.hpp"
#include "shell/bridge.hpp"

namespace app {
// Commands that let a WebDriver-driven test build exercise the bridge itself (raw bytes,
// error records, long tasks, events), drive other windows' pages, read what the backend
// holds about a window, and stand in for the subsystems the guards ask (recordings,
// uploads, the exam log, permissions). Only in the table while automation is on.
std::vector<shell::CommandRow> test_commands(platform::Windows& windows, platform::Lifecycle& lifecycle);
}  // namespace app
