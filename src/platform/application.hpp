#pragma once
// The desktop shell: one running instance per user session, its windows, its menu and
// its event loop. The program's own logic plugs in through the hooks.
#include <expected>
#include <functional>
#include <string>

#include "config/app_config.hpp"
#include "platform/menu.hpp"
#include "platform/paths.hpp"
#include "platform/web.hpp"
#include "platform/windows.hpp"

namespace platform {

struct ShellHooks {
  // A later launch of the program was folded into this one.
  std::function<void()> on_second_instance;
  // An own menu entry was activated; receives its id.
  std::function<void(std::string_view id)> on_menu;
  // Runs once on the main thread after the main window exists and before any other
  // event is handled; an error stops the program.
  std::function<std::expected<void, std::string>()> setup;
  // A page called a command.
  std::function<void(IpcCall, IpcReply)> on_ipc;
  // A call from a page that is not the program's own was refused (once per view).
  std::function<void(std::string_view window, std::string_view why)> on_refused_call;
};

// The services the shell registers while the application is built.
struct ShellServices {
  PathResolver* paths = nullptr;
  Windows* windows = nullptr;
  Menus* menus = nullptr;
};

// Builds the application from the configuration and runs the event loop until the
// program exits. `on_built` receives the shell's services before the loop starts (and
// before setup). Answers the process's exit status; a failure to build answers an error.
std::expected<int, std::string> run_application(const config::AppConfig& config,
                                                ShellHooks hooks,
                                                const std::function<void(const ShellServices&)>& on_built);

}  // namespace platform
