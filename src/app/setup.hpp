#pragma once
#include <expected>
#include <string>

#include "config/app_config.hpp"
#include "platform/application.hpp"

namespace app {

// The set-up step: runs once on the main thread after the main window exists. Answers the
// menu's error (which stops the program); any other failure is logged and set-up goes on.
std::expected<void, std::string> setup_app(const platform::ShellServices& services, const config::AppConfig& config);

}  // namespace app
