#pragma once
// The one web context of the program: the persistent web storage shared by every window,
// the page scheme that serves the packaged pages and the command scheme of the bridge.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "config/page_cache.hpp"
#include "core/shared_bytes.hpp"
#include "platform/web.hpp"
#include "platform/windows.hpp"

namespace platform {

inline constexpr std::string_view kOwnOrigin = "corvantis://localhost";

class WebContext {
 public:
  struct Hooks {
    std::function<void(IpcCall, IpcReply)> on_ipc;
    std::function<void(std::string_view window, std::string_view why)> on_refused_call;
    // Built-in operations of the shell that pages may use (the window title).
    std::function<void(std::string_view window, std::string_view title)> set_title;
    // Test builds under WebDriver: the view an automation session drives.
    std::function<WebKitWebView*()> automation_view;
  };

  // data_dir: where web storage persists; none keeps it in memory.
  WebContext(const config::AppConfig& config, std::optional<std::filesystem::path> data_dir, Hooks hooks);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  // A web view for a window label, with the page-side interface injected when its access
  // has the bridge; its pages start with the given theme ("light" or "dark").
  // `scripts` run at the start of every page of the view (top frame), whatever its origin.
  // `isolated_scripts` run after them in the program's own script world.
  // In a development run, a view whose window starts on one of the program's pages keeps the
  // development content policy for everything it loads (the dev server's answers carry none
  // of the program's); one that starts on an outside site (payment, provider) does not.
  WebKitWebView* create_view(const std::string& label, CoreAccess access, std::string_view theme,
                             const std::vector<std::string>& scripts = {},
                             const std::vector<std::string>& isolated_scripts = {}, bool starts_on_own_page = true);

  // The name of the program's own script world in its views.
  static constexpr const char* kIsolatedWorld = "corvantis-shell";

  // Gives the view's pages another theme: the page shown now hears of it through its theme
  // callbacks and every later page starts with it. The same theme again changes nothing.
  void set_theme(WebKitWebView* view, std::string_view theme);

  // Evaluates the dispatcher in every view of the program's own pages (or those of one
  // label), in emission order.
  void deliver_event(std::string_view event, const std::string& payload_json, std::string_view target);
  void deliver_focus(WebKitWebView* view, bool focused);

  // The label of a view created here; empty when it is not ours.
  std::string label_of(WebKitWebView* view) const;

  // Navigations the filter refuses are ignored (frames included, new windows too).
  void set_navigation_filter(WebKitWebView* view, NavigationFilter filter);
  // Committed and finished loads of the view, each once per load.
  void set_page_load_handler(WebKitWebView* view, PageLoadHandler handler);
  // Sees, and may change, every answer to the view's requests of the program's own pages.
  void set_page_hook(WebKitWebView* view, PageHook hook);
  // No developer tools, no history gestures, no context menu, no pinch zoom.
  void harden(WebKitWebView* view);
  // The view's settings and locks as they stand, for test builds.
  nlohmann::json facts(WebKitWebView* view) const;

  const NavigationFilter* navigation_filter(WebKitWebView* view) const;
  bool own_pages_only(WebKitWebView* view) const;
  const PageLoadHandler* page_load_handler(WebKitWebView* view) const;
  // Notes a failed load of the view and tells whether a load of `address` now reaching
  // `stage` is the view's error page for it.
  void note_failed_load(WebKitWebView* view, std::string address);
  bool error_page_load(WebKitWebView* view, PageLoad::Stage stage, std::string_view address);

  const std::string& dispatcher() const { return dispatcher_; }
  // The WebKit context itself, for the benchmarks that measure the transport beside it.
  WebKitWebContext* context() const { return context_; }

 private:
  void serve_page(WebKitURISchemeRequest* request);
  // Answers a page request with a packaged file's bytes, a failure's text, or (an empty
  // failure) not found, after the view's page hook.
  void answer_page(WebKitURISchemeRequest* request, const std::string& path,
                   std::expected<core::SharedBytes, std::string> bytes);
  void serve_ipc(WebKitURISchemeRequest* request);
  // A small command sent through the view's script message handler.
  void serve_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply);
  // Why a call from this view is refused before anything of it is decoded, or none.
  std::optional<std::string_view> refusal(WebKitWebView* view) const;
  // Runs a call that passed the checks; `answer` is called exactly once, on the main thread.
  void dispatch(WebKitWebView* view, std::string command, std::string body, IpcReply answer);
  void note_refused(WebKitWebView* view, std::string_view why);
  void refuse(WebKitURISchemeRequest* request, WebKitWebView* view, std::string_view why);
  std::string html_policy(const std::string& label) const;
  // `policy` with the hashes of the scripts the shell injects into the label's pages.
  std::string with_script_hashes(std::string policy, const std::string& label,
                                 const std::vector<std::string>& scripts) const;

  const config::AppConfig& config_;
  Hooks hooks_;
  WebKitWebContext* context_ = nullptr;
  std::string dispatcher_;
  std::map<WebKitWebView*, std::string> views_;    // view -> window label
  std::map<WebKitWebView*, CoreAccess> access_;    // view -> what its own pages may reach
  std::map<WebKitWebView*, std::string> scripts_;  // view -> its injected script
  // label -> the content policy of its pages, built from the scripts above; emptied whenever
  // they change, so that a page load does not hash every script again.
  mutable std::map<std::string, std::string> policies_;
  std::map<WebKitWebView*, std::string> themes_;                         // view -> the theme its pages have
  std::map<WebKitWebView*, std::vector<std::string>> page_scripts_;      // view -> scripts of every page
  std::map<WebKitWebView*, std::vector<std::string>> isolated_scripts_;  // view -> the same, own world
  std::set<WebKitWebView*> refused_once_;
  std::map<WebKitUserContentManager*, WebKitWebView*> message_views_;  // the handler's view
  struct Handlers {
    NavigationFilter navigation;
    bool policy_connected = false;
    // A view with the message handler never leaves the program's own pages, whatever its
    // filter allows: a foreign page in it could post to the handler.
    bool own_pages_only = false;
    PageLoadHandler page_load;
    PageHook page_hook;
    bool hardened = false;
    // The address whose load failed last, until the view's error page for it has finished
    // or another address commits.
    std::optional<std::string> failed_address;
    bool error_page_committed = false;
  };
  std::map<WebKitWebView*, Handlers> handlers_;
  std::shared_ptr<config::PageCache> pages_ = std::make_shared<config::PageCache>();
  // Answers that finish after a decode find the context through this, or find it gone.
  std::shared_ptr<WebContext*> alive_ = std::make_shared<WebContext*>(this);
  std::thread warm_;
};

}  // namespace platform
