// Keep-awake on Linux, two requests held together:
// - the desktop's screensaver is asked over the session bus (org.freedesktop.ScreenSaver)
//   not to blank the display; the request lasts until UnInhibit with its cookie, or until the
//   program's bus connection closes;
// - logind is asked over the system bus for a "sleep:idle" inhibitor, so that the idle
//   machine does not suspend; the inhibitor lasts while the file descriptor it hands over is
//   open.
// Either may be missing (no screensaver service, no logind in a container): what was granted
// is still held, and the hold reports which request was refused.
#include "platform/keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 5000;

class DesktopInhibit final : public AwakeRequest {
 public:
  ~DesktopInhibit() override { release(); }

  std::expected<void, std::string> hold() override {
    std::string refused;
    auto refuse = [&](const char* call) {
      if (!refused.empty()) refused += " and ";
      refused += call;
    };
    if (!screensaver_held_ && !hold_screensaver()) refuse("org.freedesktop.ScreenSaver.Inhibit");
    if (sleep_fd_ < 0 && !hold_sleep()) refuse("org.freedesktop.login1.Manager.Inhibit");
    if (!refused.empty()) return std::unexpected(refused);
    return {};
  }

  void release() override {
    if (screensaver_held_) {
      // A bus that went away has dropped the request with the connection: nothing to undo.
      GVariant* reply = g_dbus_connection_call_sync(session_, kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit",
                                                    g_variant_new("(u)", cookie_), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                    kCallTimeoutMs, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      screensaver_held_ = false;
    }
    if (sleep_fd_ >= 0) {
      ::close(sleep_fd_);
      sleep_fd_ = -1;
    }
    if (session_) {
      g_object_unref(session_);
      session_ = nullptr;
    }
  }

 private:
  bool hold_screensaver() {
    if (!session_) session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session_) return false;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(session_, kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit",
                                    g_variant_new("(ss)", "Corvantis", "An exam is being recorded"),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return false;
    }
    g_variant_get(reply, "(u)", &cookie_);
    g_variant_unref(reply);
    screensaver_held_ = true;
    return true;
  }

  bool hold_sleep() {
    GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!system) return false;
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        system, kLogind, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", "Corvantis", "An exam is being recorded", "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    g_object_unref(system);
    if (!reply) {
      g_clear_error(&error);
      if (fds) g_object_unref(fds);
      return false;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds))
      sleep_fd_ = g_unix_fd_list_get(fds, index, nullptr);  // a duplicate of our own
    if (fds) g_object_unref(fds);
    return sleep_fd_ >= 0;
  }

  GDBusConnection* session_ = nullptr;
  guint32 cookie_ = 0;
  bool screensaver_held_ = false;
  int sleep_fd_ = -1;
};

}  // namespace

std::unique_ptr<AwakeRequest> make_awake_request() { return std::make_unique<DesktopInhibit>(); }

// Linux keeps at most 15 bytes of a thread's name.
const char* const keep_awake_thread_name = "cv-keep-awake";

void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace platform
