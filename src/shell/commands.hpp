#pragma once
#include <vector>

#include "config/app_config.hpp"
#include "platform/windows.hpp"
#include "shell/bridge.hpp"

namespace shell {

// The program's command table: every command the pages may call.
std::vector<CommandRow> command_table(const config::AppConfig& config, platform::Windows& windows);

}  // namespace shell
