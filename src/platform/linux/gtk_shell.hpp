#pragma once
// The Linux shell: a GtkApplication on the session bus (which gives the single instance),
// its windows by label and its menu as a GMenuModel with actions. One object implements the
// three interfaces; each has its own file: the life cycle in application.cpp, the windows in
// gtk_shell_windows.cpp (what kiosk mode changes in gtk_shell_kiosk.cpp), the menus in
// gtk_shell_menus.cpp.
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/application.hpp"
#include "platform/linux/desktop_theme.hpp"
#include "platform/linux/web_context.hpp"

namespace platform::linux_backend {

inline std::unexpected<std::string> no_window(std::string_view label) {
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
  bool fullscreen = false;                  // as asked; the window manager's state may lag behind
  std::optional<Theme> theme;               // forced; none follows the desktop
  int normal_width = 0, normal_height = 0;  // the size before full screen
};

class GtkShell final : public Windows, public Menus, public Lifecycle {
 public:
  GtkShell(const config::AppConfig& config, ShellHooks hooks);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The shell that is running, if any.
  static GtkShell* current() { return current_; }

  std::expected<int, std::string> run(const std::function<void(const ShellServices&)>& on_built);

  // --- Lifecycle --------------------------------------------------------------------
  void request_exit(int code) override;

  // --- Windows ----------------------------------------------------------------------
  bool exists(std::string_view label) const override { return window(label) != nullptr; }
  std::vector<std::string> labels() const override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> center(std::string_view label) override;
  std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload,
                                        std::string_view target) override;
  std::expected<void, std::string> emit_text(std::string_view event, std::string payload_text,
                                             std::string_view target) override;
  std::expected<std::string, std::string> address(std::string_view label) const override;
  std::expected<void, std::string> navigate(std::string_view label, std::string_view to) override;
  std::expected<void, std::string> create(const WindowSpec& spec) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> close(std::string_view label) override;
  std::expected<void, std::string> destroy(std::string_view label) override;
  std::expected<void, std::string> set_menu(std::string_view label, const std::vector<MenuEntry>& menu) override;
  std::expected<void, std::string> set_event_handler(std::string_view label, WindowEventHandler handler) override;
  std::expected<void, std::string> set_page_load_handler(std::string_view label, PageLoadHandler handler) override;
  std::expected<void, std::string> harden(std::string_view label) override;
  std::expected<void, std::string> set_fullscreen(std::string_view label, bool on) override;
  std::expected<void, std::string> set_always_on_top(std::string_view label, bool on) override;
  std::expected<void, std::string> set_closable(std::string_view label, bool on) override;
  std::expected<void, std::string> set_minimizable(std::string_view label, bool on) override;
  std::expected<void, std::string> set_resizable(std::string_view label, bool on) override;
  std::expected<void, std::string> set_theme(std::string_view label, std::optional<Theme> theme) override;
  void evaluate(std::string_view label, std::string body, ScriptDone done,
                ScriptWorld world = ScriptWorld::page) override;
  void show_ending_notice(std::string_view text) override;
  // Test builds: what the backend holds about a window; null when there is none.
  nlohmann::json facts(std::string_view label);

  // --- Menus ------------------------------------------------------------------------
  std::expected<void, std::string> install_app_menu(const std::vector<MenuEntry>& menu) override;
  std::expected<void, std::string> set_item_enabled(std::string_view id, bool enabled) override;
  std::expected<void, std::string> set_submenu_enabled(std::string_view id, bool enabled) override;

 private:
  // The life cycle.
  void exit_request(int code);
  bool loop_cannot_take(int code);
  void release_bus_name();
  void on_activate();
  void end_past_guards(int signal_number);
  // The signals noted since the last look, each ended past the guards (main thread).
  void take_signals();
  [[noreturn]] void display_lost();
  // The hook of the process's end, once it is certain (main thread).
  void last_word();
  void watch_for_ends();

  // The windows.
  template <typename F>
  std::expected<void, std::string> with_window(std::string_view label, F&& f) {
    auto* w = window(label);
    if (!w) return no_window(label);
    f(w);
    return {};
  }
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
  void create_window(const config::WindowDefinition& def);
  WindowRec& make_window(const std::string& label, CoreAccess access, const std::string& title, int width, int height,
                         int min_width, int min_height, const std::vector<std::string>& scripts = {},
                         const std::vector<std::string>& isolated_scripts = {}, bool starts_on_own_page = true);
  void load_page(WindowRec& rec, const std::string& page);
  void focus_changed(GtkWidget* widget, bool focused);
  bool close_requested(GtkWidget* widget);
  void minimized(GtkWidget* widget);
  void destroyed(GtkWidget* widget);
  static void apply_functions(WindowRec& rec);
  static void restore_if_minimized(WindowRec& rec);

  // The menus.
  static std::string own_action(std::string_view id) { return "own-" + std::string(id); }
  static std::string submenu_action(std::string_view id) { return "submenu-" + std::string(id); }
  // The menu bar of the entries, every top-level one a submenu; the caller owns it.
  std::expected<GMenu*, std::string> menu_bar(const std::vector<MenuEntry>& menu, std::set<std::string>& own_ids,
                                              std::set<std::string>& submenu_ids);
  std::expected<void, std::string> append(GMenu* parent, const MenuEntry& e, std::set<std::string>& own_ids,
                                          std::set<std::string>& submenu_ids);
  static std::pair<const char*, const char*> standard_entry(StandardItem s);
  void add_action(const std::string& name, std::function<void()> fn);
  void add_standard_actions();
  std::expected<void, std::string> set_action_enabled(std::string action, std::string_view id, bool enabled,
                                                      bool submenu);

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
  ExitCause exit_cause_;                // what the final exit hears: an end past the guards names itself
  GtkWindow* ending_notice_ = nullptr;  // shown while the final exit waits
  std::optional<std::string> setup_error_;
  std::map<std::string, WindowRec, std::less<>> windows_;
  std::mutex menu_mutex_;
  std::set<std::string> own_ids_, submenu_ids_;
};

}  // namespace platform::linux_backend
