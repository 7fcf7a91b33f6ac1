// The Linux shell: a GtkApplication on the session bus (which gives the single instance),
// its windows by label and its menu as a GMenuModel with actions.
#include "platform/application.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/linux/accelerator.hpp"
#include "platform/linux/restart.hpp"
#include "platform/linux/desktop_theme.hpp"
#include "platform/linux/web_context.hpp"
#include "platform/ui.hpp"

namespace platform {
namespace {

std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected("there is no window labelled " + std::string(label));
}

// One window of the program and what the backend keeps about it.
struct WindowRec {
  GtkWindow* window = nullptr;
  GtkWidget* box = nullptr;      // holds the window's own menu bar (if any) and the view
  GtkWidget* menubar = nullptr;  // the window's own menu; none carries the application menu
  WebKitWebView* view = nullptr;
  WindowEventHandler events;
  std::vector<std::string> own_menu;  // top-level texts of the window's own menu
  bool keep_above = false;
  bool closable = true;
  bool minimizable = true;
  bool resizable = true;
  bool fullscreen = false;  // as asked; the window manager's state may lag behind
  std::optional<Theme> theme;  // forced; none follows the desktop
  int normal_width = 0, normal_height = 0;  // the size before full screen
};

class GtkShell final : public Windows, public Menus, public Lifecycle {
 public:
  GtkShell(const config::AppConfig& config, ShellHooks hooks)
      : config_(config), hooks_(std::move(hooks)), paths_(make_path_resolver(config.identifier)) {
    current_ = this;
  }

  static GtkShell* current() { return current_; }

  ~GtkShell() override {
    current_ = nullptr;
    desktop_.reset();
    web_.reset();
    if (app_) g_object_unref(app_);
  }

