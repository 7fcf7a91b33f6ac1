#pragma once
// The program's command table, folded from the rows every feature exports (its
// commands.hpp, command_rows(services)).
#include <vector>

#include "config/app_config.hpp"
#include "platform/windows.hpp"
#include "shell/commands.hpp"

namespace app {

// The rows that take only the configuration and the windows: the shell's own, the service
// client's and the settings'.
std::vector<shell::CommandRow> command_table(const config::AppConfig& config, platform::Windows& windows);

// The program's whole table: the rows above and those of every other feature.
std::vector<shell::CommandRow> command_table(const shell::CommandServices& services);

}  // namespace app
