#include "notify/commands.hpp"

#include "notify/notify_commands.hpp"

namespace notify {

std::vector<shell::CommandRow> command_rows(const shell::CommandServices&) { return notify_commands(); }

}  // namespace notify
