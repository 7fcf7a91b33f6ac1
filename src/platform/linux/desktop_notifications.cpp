// Desktop notifications go to the session's notification server over D-Bus
// (org.freedesktop.Notifications.Notify), which answers with an id or an error; GNotification
// would hide that answer. The desktop names the sender by the desktop entry the notification
// names in its "desktop-entry" hint (the entry's id, without ".desktop"), and shows the entry's
// icon; the icon is also named as the notification's own, for servers that read no hints.
// A server that announces "body-markup" reads the body as markup, so the portal's text is
// escaped for it; any other server shows the body as it is.
#include "platform/desktop_notifications.hpp"

#include <string_view>
#include <system_error>

#include <gtk/gtk.h>

namespace platform {
namespace {

class FreedesktopNotifier final : public DesktopNotifier {
 public:
  FreedesktopNotifier(std::string product, std::string entry)
      : product_(std::move(product)), entry_(std::move(entry)) {}

  std::expected<void, std::string> show(const DesktopNotice& notice) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return failure("there is no session bus", error);

    std::string body = notice.body.value_or("");
    if (!body.empty() && reads_markup(bus)) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry_.c_str()));
    GVariant* args = g_variant_new("(susssasa{sv}i)", product_.c_str(), 0u, entry_.c_str(), notice.title.c_str(),
                                   body.c_str(), nullptr, &hints, -1);
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!answer) return failure("the notification server refused it", error);
    g_variant_unref(answer);
    return {};
  }

 private:
  // Whether the server reads bodies as markup; one that does not answer is sent plain text.
  static bool reads_markup(GDBusConnection* bus) {
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!answer) return false;
    bool markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(answer, "(as)", &caps);
    const gchar* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap))
      if (std::string_view(cap) == "body-markup") markup = true;
    g_variant_iter_free(caps);
    g_variant_unref(answer);
    return markup;
  }

  static std::unexpected<std::string> failure(std::string what, GError* error) {
    if (error) {
      what += ": ";
      what += error->message;
      g_error_free(error);
    }
    return std::unexpected(std::move(what));
  }

  std::string product_;
  std::string entry_;
};

}  // namespace

std::shared_ptr<DesktopNotifier> make_desktop_notifier(const config::AppConfig& config) {
  return std::make_shared<FreedesktopNotifier>(config.product_name, config.desktop_entry);
}

std::optional<bool> window_has_focus(std::string_view label) {
  std::optional<bool> answer;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), "corvantis-label"));
    if (own && label == own) {
      answer = gtk_window_is_active(GTK_WINDOW(it->data)) != FALSE;
      break;
    }
  }
  g_list_free(windows);
  return answer;
}

std::optional<std::filesystem::path> program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace platform
