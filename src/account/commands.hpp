#pragma once
// The command rows of the account's deletion, as the program's table takes them.
#include <vector>

#include "shell/commands.hpp"

namespace account {
// Takes the windows from the services.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace account
