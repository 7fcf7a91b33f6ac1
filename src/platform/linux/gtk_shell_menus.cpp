// The Linux shell's menus: the application menu and a window's own menu as GMenuModels whose
// entries are actions of the application, and the platform's standard entries.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/accelerator.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/ui.hpp"

namespace platform::linux_backend {

std::expected<GMenu*, std::string> GtkShell::menu_bar(const std::vector<MenuEntry>& menu,
                                                      std::set<std::string>& own_ids,
                                                      std::set<std::string>& submenu_ids) {
  GMenu* bar = g_menu_new();
  for (const auto& top : menu) {
    if (top.kind != MenuEntry::Kind::Submenu) {
      g_object_unref(bar);
      return std::unexpected("a top-level menu entry must be a submenu");
    }
    if (auto r = append(bar, top, own_ids, submenu_ids); !r) {
      g_object_unref(bar);
      return std::unexpected(std::move(r.error()));
    }
  }
  return bar;
}

std::expected<void, std::string> GtkShell::install_app_menu(const std::vector<MenuEntry>& menu) {
  std::set<std::string> own_ids, submenu_ids;
  auto made = menu_bar(menu, own_ids, submenu_ids);
  if (!made) return std::unexpected(std::move(made.error()));
  GMenu* bar = *made;
  {
    std::lock_guard lock(menu_mutex_);
    own_ids_ = std::move(own_ids);
    submenu_ids_ = std::move(submenu_ids);
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
  return {};
}

std::expected<void, std::string> GtkShell::set_item_enabled(std::string_view id, bool enabled) {
  return set_action_enabled(own_action(id), id, enabled, false);
}

std::expected<void, std::string> GtkShell::set_submenu_enabled(std::string_view id, bool enabled) {
  return set_action_enabled(submenu_action(id), id, enabled, true);
}

std::expected<void, std::string> GtkShell::set_menu(std::string_view label, const std::vector<MenuEntry>& menu) {
  WindowRec* rec = find(label);
  if (!rec) return no_window(label);
  std::set<std::string> own_ids, submenu_ids;
  auto made = menu_bar(menu, own_ids, submenu_ids);
  if (!made) return std::unexpected(std::move(made.error()));
  GMenu* bar = *made;
  std::vector<std::string> texts;
  for (const auto& top : menu) texts.push_back(top.text);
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

std::expected<void, std::string> GtkShell::append(GMenu* parent, const MenuEntry& e, std::set<std::string>& own_ids,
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
        GSimpleAction* a = g_simple_action_new_stateful(action.c_str(), nullptr, g_variant_new_boolean(FALSE));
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

std::pair<const char*, const char*> GtkShell::standard_entry(StandardItem s) {
  switch (s) {
    case StandardItem::CloseWindow:
      return {"_Close Window", "app.close-window"};
    case StandardItem::Quit:
      return {"_Quit", "app.quit"};
    case StandardItem::Undo:
      return {"_Undo", "app.edit-undo"};
    case StandardItem::Redo:
      return {"_Redo", "app.edit-redo"};
    case StandardItem::Cut:
      return {"Cu_t", "app.edit-cut"};
    case StandardItem::Copy:
      return {"_Copy", "app.edit-copy"};
    case StandardItem::Paste:
      return {"_Paste", "app.edit-paste"};
    case StandardItem::SelectAll:
      return {"Select _All", "app.edit-select-all"};
  }
  return {"", ""};
}

void GtkShell::add_action(const std::string& name, std::function<void()> fn) {
  if (auto* existing = g_action_map_lookup_action(G_ACTION_MAP(app_), name.c_str()))
    g_action_map_remove_action(G_ACTION_MAP(app_), g_action_get_name(existing));
  GSimpleAction* a = g_simple_action_new(name.c_str(), nullptr);
  auto* boxed = new std::function<void()>(std::move(fn));
  g_signal_connect_data(
      a, "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
  g_object_unref(a);
}

// The platform's standard entries. No accelerators are bound for them: the editing keys
// belong to the web view (which handles them itself, before any menu), and a global
// quit or close key would reach the exam window too.
void GtkShell::add_standard_actions() {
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

std::expected<void, std::string> GtkShell::set_action_enabled(std::string action, std::string_view id, bool enabled,
                                                              bool submenu) {
  {
    std::lock_guard lock(menu_mutex_);
    const auto& ids = submenu ? submenu_ids_ : own_ids_;
    if (!ids.contains(std::string(id)))
      return std::unexpected("the menu has no " + std::string(submenu ? "submenu" : "entry") + " \"" + std::string(id) +
                             "\"");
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

}  // namespace platform::linux_backend
