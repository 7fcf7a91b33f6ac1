/*
 * Joins three groups of command rows into one list, in a fixed order. The services must already
 * hold their configuration and windows when this runs.
 */
#include "settings/commands.hpp"

#include "settings/account_settings.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_window.hpp"

namespace settings {

std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services) {
  auto rows = settings_commands(*services.windows);
  shell::append_rows(rows, account_settings_commands(*services.windows));
  shell::append_rows(rows, settings_window_commands(*services.config, *services.windows));
  return rows;
}

}  // namespace settings
