#include "shell/shell_commands.hpp"

#include "config/build_kind.hpp"
#include "platform/host.hpp"
#include "platform/system_info.hpp"
#include "shell/log.hpp"

namespace shell {

std::string build_version(const config::AppConfig& config) { return config.version + "+1"; }

HostInfo host_info() { return HostInfo{platform::host_platform()}; }

void report_error(const std::string& scope, const std::string& message) { log_line(scope, message); }

VersionInfo version_info(const config::AppConfig& config) {
  VersionInfo v{
      config.product_name, config.version, config.identifier, build_version(config), platform::device_os_description(),
      std::nullopt};
  if (config::build::for_local_fake_services()) v.build_note = std::string(config::build::kLocalFakeNote);
  return v;
}

bool provider_window_open(const platform::Windows& windows) { return windows.exists("tool"); }

}  // namespace shell
