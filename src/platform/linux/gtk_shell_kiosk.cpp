// What kiosk mode changes in a window of the Linux shell: full screen, keep-above, and which of
// the window manager's functions (close, minimise, resize) the window offers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/gtk_shell.hpp"

namespace platform::linux_backend {

std::expected<void, std::string> GtkShell::set_fullscreen(std::string_view label, bool on) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  if (on && !rec->fullscreen) gtk_window_get_size(rec->window, &rec->normal_width, &rec->normal_height);
  bool was = rec->fullscreen;
  rec->fullscreen = on;
  if (on) {
    gtk_window_fullscreen(rec->window);
  } else {
    gtk_window_unfullscreen(rec->window);
    // The window manager does not give the old size back while its resize function is
    // off (kiosk mode turns it off), so the window asks for it itself.
    if (was && rec->normal_width > 0) gtk_window_resize(rec->window, rec->normal_width, rec->normal_height);
  }
  return {};
}

std::expected<void, std::string> GtkShell::set_always_on_top(std::string_view label, bool on) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  // Keep-above is an X11 window-manager hint; a Wayland session has nothing like it.
  if (on && !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(rec->window))))
    return std::unexpected(
        "this desktop session cannot keep a window in front of the others; kiosk mode needs an X11 session");
  rec->keep_above = on;
  gtk_window_set_keep_above(rec->window, on);
  return {};
}

std::expected<void, std::string> GtkShell::set_closable(std::string_view label, bool on) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  rec->closable = on;
  gtk_window_set_deletable(rec->window, on);
  apply_functions(*rec);
  return {};
}

std::expected<void, std::string> GtkShell::set_minimizable(std::string_view label, bool on) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  rec->minimizable = on;
  apply_functions(*rec);
  if (!on) restore_if_minimized(*rec);
  return {};
}

// Only the window manager's functions change: gtk_window_set_resizable(FALSE) on a full
// screen window shrinks it to its minimum size while the manager still calls it full screen.
std::expected<void, std::string> GtkShell::set_resizable(std::string_view label, bool on) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  rec->resizable = on;
  apply_functions(*rec);
  return {};
}

// The window manager's functions follow the window's flags; all on is the default.
void GtkShell::apply_functions(WindowRec& rec) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(rec.window));
  if (!gdk) return;  // applied on realize
  if (rec.closable && rec.minimizable && rec.resizable) {
    gdk_window_set_functions(gdk, GDK_FUNC_ALL);
    return;
  }
  int functions = GDK_FUNC_MOVE;
  if (rec.resizable) functions |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
  if (rec.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (rec.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, GdkWMFunction(functions));
}

void GtkShell::restore_if_minimized(WindowRec& rec) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(rec.window));
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) {
    gtk_window_deiconify(rec.window);
    gtk_window_present_with_time(rec.window, GDK_CURRENT_TIME);
  }
}

}  // namespace platform::linux_backend
