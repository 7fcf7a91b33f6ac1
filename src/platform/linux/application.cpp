// The Linux shell: a GtkApplication on the session bus (which gives the single instance),
// its windows by label and its menu as a GMenuModel with actions.
#include "platform/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/linux/accelerator.hpp"
#include "platform/linux/web_context.hpp"
#include "platform/ui.hpp"

namespace platform {
namespace {

std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected("there is no window labelled " + std::string(label));
}

class GtkShell final : public Windows, public Menus {
 public:
  GtkShell(const config::AppConfig& config, ShellHooks hooks)
      : config_(config), hooks_(std::move(hooks)), paths_(make_path_resolver(config.identifier)) {
    current_ = this;
  }

  ~GtkShell() override {
    current_ = nullptr;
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
    add_standard_actions();
    on_built(ShellServices{paths_.get(), this, this});
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    if (setup_error_) return std::unexpected(*setup_error_);
    return status;
  }

  // --- Windows ----------------------------------------------------------------------
  bool exists(std::string_view label) const override { return window(label) != nullptr; }

  std::expected<void, std::string> unminimize(std::string_view label) override {
    auto* w = window(label);
    if (!w) return no_window(label);
    gtk_window_deiconify(w);
    return {};
  }
  std::expected<void, std::string> show(std::string_view label) override {
    auto* w = window(label);
    if (!w) return no_window(label);
    gtk_widget_show(GTK_WIDGET(w));
    return {};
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
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  void on_activate() {
    if (activated_) {
      if (hooks_.on_second_instance) hooks_.on_second_instance();
      return;
    }
    activated_ = true;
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
                            auto* w = window("main");
                            if (!w) return nullptr;
                            automation_taken_ = true;
                            return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)));
                          }});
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
    GtkWidget* widget = gtk_application_window_new(app_);
    GtkWindow* w = GTK_WINDOW(widget);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), TRUE);
    gtk_window_set_title(w, def.title.c_str());
    gtk_window_set_default_size(w, def.width, def.height);
    if (def.min_width > 0 || def.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = def.min_width;
      hints.min_height = def.min_height;
      gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(w, def.resizable);
    gtk_window_set_decorated(w, def.decorated);
    gtk_window_set_deletable(w, def.closable);
    gtk_window_set_keep_above(w, def.always_on_top);
    if (def.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    std::string label = def.label;
    WebKitWebView* view = web_->create_view(label);
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    g_signal_connect(w, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer v) -> gboolean {
                       focus_changed(WEBKIT_WEB_VIEW(v), true);
                       return FALSE;
                     }),
                     view);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer v) -> gboolean {
                       focus_changed(WEBKIT_WEB_VIEW(v), false);
                       return FALSE;
                     }),
                     view);
    std::string address = std::string(kOwnOrigin) + "/" + def.page;
    webkit_web_view_load_uri(view, address.c_str());
    windows_[label] = w;
    g_object_set_data_full(G_OBJECT(w), "corvantis-label", g_strdup(label.c_str()), g_free);
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       auto* l = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(widget), "corvantis-label"));
                       if (l) shell->windows_.erase(l);
                     }),
                     this);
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
    add_action("quit", [this] { g_application_quit(G_APPLICATION(app_)); });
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

  static void focus_changed(WebKitWebView* view, bool focused) {
    if (auto* shell = current_) shell->web_->deliver_focus(view, focused);
  }

  static inline GtkShell* current_ = nullptr;
  const config::AppConfig& config_;
  ShellHooks hooks_;
  std::unique_ptr<WebContext> web_;
  std::unique_ptr<PathResolver> paths_;
  GtkApplication* app_ = nullptr;
  bool activated_ = false;
  bool automation_taken_ = false;
  std::optional<std::string> setup_error_;
  std::map<std::string, GtkWindow*, std::less<>> windows_;
  std::mutex menu_mutex_;
  std::set<std::string> own_ids_, submenu_ids_;
};

}  // namespace

std::expected<int, std::string> run_application(
    const config::AppConfig& config, ShellHooks hooks,
    const std::function<void(const ShellServices&)>& on_built) {
  GtkShell shell(config, std::move(hooks));
  return shell.run(on_built);
}

}  // namespace platform
