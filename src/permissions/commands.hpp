#pragma once
// The command rows of the operating system's permission items, as the program's table takes
// them.
#include <vector>

#include "shell/commands.hpp"

namespace permissions {
// Takes the lifecycle from the services.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace permissions
