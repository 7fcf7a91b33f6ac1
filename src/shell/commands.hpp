#pragma once
#include <vector>

#include "config/app_config.hpp"
#include "platform/application.hpp"
#include "platform/paths.hpp"
#include "platform/windows.hpp"
#include "shell/bridge.hpp"

namespace shell {

// The program's command table: every command the pages may call.
// The rows that need only the configuration and the windows.
std::vector<CommandRow> command_table(const config::AppConfig& config, platform::Windows& windows);

// What the whole table needs of the shell; each must outlive the bridge.
struct CommandServices {
  const config::AppConfig* config = nullptr;
  platform::Windows* windows = nullptr;
  const platform::PathResolver* paths = nullptr;
  platform::Lifecycle* lifecycle = nullptr;
};

// The program's whole table: the rows above and those of the files, the permissions and
// the program's exit.
std::vector<CommandRow> command_table(const CommandServices& services);

}  // namespace shell