  std::expected<int, std::string> run(const std::function<void(const ShellServices&)>& on_built) {
    // Kiosk mode needs keep-above, which only the X11 backend offers.
    gdk_set_allowed_backends("x11");
    app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    if (!app_) return std::unexpected("the desktop application object could not be created");
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_activate();
                     }),
                     this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       if (shell->activated_ && !shell->setup_error_ && shell->hooks_.on_exit) shell->hooks_.on_exit();
                     }),
                     this);
    add_standard_actions();
    on_built(ShellServices{paths_.get(), this, this, this});
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    quitting_ = true;
    if (setup_error_) return std::unexpected(*setup_error_);
    if (restart_late_ || exit_code_ == kRestartExitCode) {
      release_bus_name();
      return kRestartExitCode;
    }
    if (exit_code_) return *exit_code_;
    return status;
  }

  // --- Lifecycle --------------------------------------------------------------------
  void request_exit(int code) override {
    if (loop_cannot_take(code)) return;
    auto raise = [this, code] { exit_request(code); };
    if (ui::on_main_thread())
      raise();
    else
      ui::post(std::move(raise));
  }

  // --- Windows ----------------------------------------------------------------------
  template <typename F>
  std::expected<void, std::string> with_window(std::string_view label, F&& f) {
    auto* w = window(label);
    if (!w) return no_window(label);
    f(w);
    return {};
  }

  bool exists(std::string_view label) const override { return window(label) != nullptr; }

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, rec] : windows_) out.push_back(label);
    return out;
  }

  std::expected<void, std::string> set_theme(std::string_view label, std::optional<Theme> theme) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    rec->theme = theme;
    if (desktop_) desktop_->force_gtk(theme);
    show_theme(*rec);
    return {};
  }

  std::expected<void, std::string> unminimize(std::string_view label) override {
    return with_window(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  std::expected<void, std::string> show(std::string_view label) override {
    return with_window(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  std::expected<void, std::string> hide(std::string_view label) override {
    return with_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  std::expected<void, std::string> close(std::string_view label) override {
    return with_window(label, [](GtkWindow* w) { gtk_window_close(w); });
  }
  std::expected<void, std::string> destroy(std::string_view label) override {
    return with_window(label, [](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
  }
  std::expected<void, std::string> focus(std::string_view label) override {
    auto* w = window(label);
    if (!w) return no_window(label);
    gtk_window_present_with_time(w, GDK_CURRENT_TIME);
    return {};
  }
  std::expected<void, std::string> center(std::string_view label) override {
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
    gtk_window_move(w, area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
    return {};
  }
  std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload,
                                        std::string_view target) override {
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
  std::expected<void, std::string> emit_text(std::string_view event, std::string payload_text,
                                             std::string_view target) override {
    if (!web_) return std::unexpected("the pages are not up yet");
    web_->deliver_event(event, payload_text, target);
    return {};
  }

  std::expected<void, std::string> create(const WindowSpec& spec) override {
    if (!web_) return std::unexpected("the pages are not up yet");
    if (spec.label.empty()) return std::unexpected("a window needs a label");
    if (window(spec.label)) return std::unexpected("a window labelled " + spec.label + " already exists");
    WindowRec& rec = make_window(spec.label, spec.access, spec.title, spec.width, spec.height, spec.min_width,
                                 spec.min_height, spec.scripts, spec.isolated_scripts);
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

  std::expected<void, std::string> set_menu(std::string_view label,
                                            const std::vector<MenuEntry>& menu) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    GMenu* bar = g_menu_new();
    std::set<std::string> own_ids, submenu_ids;
    std::vector<std::string> texts;
    for (const auto& top : menu) {
      if (top.kind != MenuEntry::Kind::Submenu) {
        g_object_unref(bar);
        return std::unexpected("a top-level menu entry must be a submenu");
      }
      if (auto r = append(bar, top, own_ids, submenu_ids); !r) {
        g_object_unref(bar);
        return r;
      }
      texts.push_back(top.text);
    }
    GtkWidget* menubar = gtk_menu_bar_new_from_model(G_MENU_MODEL(bar));
    g_object_unref(bar);
    if (rec->menubar) gtk_widget_destroy(rec->menubar);
    rec->menubar = menubar;
    rec->own_menu = std::move(texts);
    gtk_box_pack_start(GTK_BOX(rec->box), menubar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(rec->box), menubar, 0);
    gtk_widget_show_all(menubar);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(rec->window), FALSE);
    return {};
  }

  std::expected<void, std::string> set_event_handler(std::string_view label,
                                                     WindowEventHandler handler) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    rec->events = std::move(handler);
    return {};
  }

  std::expected<void, std::string> set_page_load_handler(std::string_view label,
                                                         PageLoadHandler handler) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    web_->set_page_load_handler(rec->view, std::move(handler));
    return {};
  }

  std::expected<std::string, std::string> address(std::string_view label) const override {
    const WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    const char* uri = webkit_web_view_get_uri(rec->view);
    return std::string(uri ? uri : "");
  }

  std::expected<void, std::string> navigate(std::string_view label, std::string_view to) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    webkit_web_view_load_uri(rec->view, std::string(to).c_str());
    return {};
  }

  std::expected<void, std::string> harden(std::string_view label) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    web_->harden(rec->view);
    return {};
  }

  std::expected<void, std::string> set_fullscreen(std::string_view label, bool on) override {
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

  std::expected<void, std::string> set_always_on_top(std::string_view label, bool on) override {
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

  std::expected<void, std::string> set_closable(std::string_view label, bool on) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    rec->closable = on;
    gtk_window_set_deletable(rec->window, on);
    apply_functions(*rec);
    return {};
  }

  std::expected<void, std::string> set_minimizable(std::string_view label, bool on) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    rec->minimizable = on;
    apply_functions(*rec);
    if (!on) restore_if_minimized(*rec);
    return {};
  }

  // Only the window manager's functions change: gtk_window_set_resizable(FALSE) on a full
  // screen window shrinks it to its minimum size while the manager still calls it full screen.
  std::expected<void, std::string> set_resizable(std::string_view label, bool on) override {
    WindowRec* rec = find(label);
    if (!rec) return no_window(label);
    rec->resizable = on;
    apply_functions(*rec);
    return {};
  }

  void evaluate(std::string_view label, std::string body, ScriptDone done,
                ScriptWorld world = ScriptWorld::page) override {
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

  nlohmann::json facts(std::string_view label) {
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

  // --- Menus ------------------------------------------------------------------------
  std::expected<void, std::string> install_app_menu(const std::vector<MenuEntry>& menu) override {
    GMenu* bar = g_menu_new();
    std::set<std::string> own_ids, submenu_ids;
    for (const auto& top : menu) {
      if (top.kind != MenuEntry::Kind::Submenu) {
        g_object_unref(bar);
        return std::unexpected("a top-level menu entry must be a submenu");
      }
      if (auto r = append(bar, top, own_ids, submenu_ids); !r) {
        g_object_unref(bar);
        return r;
      }
    }
    {
      std::lock_guard lock(menu_mutex_);
      own_ids_ = std::move(own_ids);
      submenu_ids_ = std::move(submenu_ids);
    }
    gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
    g_object_unref(bar);
    return {};
  }

  std::expected<void, std::string> set_item_enabled(std::string_view id, bool enabled) override {
    return set_action_enabled(own_action(id), id, enabled, false);
  }
  std::expected<void, std::string> set_submenu_enabled(std::string_view id, bool enabled) override {
    return set_action_enabled(submenu_action(id), id, enabled, true);
  }

 private:
  static std::string own_action(std::string_view id) { return "own-" + std::string(id); }
  static std::string submenu_action(std::string_view id) { return "submenu-" + std::string(id); }

  GtkWindow* window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.window;
  }
  WindowRec* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }
  const WindowRec* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }
  static const char* theme_name(Theme t) { return t == Theme::dark ? "dark" : "light"; }
  Theme desktop_theme() const { return desktop_ ? desktop_->current() : Theme::light; }
  // Tells the window's pages the look they have now: the forced one, else the desktop's.
  void show_theme(WindowRec& rec) { web_->set_theme(rec.view, theme_name(rec.theme.value_or(desktop_theme()))); }

  static std::string label_of(GtkWidget* widget) {
    auto* l = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "corvantis-label"));
    return l ? l : "";
  }

  // An exit request: the guards may refuse it and the program then runs on.
  void exit_request(int code) {
    if (loop_cannot_take(code)) return;
    if (hooks_.on_exit_requested && !hooks_.on_exit_requested()) return;
    exit_code_ = code;
    quitting_ = true;
    g_application_quit(G_APPLICATION(app_));
  }

  // Once an exit goes ahead the loop takes no more requests: the program is ending anyway,
  // and a restart asked for meanwhile still happens once the loop has ended.
  bool loop_cannot_take(int code) {
    if (!quitting_) return false;
    if (code == kRestartExitCode) restart_late_ = true;
    return true;
  }

  // The single instance is the application's name on the session bus; the program started
  // again must find it free, not fold itself into this ending one.
  void release_bus_name() {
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

  // The window manager's functions follow the window's flags; all on is the default.
  static void apply_functions(WindowRec& rec) {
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

  static void restore_if_minimized(WindowRec& rec) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(rec.window));
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) {
      gtk_window_deiconify(rec.window);
      gtk_window_present_with_time(rec.window, GDK_CURRENT_TIME);
    }
  }

  void on_activate() {
    if (activated_) {
      if (hooks_.on_second_instance) hooks_.on_second_instance();
      return;
    }
    activated_ = true;
    // The program decides when it ends (the exit request), not the last window going.
    g_application_hold(G_APPLICATION(app_));
    std::optional<std::filesystem::path> data;
    if (auto d = paths_->data_dir()) data = *d;
    web_ = std::make_unique<WebContext>(
        config_, data,
        WebContext::Hooks{hooks_.on_ipc, hooks_.on_refused_call,
                          [this](std::string_view label, std::string_view title) {
                            if (auto* w = window(label)) gtk_window_set_title(w, std::string(title).c_str());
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

  void create_window(const config::WindowDefinition& def) {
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
      web_->set_navigation_filter(rec.view, [approve = hooks_.navigation, label = def.label](std::string_view to) {
        return approve(label, to);
      });
    load_page(rec, def.page);
  }

  // A window with its web view and signals; its page is loaded separately.
  WindowRec& make_window(const std::string& label, CoreAccess access, const std::string& title, int width, int height,
                         int min_width, int min_height, const std::vector<std::string>& scripts = {},
                         const std::vector<std::string>& isolated_scripts = {}) {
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
    WebKitWebView* view = web_->create_view(label, access, theme_name(desktop_theme()), scripts, isolated_scripts);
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
    g_signal_connect(w, "window-state-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* e, gpointer self) -> gboolean {
                       if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                           (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
                         static_cast<GtkShell*>(self)->minimized(widget);
                       return FALSE;
                     }),
                     this);
    g_signal_connect_after(w, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                             if (WindowRec* rec = static_cast<GtkShell*>(self)->find(label_of(widget)))
                               apply_functions(*rec);
                           }),
                           this);
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       static_cast<GtkShell*>(self)->destroyed(widget);
                     }),
                     this);
    auto [it, inserted] = windows_.insert_or_assign(label, WindowRec{});
    it->second.window = w;
    it->second.box = box;
    it->second.view = view;
    return it->second;
  }

  void load_page(WindowRec& rec, const std::string& page) {
    std::string address = std::string(kOwnOrigin) + "/" + page;
    webkit_web_view_load_uri(rec.view, address.c_str());
  }

  void focus_changed(GtkWidget* widget, bool focused) {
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
  bool close_requested(GtkWidget* widget) {
    WindowRec* rec = find(label_of(widget));
    if (!rec || rec->window != GTK_WINDOW(widget)) return true;
    if (!rec->closable) return false;  // kiosk mode: Alt+F4 and the manager's close are refused
    if (!rec->events) return true;
    WindowEvent e{WindowEvent::Kind::CloseRequested};
    auto handler = rec->events;
    handler(e);
    return !e.prevent_close;
  }

  void minimized(GtkWidget* widget) {
    std::string label = label_of(widget);
    WindowRec* rec = find(label);
    if (!rec || rec->minimizable) return;
    // Undone at once, after the window manager has finished minimising it.
    ui::post([this, label] {
      if (WindowRec* r = find(label); r && !r->minimizable) restore_if_minimized(*r);
    });
  }

  void destroyed(GtkWidget* widget) {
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

  std::expected<void, std::string> append(GMenu* parent, const MenuEntry& e,
                                          std::set<std::string>& own_ids,
                                          std::set<std::string>& submenu_ids) {
    switch (e.kind) {
      case MenuEntry::Kind::Separator:
        // GMenu draws separators between sections; a new section starts after this point.
        return {};
      case MenuEntry::Kind::Own: {
        if (e.id.empty() || !own_ids.insert(e.id).second)
          return std::unexpected("menu entry id \"" + e.id + "\" is empty or used twice");
        std::string action = own_action(e.id);
        add_action(action, [this, id = e.id] {
          if (hooks_.on_menu) hooks_.on_menu(id);
        });
        GMenuItem* item = g_menu_item_new(e.text.c_str(), ("app." + action).c_str());
        if (auto accel = gtk_accelerator_from_text(e.accelerator)) {
          g_menu_item_set_attribute(item, "accel", "s", accel->c_str());
          const char* accels[] = {accel->c_str(), nullptr};
          gtk_application_set_accels_for_action(app_, ("app." + action).c_str(), accels);
        }
        g_menu_append_item(parent, item);
        g_object_unref(item);
        return {};
      }
      case MenuEntry::Kind::Standard: {
        auto [text, action] = standard_entry(e.standard);
        g_menu_append(parent, text, action);
        return {};
      }
      case MenuEntry::Kind::Submenu: {
        if (e.id.empty() || !submenu_ids.insert(e.id).second)
          return std::unexpected("submenu id \"" + e.id + "\" is empty or used twice");
        std::string action = submenu_action(e.id);
        // The submenu opens only while this action is enabled.
        if (!g_action_map_lookup_action(G_ACTION_MAP(app_), action.c_str())) {
          GSimpleAction* a = g_simple_action_new_stateful(action.c_str(), nullptr,
                                                          g_variant_new_boolean(FALSE));
          g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
          g_object_unref(a);
        }
        GMenu* sub = g_menu_new();
        GMenu* section = g_menu_new();
        for (const auto& child : e.children) {
          if (child.kind == MenuEntry::Kind::Separator) {
            g_menu_append_section(sub, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
            continue;
          }
          if (auto r = append(section, child, own_ids, submenu_ids); !r) {
            g_object_unref(section);
            g_object_unref(sub);
            return r;
          }
        }
        g_menu_append_section(sub, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        GMenuItem* item = g_menu_item_new_submenu(e.text.c_str(), G_MENU_MODEL(sub));
        g_menu_item_set_attribute(item, "submenu-action", "s", ("app." + action).c_str());
        g_menu_append_item(parent, item);
        g_object_unref(item);
        g_object_unref(sub);
        return {};
      }
    }
    return {};
  }

  static std::pair<const char*, const char*> standard_entry(StandardItem s) {
    switch (s) {
      case StandardItem::CloseWindow: return {"_Close Window", "app.close-window"};
      case StandardItem::Quit: return {"_Quit", "app.quit"};
      case StandardItem::Undo: return {"_Undo", "app.edit-undo"};
      case StandardItem::Redo: return {"_Redo", "app.edit-redo"};
      case StandardItem::Cut: return {"Cu_t", "app.edit-cut"};
      case StandardItem::Copy: return {"_Copy", "app.edit-copy"};
      case StandardItem::Paste: return {"_Paste", "app.edit-paste"};
      case StandardItem::SelectAll: return {"Select _All", "app.edit-select-all"};
    }
    return {"", ""};
  }

  void add_action(const std::string& name, std::function<void()> fn) {
    if (auto* existing = g_action_map_lookup_action(G_ACTION_MAP(app_), name.c_str()))
      g_action_map_remove_action(G_ACTION_MAP(app_), g_action_get_name(existing));
    GSimpleAction* a = g_simple_action_new(name.c_str(), nullptr);
    auto* boxed = new std::function<void()>(std::move(fn));
    g_signal_connect_data(
        a, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
        }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
    g_object_unref(a);
  }

  // The platform's standard entries. No accelerators are bound for them: the editing keys
  // belong to the web view (which handles them itself, before any menu), and a global
  // quit or close key would reach the exam window too.
  void add_standard_actions() {
    // Quit is an exit request like any other, so a running recording or upload is never
    // cut off without the pages being asked first.
    add_action("quit", [this] { exit_request(0); });
    add_action("close-window", [this] {
      if (GtkWindow* w = gtk_application_get_active_window(app_)) gtk_window_close(w);
    });
    struct Edit {
      const char* action;
      const char* webkit_command;
      void (*editable)(GtkEditable*);
    };
    static const Edit edits[] = {
        {"edit-undo", WEBKIT_EDITING_COMMAND_UNDO, nullptr},
        {"edit-redo", WEBKIT_EDITING_COMMAND_REDO, nullptr},
        {"edit-cut", WEBKIT_EDITING_COMMAND_CUT, gtk_editable_cut_clipboard},
        {"edit-copy", WEBKIT_EDITING_COMMAND_COPY, gtk_editable_copy_clipboard},
        {"edit-paste", WEBKIT_EDITING_COMMAND_PASTE, gtk_editable_paste_clipboard},
        {"edit-select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL,
         [](GtkEditable* e) { gtk_editable_select_region(e, 0, -1); }},
    };
    for (const auto& edit : edits) {
      add_action(edit.action, [this, &edit] {
        GtkWindow* w = gtk_application_get_active_window(app_);
        GtkWidget* focused = w ? gtk_window_get_focus(w) : nullptr;
        if (!focused) return;
        if (WEBKIT_IS_WEB_VIEW(focused))
          webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focused), edit.webkit_command);
        else if (GTK_IS_EDITABLE(focused) && edit.editable)
          edit.editable(GTK_EDITABLE(focused));
      });
    }
  }

  std::expected<void, std::string> set_action_enabled(std::string action, std::string_view id,
                                                      bool enabled, bool submenu) {
    {
      std::lock_guard lock(menu_mutex_);
      const auto& ids = submenu ? submenu_ids_ : own_ids_;
      if (!ids.contains(std::string(id)))
        return std::unexpected("the menu has no " + std::string(submenu ? "submenu" : "entry") +
                               " \"" + std::string(id) + "\"");
    }
    auto apply = [this, action = std::move(action), enabled] {
      if (auto* a = g_action_map_lookup_action(G_ACTION_MAP(app_), action.c_str()))
        g_simple_action_set_enabled(G_SIMPLE_ACTION(a), enabled);
    };
    if (ui::on_main_thread())
      apply();
    else
      ui::post(std::move(apply));
    return {};
  }

  static inline GtkShell* current_ = nullptr;
  const config::AppConfig& config_;
  ShellHooks hooks_;
  std::unique_ptr<WebContext> web_;
  std::unique_ptr<DesktopTheme> desktop_;
  std::unique_ptr<PathResolver> paths_;
  GtkApplication* app_ = nullptr;
  bool activated_ = false;
  bool automation_taken_ = false;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> restart_late_{false};
  std::optional<int> exit_code_;
  std::optional<std::string> setup_error_;
  std::map<std::string, WindowRec, std::less<>> windows_;
  std::mutex menu_mutex_;
  std::set<std::string> own_ids_, submenu_ids_;
};

}  // namespace

std::expected<nlohmann::json, std::string> window_facts(std::string_view label) {
  auto* shell = GtkShell::current();
  if (!shell) return std::unexpected("the shell is not running");
  auto facts = shell->facts(label);
  if (facts.is_null()) return std::unexpected("there is no window labelled " + std::string(label));
  return facts;
}

std::expected<int, std::string> run_application(
    const config::AppConfig& config, ShellHooks hooks,
    const std::function<void(const ShellServices&)>& on_built) {
  std::expected<int, std::string> status;
  {
    GtkShell shell(config, std::move(hooks));
    status = shell.run(on_built);
  }
  if (status && *status == kRestartExitCode) {
    std::string why = linux_backend::start_again();
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  return status;
}

}  // namespace platform
