#pragma once
// The configuration built into the program: identity, version, the main window, the
// content policies and the packaging settings. Every value is a literal of this build;
// nothing at run time changes it.
#include <string>
#include <vector>

namespace config {

struct WindowDefinition {
  std::string label;
  std::string page;  // relative to the page root, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focus = true;
  bool centered = false;
  bool always_on_top = false;
  bool fullscreen = false;
  // Overlay title bar with hidden title: takes effect on macOS only.
  bool overlay_title_bar = false;
  bool hidden_title = false;
  // Its pages get the page-side interface of the core, and may use the shell's built-in
  // operations (the window's title).
  bool talks_to_core = false;
  bool shell_operations = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The id of the program's desktop entry on Linux ("<id>.desktop", installed with its icon
  // "<id>" by tools/desktop/install-desktop-entry.sh and a package), the application id the
  // program is packaged under. The identifier above already ends in ".desktop", so it cannot
  // be the entry's own name.
  std::string desktop_entry;
  std::vector<WindowDefinition> windows;
  std::string content_policy;
  // A development run's pages come from the pages' dev server at `dev_url` (with its
  // trailing "/") under `dev_content_policy`. Both are empty in a build that offers no
  // development run.
  std::string dev_content_policy;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::string licence;
  std::vector<std::string> sidecars;
  UpdaterSettings updater;

  const WindowDefinition* window(std::string_view label) const;
};

// Builds the one configuration of this build. Cannot fail; called once at start-up.
AppConfig build_app_config();

// A development run ("--dev-pages"): every window loads its pages from the pages' dev server
// instead of the packaged ones. Asked for before anything else starts; a build without a
// development address ignores it, so a release never leaves its packaged pages.
void start_development_run();
bool development_run();
// The origin a development run's pages are on ("http://localhost:1420", no trailing "/"); empty
// in a build that offers none.
std::string_view development_origin();

}  // namespace config
