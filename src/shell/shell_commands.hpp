#pragma once
// The commands with no work outside the shell: host, report_error, app_version,
// google_available, provider_window_open.
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "platform/windows.hpp"

namespace shell {

// The build version the service client sends with every request.
std::string build_version(const config::AppConfig& config);

nlohmann::json host_info();
void report_error(const std::string& scope, const std::string& message);
nlohmann::json version_info(const config::AppConfig& config);
bool provider_window_open(const platform::Windows& windows);

}  // namespace shell
