#pragma once
#include <vector>

#include "platform/windows.hpp"
#include "shell/bridge.hpp"

namespace shell {
// Commands that let a WebDriver-driven test build exercise the bridge itself (raw bytes,
// error records, long tasks, events). Only in the table while automation is on.
std::vector<CommandRow> test_commands(platform::Windows& windows);
}  // namespace shell
