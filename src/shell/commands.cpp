#include "shell/commands.hpp"

#include "shell/shell_commands.hpp"

namespace shell {

std::vector<CommandRow> command_table(const config::AppConfig& config, platform::Windows& windows) {
  const config::AppConfig* cfg = &config;
  platform::Windows* win = &windows;
  return {
      at_once("host", [](const CommandContext&) { return Outcome::ok(host_info()); }),
      at_once(
          "report_error",
          [](const CommandContext&, std::string scope, std::string message) {
            report_error(scope, message);
            return Outcome::ok();
          },
          arg<std::string>("scope"), arg<std::string>("message")),
      at_once("app_version", [cfg](const CommandContext&) { return Outcome::ok(version_info(*cfg)); }),
      at_once("google_available", [](const CommandContext&) { return Outcome::ok(true); }),
      at_once("provider_window_open",
              [win](const CommandContext&) { return Outcome::ok(provider_window_open(*win)); }),
  };
}

}  // namespace shell
