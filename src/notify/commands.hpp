#pragma once
// The command rows of the notifications, as the program's table takes them.
#include <vector>

#include "shell/commands.hpp"

namespace notify {
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace notify
