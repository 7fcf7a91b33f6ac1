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

// How the program ends, as its final exit hears it.
struct ExitCause {
  // Empty for an exit request that went ahead; otherwise the end that no guard had a say in:
  // the signal's name ("SIGTERM") or "the loss of the display".
  std::string forced_by;
  // Whether the windows can still be drawn and the main loop still run: not once the display
  // has gone.
  bool windows_drawable = true;
};

struct ShellHooks {
  // A later launch of the program was folded into this one.
  std::function<void()> on_second_instance;
  // An own menu entry was activated; receives its id.
  std::function<void(std::string_view id)> on_menu;
  // Runs once on the main thread after the main window exists and before any other
  // event is handled; an error stops the program.
  std::function<std::expected<void, std::string>()> setup;
  // Approves each navigation of a window built from the configuration (the main window),
  // its own page and the windows its pages ask for included; true lets it go ahead. Set
  // before the window's first page loads.
  std::function<bool(std::string_view window, std::string_view address)> navigation;
  // A page called a command.
  std::function<void(IpcCall, IpcReply)> on_ipc;
  // A call from a page that is not the program's own was refused (once per view).
  std::function<void(std::string_view window, std::string_view why)> on_refused_call;
  // An exit request: the last window closed, the menu's Quit, or the program asked to exit.
  // Answers whether the exit goes ahead; a refused one keeps the program running, also
  // with no window open.
  std::function<bool()> on_exit_requested;
  // The final exit, on the main thread after the event loop stopped. A signal (SIGTERM, SIGINT,
  // SIGHUP) ends the program past the exit request, through it. It runs once, unless the display
  // goes while it waits: then it is called again, inside the first, which never resumes, and the
  // process ends when that call returns.
  std::function<void(const ExitCause&)> on_exit;
  // A signal came while the program was ending already (an exit request went ahead, or an
  // earlier end past the guards): on the main thread, while the final exit waits or after it.
  // `earlier` is the end past the guards that came before it, which goes on; empty when there
  // was none, and this one then decides how the program ends (its status, never a restart).
  std::function<void(const ExitCause& cause, const std::string& earlier)> on_end_during_exit;
  // The last thing before the process ends (not before a restart), on the main thread: after
  // the final exit and every signal taken after it.
  std::function<void()> on_end;
};

// The exit code that asks for a restart: an exit request with it that goes ahead ends the
// event loop and then starts the program again with the arguments it was started with.
inline constexpr int kRestartExitCode = 2147483647;

// The program's way out: every exit it starts itself goes through the exit request.
class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  // Raises an exit request; when it goes ahead the program ends with `code`, or starts
  // again for kRestartExitCode. Safe from any thread; returns at once.
  virtual void request_exit(int code) = 0;
};

// The services the shell registers while the application is built.
struct ShellServices {
  PathResolver* paths = nullptr;
  Windows* windows = nullptr;
  Menus* menus = nullptr;
  Lifecycle* lifecycle = nullptr;
};

// Builds the application from the configuration and runs the event loop until the
// program exits. `on_built` receives the shell's services before the loop starts (and
// before setup). Answers the process's exit status; a failure to build answers an error.
// A restart does not return: the program is started again in place of this one.
// The shell is never taken down: the program's threads may still be at work after the final
// exit (a recording left open for the next launch, an upload in mid-write) and may still reach
// its windows, so the caller ends the process with end_process (sudden_end.hpp), which runs
// no destructor.
std::expected<int, std::string> run_application(const config::AppConfig& config, ShellHooks hooks,
                                                const std::function<void(const ShellServices&)>& on_built);

// Test builds: what the backend holds about a window and its web view (kiosk changes,
// hardening, its own menu), read on the main thread.
std::expected<nlohmann::json, std::string> window_facts(std::string_view label);

}  // namespace platform
