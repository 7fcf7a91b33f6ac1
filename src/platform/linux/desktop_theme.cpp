#include "platform/linux/desktop_theme.hpp"

#include <string>

namespace platform {

namespace {
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

bool read_flag(GtkSettings* settings, const char* name) {
  gboolean on = FALSE;
  g_object_get(settings, name, &on, nullptr);
  return on;
}

bool theme_name_says_dark(GtkSettings* settings) {
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  if (!name) return false;
  gchar* lower = g_ascii_strdown(name, -1);
  bool dark = std::string(lower).find("dark") != std::string::npos;
  g_free(lower);
  g_free(name);
  return dark;
}
}  // namespace

DesktopTheme::DesktopTheme(GDBusConnection* bus, std::function<void()> changed)
    : changed_(std::move(changed)), settings_(gtk_settings_get_default()) {
  if (settings_) {
    desktop_prefers_dark_ = read_flag(settings_, kPreferDark);
    auto notify =
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { static_cast<DesktopTheme*>(self)->recompute(); });
    theme_name_handler_ = g_signal_connect(settings_, "notify::gtk-theme-name", notify, this);
    prefer_dark_handler_ = g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme", notify, this);
  }
  // Without a change callback the first look is taken as it is.
  auto callback = std::move(changed_);
  recompute();
  changed_ = std::move(callback);

  if (!bus) return;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  cancel_ = g_cancellable_new();
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(params, "(&s&sv)", nullptr, &key, &value);
        if (key && std::string_view(key) == "color-scheme") static_cast<DesktopTheme*>(self)->take_portal_value(value);
        g_variant_unref(value);
      },
      this, nullptr);
  // A desktop without a running portal simply has none: it is not started for this.
  g_dbus_connection_call(
      bus_, kPortal, kPortalPath, kSettingsInterface, "Read", g_variant_new("(ss)", kAppearance, "color-scheme"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancel_,
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!answer) {
          // Cancelled means the object is gone; any other failure leaves GTK's answer.
          g_error_free(error);
          return;
        }
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        static_cast<DesktopTheme*>(self)->take_portal_value(value);
        g_variant_unref(value);
        g_variant_unref(answer);
      },
      this);
}

DesktopTheme::~DesktopTheme() {
  if (settings_) {
    g_signal_handler_disconnect(settings_, theme_name_handler_);
    g_signal_handler_disconnect(settings_, prefer_dark_handler_);
  }
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
}

void DesktopTheme::take_portal_value(GVariant* value) {
  // Older portals wrap the value in one more variant.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) portal_scheme_ = g_variant_get_uint32(v);
  g_variant_unref(v);
  recompute();
}

void DesktopTheme::recompute() {
  Theme next = Theme::light;
  if (portal_scheme_ && *portal_scheme_ != 0) {
    next = *portal_scheme_ == 1 ? Theme::dark : Theme::light;
  } else if (settings_) {
    // While GTK's flag is forced it says what the program asked for, not what the desktop wants.
    if (!forced_) desktop_prefers_dark_ = read_flag(settings_, kPreferDark);
    next = desktop_prefers_dark_ || theme_name_says_dark(settings_) ? Theme::dark : Theme::light;
  }
  if (next == current_) return;
  current_ = next;
  if (changed_) changed_();
}

void DesktopTheme::force_gtk(std::optional<Theme> theme) {
  if (!settings_) return;
  if (theme) {
    if (!forced_) {
      desktop_prefers_dark_ = read_flag(settings_, kPreferDark);
      forced_ = true;
    }
    g_object_set(settings_, kPreferDark, gboolean(*theme == Theme::dark), nullptr);
  } else if (forced_) {
    forced_ = false;
    gtk_settings_reset_property(settings_, kPreferDark);
    recompute();
  }
}

bool DesktopTheme::gtk_prefers_dark() const { return settings_ && read_flag(settings_, kPreferDark); }

}  // namespace platform
