#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <openssl/crypto.h>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "app/test_commands.hpp"
#include "config/app_config.hpp"
#include "core/fatal.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "docs/provider_window.hpp"
#include "platform/application.hpp"
#include "platform/automation.hpp"
#include "platform/sudden_end.hpp"
#include "platform/thread.hpp"
#include "shell/app_menu.hpp"
#include "shell/bridge.hpp"
#include "shell/exit_guards.hpp"
#include "shell/log.hpp"
#include "shell/page_navigation.hpp"
#include "shell/single_instance.hpp"

namespace app {

namespace {
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// Shared services live in the shell; the registry holds them without owning them.
template <typename T>
void register_service(T* service) {
  if (service) core::register_object(std::shared_ptr<T>(service, [](T*) {}));
}
}  // namespace

[[noreturn]] void run() {
  // The program may end with work still on the wire: a quit leaves the finishes that still
  // send parts running until the process is gone. OpenSSL's own clean-up at exit would free
  // its tables under the transport's thread in the middle of a TLS write, so it is left to
  // the end of the process. Only the first initialisation decides, hence before anything else.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

  std::optional<config::AppConfig> config;
  auto built = platform::run_on_thread_with_stack(kConfigStack, [&] {
    try {
      config = config::build_app_config();
    } catch (...) {
    }
  });
  if (!built) core::fatal("unable to create thread with 8MiB stack");
  if (!config) {
    std::fputs("building the configuration failed\n", stderr);
    std::exit(101);
  }

  // The shared runtime for every task and background job; it lives as long as the program.
  auto runtime = std::make_shared<core::Runtime>();
  runtime->start();
  core::register_object(runtime);

  platform::ShellServices services;
  std::optional<shell::Bridge> bridge;
  platform::ShellHooks hooks;
  hooks.on_second_instance = [&] { shell::on_second_instance(*services.windows); };
  hooks.on_menu = [&](std::string_view id) { shell::on_menu_event(*services.windows, id); };
  // The configured windows show only the program's own pages, like every other window of it.
  hooks.navigation = [](std::string_view window, std::string_view address) {
    return shell::own_pages_navigation(std::string(window) + "-window", address);
  };
  hooks.on_ipc = [&](platform::IpcCall call, platform::IpcReply reply) {
    bridge->on_ipc(std::move(call), std::move(reply));
  };
  hooks.on_refused_call = [](std::string_view window, std::string_view why) {
    shell::log_line("webview", "refused a command call in the " + std::string(window) + " window: " + std::string(why));
  };
  // The run events: every exit request passes the guards; the final exit marks it clean, also
  // after an end past the guards (a signal, the display gone).
  hooks.on_exit_requested = [&] { return shell::on_exit_requested(*services.windows, *runtime, *services.lifecycle); };
  hooks.on_exit = [](const platform::ExitCause& cause) { shell::on_final_exit(cause); };
  hooks.on_end_during_exit = [](const platform::ExitCause& cause, const std::string& earlier) {
    shell::on_end_during_exit(cause, earlier);
  };
  // No signal is taken after this: the count of those only counted can be said.
  hooks.on_end = [] { shell::write_ends_during_exit_count(); };
  std::optional<std::string> setup_error;
  hooks.setup = [&]() {
    auto r = setup_app(services, *config);
    if (!r) setup_error = r.error();
    return r;
  };

  auto status = platform::run_application(*config, std::move(hooks), [&](const platform::ShellServices& s) {
    services = s;
    register_service(s.paths);
    register_service(s.windows);
    register_service(s.menus);
    register_service(s.lifecycle);
    auto table = app::command_table({&*config, s.windows, s.paths, s.lifecycle});
    if (platform::automation_requested()) {
      for (auto& row : app::test_commands(*s.windows, *s.lifecycle)) table.push_back(std::move(row));
      // Window tests that wait for the provider window's watchdog set a shorter one.
      table.push_back(shell::at_once(
          "test_provider_watchdog",
          [](const shell::CommandContext&, std::uint32_t ms) {
            docs::set_provider_watchdog_delay(std::chrono::milliseconds(ms));
            return shell::Outcome::ok();
          },
          shell::arg<std::uint32_t>("ms")));
    }
    bridge.emplace(std::move(table), runtime.get());
  });
  if (setup_error) core::fatal("set-up failed: " + *setup_error);
  if (!status) core::fatal("the application could not be built: " + status.error());
  // The final exit has waited for the page's writes and the exam log's mark; the recorder's and
  // the uploads' threads may still run, as they would at a kill, and must not meet the shared
  // objects destroyed under them by the program's own teardown.
  platform::end_process(*status);
}

}  // namespace app
