/*
 * Builds the update command rows from the lifecycle service, which must be set.
 */
#include "update/commands.hpp"

#include "update/update_commands.hpp"

namespace update {

std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services) {
  return update_commands(*services.lifecycle);
}

}  // namespace update
