// The Linux shell's life cycle: the GtkApplication on the session bus (which gives the single
// instance), its start, the exit requests and the restart.
#include "platform/application.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/restart.hpp"
#include "platform/ui.hpp"

// Last: its macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace platform {
namespace linux_backend {

GtkShell::GtkShell(const config::AppConfig& config, ShellHooks hooks)
    : config_(config), hooks_(std::move(hooks)), paths_(make_path_resolver(config.identifier)) {
  current_ = this;
}

GtkShell::~GtkShell() {
  current_ = nullptr;
  desktop_.reset();
  web_.reset();
  if (app_) g_object_unref(app_);
}

std::expected<int, std::string> GtkShell::run(const std::function<void(const ShellServices&)>& on_built) {
  // Kiosk mode needs keep-above, which only the X11 backend offers.
  gdk_set_allowed_backends("x11");
  app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!app_) return std::unexpected("the desktop application object could not be created");
  g_signal_connect(app_, "activate",
                   G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_activate(); }),
                   this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     // A copy: a signal while the exit waits changes the shell's own.
                     if (shell->activated_ && !shell->setup_error_ && shell->hooks_.on_exit)
                       shell->hooks_.on_exit(ExitCause(shell->exit_cause_));
                     // A signal that came while the final exit waited without the main loop (for
                     // the exam log's mark) still decides the end.
                     shell->take_signals();
                   }),
                   this);
  add_standard_actions();
  watch_for_ends();
  on_built(ShellServices{paths_.get(), this, this, this});
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  quitting_ = true;
  take_signals();
  if (setup_error_) return std::unexpected(*setup_error_);
  if (exit_cause_.forced_by.empty() && (restart_late_ || exit_code_ == kRestartExitCode)) {
    release_bus_name();
    // Nothing reads the pipe once the program is started again: from here a signal ends the
    // process as the shell would (the final exit is done), and one that came before this, while
    // the name was let go, still decides the end instead of the restart.
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::signal(number, SIG_DFL);
    take_signals();
    if (exit_cause_.forced_by.empty()) return kRestartExitCode;
  }
  last_word();
  if (exit_code_) return *exit_code_;
  return status;
}

void GtkShell::request_exit(int code) {
  if (loop_cannot_take(code)) return;
  auto raise = [this, code] { exit_request(code); };
  if (ui::on_main_thread())
    raise();
  else
    ui::post(std::move(raise));
}

// An exit request: the guards may refuse it and the program then runs on.
void GtkShell::exit_request(int code) {
  if (loop_cannot_take(code)) return;
  if (hooks_.on_exit_requested && !hooks_.on_exit_requested()) return;
  exit_code_ = code;
  quitting_ = true;
  g_application_quit(G_APPLICATION(app_));
}

