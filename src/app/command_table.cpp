/*
 * Builds the command table by appending each feature's rows to the shell's. Both overloads start
 * from the same helper, so the rows they share come first and in the same order; the fuller one
 * then adds the features that may need more services.
 */
#include "app/command_table.hpp"

#include "account/commands.hpp"
#include "docs/commands.hpp"
#include "exam/commands.hpp"
#include "net/commands.hpp"
#include "notify/commands.hpp"
#include "ogc/commands.hpp"
#include "permissions/commands.hpp"
#include "record/commands.hpp"
#include "settings/commands.hpp"
#include "update/commands.hpp"

namespace app {

namespace {
std::vector<shell::CommandRow> configuration_and_window_rows(const shell::CommandServices& services) {
  auto rows = shell::command_rows(services);
  shell::append_rows(rows, net::command_rows(services));
  shell::append_rows(rows, settings::command_rows(services));
  return rows;
}
}  // namespace

std::vector<shell::CommandRow> command_table(const config::AppConfig& config, platform::Windows& windows) {
  // Only the configuration and the windows are filled in here, so the features behind
  // configuration_and_window_rows must manage without the other services.
  return configuration_and_window_rows({&config, &windows});
}

std::vector<shell::CommandRow> command_table(const shell::CommandServices& services) {
  auto rows = configuration_and_window_rows(services);
  shell::append_rows(rows, exam::command_rows(services));
  shell::append_rows(rows, notify::command_rows(services));
  shell::append_rows(rows, permissions::command_rows(services));
  shell::append_rows(rows, record::command_rows(services));
  shell::append_rows(rows, ogc::command_rows(services));
  shell::append_rows(rows, docs::command_rows(services));
  shell::append_rows(rows, update::command_rows(services));
  shell::append_rows(rows, account::command_rows(services));
  return rows;
}

}  // namespace app
