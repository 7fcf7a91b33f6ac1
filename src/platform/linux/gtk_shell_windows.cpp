// The Linux shell's windows: each a GTK window holding its web view, addressed by label, with
// its events, its page and the scripts run in it.
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/gtk_shell.hpp"
#include "platform/ui.hpp"

namespace platform::linux_backend {

std::vector<std::string> GtkShell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, rec] : windows_) out.push_back(label);
  return out;
}

std::expected<void, std::string> GtkShell::set_theme(std::string_view label, std::optional<Theme> theme) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  rec->theme = theme;
  if (desktop_) desktop_->force_gtk(theme);
  show_theme(*rec);
  return {};
}

std::expected<void, std::string> GtkShell::unminimize(std::string_view label) {
  return with_window(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

std::expected<void, std::string> GtkShell::show(std::string_view label) {
  return with_window(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

std::expected<void, std::string> GtkShell::hide(std::string_view label) {
  return with_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

void GtkShell::show_ending_notice(std::string_view text) {
  for (auto& [label, rec] : windows_) gtk_widget_hide(GTK_WIDGET(rec.window));
  if (ending_notice_) return;
  auto* notice = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const std::string title(text);
  gtk_window_set_title(notice, title.c_str());
  gtk_window_set_resizable(notice, FALSE);
  gtk_window_set_deletable(notice, FALSE);
  gtk_window_set_keep_above(notice, TRUE);
  gtk_window_set_position(notice, GTK_WIN_POS_CENTER);
  // Closing it would not end the wait sooner: the program ends once the writes are done.
  g_signal_connect(notice, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }), nullptr);
  GtkWidget* words = gtk_label_new(title.c_str());
  gtk_widget_set_margin_top(words, 24);
  gtk_widget_set_margin_bottom(words, 24);
  gtk_widget_set_margin_start(words, 32);
  gtk_widget_set_margin_end(words, 32);
  gtk_container_add(GTK_CONTAINER(notice), words);
  gtk_widget_show_all(GTK_WIDGET(notice));
  ending_notice_ = notice;
}

std::expected<void, std::string> GtkShell::close(std::string_view label) {
  return with_window(label, [](GtkWindow* w) { gtk_window_close(w); });
}

std::expected<void, std::string> GtkShell::destroy(std::string_view label) {
  return with_window(label, [](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
}

std::expected<void, std::string> GtkShell::focus(std::string_view label) {
  auto* w = window(label);
  if (!w) return no_window(label);
  gtk_window_present_with_time(w, GDK_CURRENT_TIME);
  return {};
}

std::expected<void, std::string> GtkShell::center(std::string_view label) {
  auto* w = window(label);
  if (!w) return no_window(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gdk) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    return {};
  }
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return std::unexpected("the window is on no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_move(w, area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2));
  return {};
}

std::expected<void, std::string> GtkShell::emit(std::string_view event, const nlohmann::json& payload,
                                                std::string_view target) {
  if (!web_) return std::unexpected("the pages are not up yet");
  std::string text;
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the payload cannot be written: ") + e.what());
  }
  web_->deliver_event(event, text, target);
  return {};
}

std::expected<void, std::string> GtkShell::emit_text(std::string_view event, std::string payload_text,
                                                     std::string_view target) {
  if (!web_) return std::unexpected("the pages are not up yet");
  web_->deliver_event(event, payload_text, target);
  return {};
}

std::expected<void, std::string> GtkShell::create(const WindowSpec& spec) {
  if (!web_) return std::unexpected("the pages are not up yet");
  if (spec.label.empty()) return std::unexpected("a window needs a label");
  if (window(spec.label)) return std::unexpected("a window labelled " + spec.label + " already exists");
  WindowRec& rec =
      make_window(spec.label, spec.access, spec.title, spec.width, spec.height, spec.min_width, spec.min_height,
                  spec.scripts, spec.isolated_scripts, spec.address.empty() || is_own_page(spec.address));
  gtk_window_set_resizable(rec.window, spec.resizable);
  if (spec.centered) gtk_window_set_position(rec.window, GTK_WIN_POS_CENTER);
  if (spec.navigation) web_->set_navigation_filter(rec.view, spec.navigation);
  if (spec.page_hook) web_->set_page_hook(rec.view, spec.page_hook);
  if (spec.address.empty())
    load_page(rec, spec.page);
  else
    webkit_web_view_load_uri(rec.view, spec.address.c_str());
  gtk_widget_show_all(GTK_WIDGET(rec.window));
  return {};
}

std::expected<void, std::string> GtkShell::set_event_handler(std::string_view label, WindowEventHandler handler) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  rec->events = std::move(handler);
  return {};
}

std::expected<void, std::string> GtkShell::set_page_load_handler(std::string_view label, PageLoadHandler handler) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  web_->set_page_load_handler(rec->view, std::move(handler));
  return {};
}

std::expected<std::string, std::string> GtkShell::address(std::string_view label) const {
  const WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  const char* uri = webkit_web_view_get_uri(rec->view);
  return std::string(uri ? uri : "");
}

std::expected<void, std::string> GtkShell::navigate(std::string_view label, std::string_view to) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  webkit_web_view_load_uri(rec->view, std::string(to).c_str());
  return {};
}

std::expected<void, std::string> GtkShell::harden(std::string_view label) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  web_->harden(rec->view);
  return {};
}

