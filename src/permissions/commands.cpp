/*
 * Lends the services' lifecycle, which must be set, to permission_commands with its default steps.
 */
#include "permissions/commands.hpp"

#include "permissions/permission_commands.hpp"

namespace permissions {

std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services) {
  return permission_commands(*services.lifecycle);
}

}  // namespace permissions
