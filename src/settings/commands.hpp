#pragma once
// The command rows of the settings file, the account's settings and the separate Settings
// window, as the program's table takes them.
#include <vector>

#include "shell/commands.hpp"

namespace settings {
// Takes the configuration and the windows from the services.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace settings
