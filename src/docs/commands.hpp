#pragma once
// The command rows of documents, links, the provider window and the payment windows, as the
// program's table takes them.
#include <vector>

#include "shell/commands.hpp"

namespace docs {
// Takes the windows from the services.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace docs
