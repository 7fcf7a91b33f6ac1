#pragma once
// The desktop's light or dark mode and GTK's own look. The mode comes from the desktop
// portal's "color-scheme" where a portal answers, else from GTK's settings (a theme whose
// name says dark, or the desktop asking GTK programs to prefer their dark variant).
#include <functional>
#include <optional>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/windows.hpp"

namespace platform {

class DesktopTheme {
 public:
  // Main thread, once GTK has a display. `changed` runs on the main thread whenever the
  // desktop's mode flips. `bus` (may be null) is the session bus the portal is asked on.
  DesktopTheme(GDBusConnection* bus, std::function<void()> changed);
  ~DesktopTheme();
  DesktopTheme(const DesktopTheme&) = delete;
  DesktopTheme& operator=(const DesktopTheme&) = delete;

  // The desktop's mode as last seen.
  Theme current() const { return current_; }

  // GTK's own widgets: the dark variant for dark, the plain one for light; none gives the
  // choice back to the desktop.
  void force_gtk(std::optional<Theme> theme);
  // Whether GTK is drawing its dark variant, for test builds.
  bool gtk_prefers_dark() const;

 private:
  void recompute();
  void take_portal_value(GVariant* value);

  std::function<void()> changed_;
  GtkSettings* settings_ = nullptr;
  gulong theme_name_handler_ = 0, prefer_dark_handler_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  GCancellable* cancel_ = nullptr;
  std::optional<guint32> portal_scheme_;  // 0 no preference, 1 dark, 2 light
  bool forced_ = false;
  bool desktop_prefers_dark_ = false;  // the desktop's own value, kept while GTK's is forced
  Theme current_ = Theme::light;
};

}  // namespace platform
