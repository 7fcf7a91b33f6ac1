#include "shell/shell_commands.hpp"

#include "platform/host.hpp"
#include "shell/log.hpp"

namespace shell {

std::string build_version(const config::AppConfig& config) { return config.version + "+1"; }

nlohmann::json host_info() { return {{"platform", platform::host_platform()}}; }

void report_error(const std::string& scope, const std::string& message) { log_line(scope, message); }

nlohmann::json version_info(const config::AppConfig& config) {
  return {{"name", config.product_name},
          {"version", config.version},
          {"clientId", config.identifier},
          {"appVersion", build_version(config)},
          {"os", platform::host_os_text()}};
}

bool provider_window_open(const platform::Windows& windows) { return windows.exists("tool"); }

}  // namespace shell
