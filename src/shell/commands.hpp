#pragma once
// Every feature exports its command rows from its own commands.hpp under one name,
// command_rows(services); app/ folds them into the program's table. This is the shell's part:
// what every feature's rows may take of the program, and the shell's own rows.
#include <vector>

#include "config/app_config.hpp"
#include "platform/application.hpp"
#include "platform/paths.hpp"
#include "platform/windows.hpp"
#include "shell/bridge.hpp"

namespace shell {

// What the rows take of the program; each must outlive the bridge. A table built for a test
// leaves out what its rows do not take.
struct CommandServices {
  const config::AppConfig* config = nullptr;
  platform::Windows* windows = nullptr;
  const platform::PathResolver* paths = nullptr;
  platform::Lifecycle* lifecycle = nullptr;
};

// Moves the rows of `more` to the end of `rows`.
inline void append_rows(std::vector<CommandRow>& rows, std::vector<CommandRow> more) {
  for (auto& row : more) rows.push_back(std::move(row));
}

// The shell's own rows: host, report_error, app_version, the exam window's, kiosk mode's and
// provider_window_open. Takes the configuration and the windows.
std::vector<CommandRow> command_rows(const CommandServices& services);

}  // namespace shell