void GtkShell::evaluate(std::string_view label, std::string body, ScriptDone done, ScriptWorld world) {
  WindowRec* rec = find(label);
  if (!rec) {
    done(std::unexpected("there is no window labelled " + std::string(label)));
    return;
  }
  auto* boxed = new ScriptDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      rec->view, body.c_str(), gssize(body.size()), nullptr,
      world == ScriptWorld::isolated ? WebContext::kIsolatedWorld : nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string why = error ? error->message : "the script failed";
          if (error) g_error_free(error);
          (*done)(std::unexpected(why));
          return;
        }
        nlohmann::json out = nullptr;
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text) out = nlohmann::json::parse(text, nullptr, false);
          g_free(text);
        }
        g_object_unref(value);
        (*done)(std::move(out));
      },
      boxed);
}

nlohmann::json GtkShell::facts(std::string_view label) {
  WindowRec* rec = find(label);
  if (!rec) return nullptr;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(rec->window));
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  int width = 0, height = 0;
  gtk_window_get_size(rec->window, &width, &height);
  return {{"visible", bool(gtk_widget_get_visible(GTK_WIDGET(rec->window)))},
          {"fullscreen", rec->fullscreen},
          {"fullscreenState", (state & GDK_WINDOW_STATE_FULLSCREEN) != 0},
          {"keepAbove", rec->keep_above},
          {"closable", rec->closable},
          {"deletable", bool(gtk_window_get_deletable(rec->window))},
          {"minimizable", rec->minimizable},
          {"resizable", rec->resizable},
          {"size", {width, height}},
          {"ownMenu", rec->own_menu},
          {"showsAppMenu", bool(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(rec->window)))},
          {"theme", rec->theme ? nlohmann::json(theme_name(*rec->theme)) : nlohmann::json(nullptr)},
          {"gtkPrefersDark", desktop_ && desktop_->gtk_prefers_dark()},
          {"view", web_->facts(rec->view)}};
}

