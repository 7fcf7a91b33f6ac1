#pragma once
// The window services the features need, addressed by window label ("main", "exam", …).
// Calls are made on the main thread. Failures of show, focus and the like are reported
// as values; most callers ignore them.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/shared_bytes.hpp"
#include "platform/menu.hpp"

namespace platform {

// Something that happened to a window, handed to its event handler on the main thread.
struct WindowEvent {
  enum class Kind {
    CloseRequested,  // the student or the window manager asked to close it
    Destroyed,       // it is gone (delivered after the window and its page went)
    Focused,
    Unfocused,
  };
  Kind kind = Kind::CloseRequested;
  // A handler of CloseRequested sets this to keep the window open.
  bool prevent_close = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

// A load of a window's page that got far enough to show something. Committed comes when
// the view reports the new address; Finished when the load ended (also a failed one).
// Each is delivered once per load.
struct PageLoad {
  enum class Stage { Committed, Finished };
  Stage stage = Stage::Committed;
  std::string address;
  // The address could not be loaded: the view shows its own error page under that address
  // (a Committed with this set is that page arriving, not the address's own).
  bool failed = false;
};
using PageLoadHandler = std::function<void(const PageLoad&)>;

// Answers whether the window may navigate to an address (its pages and frames).
using NavigationFilter = std::function<bool(std::string_view address)>;

// The answer the shell prepared for a request of one of the program's own pages; a window's
// page hook may change it before it is sent. An empty content type sends no Content-Type.
struct PageResponse {
  int status = 200;
  std::string content_type;
  // The answer's bytes: `shared` when set (a packaged file, handed on without a copy), else
  // `body`. A hook that changes the bytes uses set_body.
  std::string body;
  std::optional<core::SharedBytes> shared;
  void set_body(std::string bytes) {
    body = std::move(bytes);
    shared.reset();
  }
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};
// Called on the main thread for every request of the program's own pages made by the
// window's view, with the request's address.
using PageHook = std::function<void(std::string_view address, PageResponse& response)>;

// What the program's own pages in a window may reach of the core. The window's creator
// decides; the backend gives the pages no more than this and tells them what they have.
struct CoreAccess {
  // The page-side interface: commands and events. A window that has it never leaves the
  // program's own pages, whatever its navigation filter allows.
  bool bridge = false;
  // The shell's built-in operations (setting the window's title).
  bool shell_operations = false;
};

// A window to create.
struct WindowSpec {
  std::string label;
  std::string page;     // relative to the program's own page root, e.g. "index.html#/exam/room"
  std::string address;  // an absolute address to load instead of `page`, when set
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool centered = false;
  NavigationFilter navigation;  // none lets every navigation go ahead
  // Scripts run at the start of every page of the window (top frame), in this order.
  std::vector<std::string> scripts;
  // Scripts run after those, in the program's own script world: they share the page's
  // document but none of its script objects, so the page's scripts can neither read nor
  // call what these define.
  std::vector<std::string> isolated_scripts;
  PageHook page_hook;  // none leaves the answers as prepared
  CoreAccess access;   // none: the window's pages cannot reach the core
};

// A window's forced look. A window with none follows the desktop's light or dark mode and
// changes with it.
enum class Theme { light, dark };

// Whether an address lies on the origin the program serves its own pages from.
bool is_own_page(std::string_view address);

// That origin: scheme "://" host, without a trailing "/".
std::string_view own_pages_origin();

// Where a script runs: among the page's own scripts, or in the program's own world beside
// them (see WindowSpec::isolated_scripts).
enum class ScriptWorld { page, isolated };

// The outcome of a script run in a page: its value as JSON, or why it failed.
using ScriptDone = std::function<void(std::expected<nlohmann::json, std::string>)>;

class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) const = 0;
  // The labels of the open windows, in no particular order.
  virtual std::vector<std::string> labels() const = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  virtual std::expected<void, std::string> center(std::string_view label) = 0;
  // Sends a named event with its JSON payload to the program's own pages: to every
  // window, or only to the window with the given label.
  virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload,
                                                std::string_view target = {}) = 0;
  // The same with the payload already written as JSON text: a record written by its own
  // writer keeps its fields in their declared order (a JSON value would sort its keys).
  virtual std::expected<void, std::string> emit_text(std::string_view event, std::string payload_text,
                                                     std::string_view target = {}) = 0;

  // The address the window's view shows now.
  virtual std::expected<std::string, std::string> address(std::string_view label) const = 0;
  // Loads another address in the window, as a link would (its navigation filter applies).
  virtual std::expected<void, std::string> navigate(std::string_view label, std::string_view address) = 0;

  // Creates and shows a window with its page; fails when the label is taken.
  virtual std::expected<void, std::string> create(const WindowSpec& spec) = 0;
  virtual std::expected<void, std::string> hide(std::string_view label) = 0;
  // Asks the window to close as its close button would: its close handling applies.
  virtual std::expected<void, std::string> close(std::string_view label) = 0;
  // Destroys the window without a close request; its Destroyed event still comes.
  virtual std::expected<void, std::string> destroy(std::string_view label) = 0;
  // Gives the window a menu of its own instead of the application menu.
  virtual std::expected<void, std::string> set_menu(std::string_view label, const std::vector<MenuEntry>& menu) = 0;
  virtual std::expected<void, std::string> set_event_handler(std::string_view label, WindowEventHandler handler) = 0;
  virtual std::expected<void, std::string> set_page_load_handler(std::string_view label, PageLoadHandler handler) = 0;
  // Locks the window's web view against the engine's own tools: developer tools, history
  // gestures, its context menu and pinch zoom.
  virtual std::expected<void, std::string> harden(std::string_view label) = 0;

  // What kiosk mode changes. A window that is not closable refuses close requests; one
  // that is not minimisable is restored as soon as it is minimised; not resizable keeps
  // the window manager from resizing or maximising it.
  virtual std::expected<void, std::string> set_fullscreen(std::string_view label, bool on) = 0;
  virtual std::expected<void, std::string> set_always_on_top(std::string_view label, bool on) = 0;
  virtual std::expected<void, std::string> set_closable(std::string_view label, bool on) = 0;
  virtual std::expected<void, std::string> set_minimizable(std::string_view label, bool on) = 0;
  virtual std::expected<void, std::string> set_resizable(std::string_view label, bool on) = 0;

  // Forces the window's look, or with none lets it follow the desktop again. Its page reads
  // the look it ends up with from its theme and hears of a change through its theme
  // callbacks. GTK's own widgets (the menu bar) share one look across the program: the
  // latest theme asked for sets it.
  virtual std::expected<void, std::string> set_theme(std::string_view label, std::optional<Theme> theme) = 0;

  // Runs a script body in the window's page (it may return a promise); `done` gets the
  // value, on the main thread.
  virtual void evaluate(std::string_view label, std::string body, ScriptDone done,
                        ScriptWorld world = ScriptWorld::page) = 0;

  // The program is ending and waits for work it must not drop: every window is hidden and a
  // small one of the program's own shows `text` alone, answering the desktop while the main
  // loop runs, until the process ends. Nothing undoes it.
  virtual void show_ending_notice(std::string_view text) = 0;
};

}  // namespace platform
