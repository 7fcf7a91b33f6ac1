#pragma once
// The commands with no work outside the shell: host, report_error, app_version,
// google_available, provider_window_open.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "core/json/json.hpp"
#include "platform/windows.hpp"

namespace shell {

// The answer of app_version.
struct VersionInfo {
  std::string name;
  std::string version;
  std::string client_id;
  std::string app_version;
  std::string os;
  std::optional<std::string> build_note;  // only in a build for the local fake services
};
constexpr auto json_fields(core::json::tag<VersionInfo>) {
  using namespace core::json;
  return fields<VersionInfo>("VersionInfo", required("name", &VersionInfo::name),
                             required("version", &VersionInfo::version), required("clientId", &VersionInfo::client_id),
                             required("appVersion", &VersionInfo::app_version), required("os", &VersionInfo::os),
                             optional("buildNote", &VersionInfo::build_note).left_out_when_none());
}

// The answer of host: this computer's platform ("linux", "windows", "macos").
struct HostInfo {
  std::string platform = "windows";
};
constexpr auto json_fields(core::json::tag<HostInfo>) {
  using namespace core::json;
  return fields<HostInfo>("HostInfo", required("platform", &HostInfo::platform));
}

// The build version the service client sends with every request.
std::string build_version(const config::AppConfig& config);

HostInfo host_info();
void report_error(const std::string& scope, const std::string& message);
VersionInfo version_info(const config::AppConfig& config);
bool provider_window_open(const platform::Windows& windows);

}  // namespace shell