void GtkShell::create_window(const config::WindowDefinition& def) {
  CoreAccess access{.bridge = def.talks_to_core, .shell_operations = def.shell_operations};
  WindowRec& rec = make_window(def.label, access, def.title, def.width, def.height, def.min_width, def.min_height);
  GtkWindow* w = rec.window;
  gtk_window_set_resizable(w, def.resizable);
  gtk_window_set_decorated(w, def.decorated);
  rec.closable = def.closable;
  gtk_window_set_deletable(w, def.closable);
  rec.keep_above = def.always_on_top;
  gtk_window_set_keep_above(w, def.always_on_top);
  if (def.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (hooks_.navigation)
    web_->set_navigation_filter(
        rec.view, [approve = hooks_.navigation, label = def.label](std::string_view to) { return approve(label, to); });
  load_page(rec, def.page);
}

// A window with its web view and signals; its page is loaded separately.
WindowRec& GtkShell::make_window(const std::string& label, CoreAccess access, const std::string& title, int width,
                                 int height, int min_width, int min_height, const std::vector<std::string>& scripts,
                                 const std::vector<std::string>& isolated_scripts, bool starts_on_own_page) {
  GtkWidget* widget = gtk_application_window_new(app_);
  GtkWindow* w = GTK_WINDOW(widget);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), TRUE);
  gtk_window_set_title(w, title.c_str());
  gtk_window_set_default_size(w, width, height);
  if (min_width > 0 || min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w), box);
  WebKitWebView* view =
      web_->create_view(label, access, theme_name(desktop_theme()), scripts, isolated_scripts, starts_on_own_page);
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  g_object_set_data_full(G_OBJECT(w), "corvantis-label", g_strdup(label.c_str()), g_free);

  g_signal_connect(w, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->focus_changed(widget, true);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->focus_changed(widget, false);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->close_requested(widget) ? FALSE : TRUE;
                   }),
                   this);
  g_signal_connect(
      w, "window-state-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* e, gpointer self) -> gboolean {
        if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
          static_cast<GtkShell*>(self)->minimized(widget);
        return FALSE;
      }),
      this);
  g_signal_connect_after(w, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                           if (WindowRec* rec = static_cast<GtkShell*>(self)->find(label_of(widget)))
                             apply_functions(*rec);
                         }),
                         this);
  g_signal_connect(
      w, "destroy",
      G_CALLBACK(+[](GtkWidget* widget, gpointer self) { static_cast<GtkShell*>(self)->destroyed(widget); }), this);
  auto [it, inserted] = windows_.insert_or_assign(label, WindowRec{});
  it->second.window = w;
  it->second.box = box;
  it->second.view = view;
  return it->second;
}

void GtkShell::load_page(WindowRec& rec, const std::string& page) {
  // Appended in place: GCC 12 misreads the bounds of operator+ on a temporary here.
  std::string address(own_pages_origin());
  address += '/';
  address += page;
  webkit_web_view_load_uri(rec.view, address.c_str());
}

void GtkShell::focus_changed(GtkWidget* widget, bool focused) {
  WindowRec* rec = find(label_of(widget));
  if (!rec || rec->window != GTK_WINDOW(widget)) return;
  web_->deliver_focus(rec->view, focused);
  if (rec->events) {
    WindowEvent e{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
    auto handler = rec->events;
    handler(e);
  }
}

// Answers whether the window may close.
bool GtkShell::close_requested(GtkWidget* widget) {
  WindowRec* rec = find(label_of(widget));
  if (!rec || rec->window != GTK_WINDOW(widget)) return true;
  if (!rec->closable) return false;  // kiosk mode: Alt+F4 and the manager's close are refused
  if (!rec->events) return true;
  WindowEvent e{WindowEvent::Kind::CloseRequested};
  auto handler = rec->events;
  handler(e);
  return !e.prevent_close;
}

void GtkShell::minimized(GtkWidget* widget) {
  std::string label = label_of(widget);
  WindowRec* rec = find(label);
  if (!rec || rec->minimizable) return;
  // Undone at once, after the window manager has finished minimising it.
  ui::post([this, label] {
    if (WindowRec* r = find(label); r && !r->minimizable) restore_if_minimized(*r);
  });
}

void GtkShell::destroyed(GtkWidget* widget) {
  std::string label = label_of(widget);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.window != GTK_WINDOW(widget)) return;
  WindowEventHandler handler = std::move(it->second.events);
  windows_.erase(it);
  // The handler runs once the window and its page are gone; then the last window's
  // going is an exit request.
  ui::post([this, handler = std::move(handler)] {
    if (handler) {
      WindowEvent e{WindowEvent::Kind::Destroyed};
      handler(e);
    }
    if (windows_.empty()) exit_request(0);
  });
}

}  // namespace platform::linux_backend
