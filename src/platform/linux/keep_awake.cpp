// Keep-awake on Linux: the desktop's screensaver is asked over the session bus
// (org.freedesktop.ScreenSaver) not to blank the display or let the idle machine sleep. The
// request lasts until UnInhibit, or until the program's bus connection closes.
#include <gio/gio.h>
#include <pthread.h>

#include "platform/keep_awake.hpp"

namespace platform {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kCallTimeoutMs = 5000;

class ScreenSaverInhibit final : public AwakeRequest {
 public:
  ~ScreenSaverInhibit() override { release(); }

  std::expected<void, std::string> hold() override {
    if (held_) return {};
    const std::string failed = "org.freedesktop.ScreenSaver.Inhibit";
    if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return std::unexpected(failed);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kService, kPath, kService, "Inhibit", g_variant_new("(ss)", "Corvantis", "An exam is being recorded"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return std::unexpected(failed);
    }
    g_variant_get(reply, "(u)", &cookie_);
    g_variant_unref(reply);
    held_ = true;
    return {};
  }

  void release() override {
    if (held_) {
      GVariant* reply =
          g_dbus_connection_call_sync(bus_, kService, kPath, kService, "UnInhibit", g_variant_new("(u)", cookie_),
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      held_ = false;
    }
    if (bus_) {
      g_object_unref(bus_);
      bus_ = nullptr;
    }
  }

 private:
  GDBusConnection* bus_ = nullptr;
  guint32 cookie_ = 0;
  bool held_ = false;
};

}  // namespace

std::unique_ptr<AwakeRequest> make_awake_request() { return std::make_unique<ScreenSaverInhibit>(); }

// Linux keeps at most 15 bytes of a thread's name.
const char* const keep_awake_thread_name = "cv-keep-awake";

void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace platform
