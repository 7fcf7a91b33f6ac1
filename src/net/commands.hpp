#pragma once
// The service client's command rows: `api`, the pictures, the session and sign-in commands,
// identities and the olympiad's entry.
#include <vector>

#include "shell/commands.hpp"

namespace net {
// Takes nothing of the services: every row reaches the shared Net through the registry.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace net
