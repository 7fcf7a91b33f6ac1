#pragma once
// The command rows of the updates, as the program's table takes them.
#include <vector>

#include "shell/commands.hpp"

namespace update {
// Takes the lifecycle from the services.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace update
