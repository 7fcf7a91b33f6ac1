/*
 * Passes the services' windows to account_commands; the pointer must not be null.
 */
#include "account/commands.hpp"

#include "account/account_commands.hpp"

namespace account {

std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services) {
  return account_commands(*services.windows);
}

}  // namespace account