namespace {

const char* signal_name(int number) {
  switch (number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace

// The ends the student's computer makes: a logout or a shutdown sends SIGTERM, a terminal's
// interrupt SIGINT, a terminal closed SIGHUP, and the display may go away. Nobody is there to
// answer a guard's question then, so each ends the program past the guards, through the final
// exit, which still waits (within its bound) for the writes that must not be dropped.
//
// The handler only writes the signal's number into a pipe, which the main loop reads. The
// final exit may wait with the loop stopped (for the exam log's mark, or with the display
// gone), so the pipe is read once more after it: a signal that came meanwhile is not lost, and
// a restart asked for before it does not happen in a session that is ending.
namespace {
int signal_pipe[2] = {-1, -1};

extern "C" void note_signal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

void GtkShell::watch_for_ends() {
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("the pipe for the program's signals could not be made");
    return;
  }
  g_unix_fd_add(
      signal_pipe[0], G_IO_IN,
      +[](int, GIOCondition, gpointer) -> gboolean {
        if (auto* shell = current()) shell->take_signals();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

void GtkShell::take_signals() {
  if (signal_pipe[0] < 0 || !ui::on_main_thread()) return;
  unsigned char byte = 0;
  while (::read(signal_pipe[0], &byte, 1) == 1) end_past_guards(byte);
}

void GtkShell::end_past_guards(int signal_number) {
  // An exit under way already waits in its final exit as it would for this one; the first end
  // past the guards decides how it ends, so an exit request's restart no longer happens.
  if (quitting_) {
    const std::string earlier = exit_cause_.forced_by;
    if (earlier.empty()) {
      exit_cause_.forced_by = signal_name(signal_number);
      exit_code_ = 128 + signal_number;
    }
    if (activated_ && !setup_error_ && hooks_.on_end_during_exit)
      hooks_.on_end_during_exit(ExitCause{.forced_by = signal_name(signal_number)}, earlier);
    return;
  }
  exit_cause_.forced_by = signal_name(signal_number);
  exit_code_ = 128 + signal_number;  // as the shell reports a process the signal ended
  quitting_ = true;
  g_application_quit(G_APPLICATION(app_));
}

void GtkShell::last_word() {
  if (activated_ && !setup_error_ && hooks_.on_end) hooks_.on_end();
}

// Xlib calls this when the display's connection breaks, from inside the call that found it
// broken, and ends the process if it returns; GDK's own handler ends it at once. Nothing can be
// drawn any more, so the final exit waits here without windows and the process then ends.
void GtkShell::display_lost() {
  // Another thread that finds the connection broken leaves the end to the main thread.
  if (!ui::on_main_thread())
    for (;;) pause();
  static bool ending = false;
  if (!ending) {
    ending = true;
    // The first end past the guards decides the status; an exit request's (a restart) gives
    // way to this one, since nothing can be started on a display that has gone.
    if (exit_cause_.forced_by.empty()) {
      exit_cause_.forced_by = "the loss of the display";
      exit_code_ = 1;
    }
    quitting_ = true;
    if (activated_ && !setup_error_ && hooks_.on_exit)
      hooks_.on_exit(ExitCause{.forced_by = "the loss of the display", .windows_drawable = false});
    take_signals();
    last_word();
  }
  std::fflush(nullptr);
  _exit(exit_code_.value_or(1));
}

// Once an exit goes ahead the loop takes no more requests: the program is ending anyway,
// and a restart asked for meanwhile still happens once the loop has ended.
bool GtkShell::loop_cannot_take(int code) {
  if (!quitting_) return false;
  if (code == kRestartExitCode) restart_late_ = true;
  return true;
}

// The single instance is the application's name on the session bus; the program started
// again must find it free, not fold itself into this ending one. A GLib that ends the
// registration with the run has let the name go already, and then has no connection to ask.
void GtkShell::release_bus_name() {
  if (!g_application_get_is_registered(G_APPLICATION(app_))) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  const char* id = g_application_get_application_id(G_APPLICATION(app_));
  if (!bus || !id) return;
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (answer) g_variant_unref(answer);
  if (error) {
    std::fprintf(stderr, "the application's bus name could not be released: %s\n", error->message);
    g_error_free(error);
  }
}

void GtkShell::on_activate() {
  // A launch folded into an ending program shows nothing: its windows are hidden for good.
  if (activated_ && quitting_) return;
  if (activated_) {
    if (hooks_.on_second_instance) hooks_.on_second_instance();
    return;
  }
  activated_ = true;
  // Set once GDK has opened the display, which installs its own handler.
  XSetIOErrorHandler(+[](Display*) -> int {
    if (auto* shell = current()) shell->display_lost();
    _exit(1);
  });
  // The program decides when it ends (the exit request), not the last window going.
  g_application_hold(G_APPLICATION(app_));
  std::optional<std::filesystem::path> data;
  if (auto d = paths_->data_dir()) data = *d;
  web_ = std::make_unique<WebContext>(config_, data,
                                      WebContext::Hooks{hooks_.on_ipc, hooks_.on_refused_call,
                                                        [this](std::string_view label, std::string_view title) {
                                                          if (auto* w = window(label))
                                                            gtk_window_set_title(w, std::string(title).c_str());
                                                        },
                                                        [this]() -> WebKitWebView* {
                                                          // The session drives the desk's page, once.
                                                          if (automation_taken_) return nullptr;
                                                          WindowRec* rec = find("main");
                                                          if (!rec) return nullptr;
                                                          automation_taken_ = true;
                                                          return rec->view;
                                                        }});
  desktop_ = std::make_unique<DesktopTheme>(g_application_get_dbus_connection(G_APPLICATION(app_)), [this] {
    for (auto& [label, rec] : windows_)
      if (!rec.theme) show_theme(rec);
  });
  for (const auto& def : config_.windows) create_window(def);
  if (hooks_.setup) {
    if (auto r = hooks_.setup(); !r) {
      setup_error_ = r.error();
      g_application_quit(G_APPLICATION(app_));
      return;
    }
  }
  // Shown once set-up has installed the menu, so the menu bar is part of the first frame.
  for (const auto& def : config_.windows)
    if (auto* w = window(def.label); w && def.visible) {
      gtk_widget_show_all(GTK_WIDGET(w));
      if (def.fullscreen) gtk_window_fullscreen(w);
    }
}

}  // namespace linux_backend

using linux_backend::GtkShell;

std::expected<nlohmann::json, std::string> window_facts(std::string_view label) {
  auto* shell = GtkShell::current();
  if (!shell) return std::unexpected("the shell is not running");
  auto facts = shell->facts(label);
  if (facts.is_null()) return std::unexpected("there is no window labelled " + std::string(label));
  return facts;
}

std::expected<int, std::string> run_application(const config::AppConfig& config, ShellHooks hooks,
                                                const std::function<void(const ShellServices&)>& on_built) {
  // Kept until the process ends (see the declaration): threads still at work after the final
  // exit may reach the windows, the web context or the application object.
  auto* shell = new GtkShell(config, std::move(hooks));
  std::expected<int, std::string> status = shell->run(on_built);
  if (status && *status == kRestartExitCode) {
    std::string why = linux_backend::start_again();
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  return status;
}

}  // namespace platform
