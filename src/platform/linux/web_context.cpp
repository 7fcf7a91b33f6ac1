// The one web context and its views: the persistent web storage, the schemes it registers
// (served in page_scheme.cpp and ipc_transport.cpp), each view's injected scripts, navigation
// approval, page loads and hardening.
#include "platform/linux/web_context.hpp"

#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>
#include <pthread.h>

#include "config/build_settings.hpp"
#include "core/atomic_file.hpp"
#include "platform/automation.hpp"
#include "platform/certificate_check.hpp"
#include "platform/linux/bridge_script.hpp"

namespace platform {

WebContext::WebContext(const config::AppConfig& config, std::optional<std::filesystem::path> data_dir, Hooks hooks)
    : config_(config), hooks_(std::move(hooks)) {
  // The pages are decoded while the first window is being built, so its loads find them ready.
  warm_ = std::thread([cache = pages_] {
    pthread_setname_np(pthread_self(), "page-warm");
    cache->warm();
  });
  WebKitWebsiteDataManager* manager;
  if (data_dir) {
    std::string data = (*data_dir / "webview").string();
    std::string cache = (*data_dir / "webview-cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  gchar* uuid = g_uuid_string_random();
  dispatcher_ = "__corvantis_" + std::string(uuid);
  g_free(uuid);
  for (auto& c : dispatcher_)
    if (c == '-') c = '_';

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const char* scheme : {"corvantis", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  if (automation_requested()) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "corvantis");
                       webkit_application_info_set_version(info, 1, 6, 8);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                          auto* ctx = static_cast<WebContext*>(s);
                                          return ctx->hooks_.automation_view ? ctx->hooks_.automation_view() : nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }
  webkit_web_context_register_uri_scheme(
      context_, "corvantis",
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<WebContext*>(self)->serve_page(r); }, this, nullptr);
  webkit_web_context_register_uri_scheme(
      context_, "ipc", [](WebKitURISchemeRequest* r, gpointer self) { static_cast<WebContext*>(self)->serve_ipc(r); },
      this, nullptr);
}

WebContext::~WebContext() {
  if (warm_.joinable()) warm_.join();
  if (context_) g_object_unref(context_);
}

namespace {
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self);

// Development builds that trust the local fake's certificate authority (the demo and the window
// tests) let a view load the fake's own pages too, as the service client already trusts them:
// the checkout the fake serves opens in the payment window. A certificate is let through only as
// the service client would take it: valid now, issued by that authority (the only one trusted
// here; what the server sends along is no authority), and naming the host it was presented by;
// it is then allowed for that host alone. Release builds have no such authority, and any other
// certificate error fails the load as before.
std::string chain_pem(GTlsCertificate* certificate) {
  std::string out;
  for (GTlsCertificate* c = certificate; c; c = g_tls_certificate_get_issuer(c)) {
    gchar* pem = nullptr;
    g_object_get(c, "certificate-pem", &pem, nullptr);
    if (pem) out += pem;
    g_free(pem);
  }
  return out;
}

gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                       gpointer context) {
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return FALSE;
  const char* host = g_uri_get_host(uri);
  bool issued = false;
  if (host && std::string_view(g_uri_get_scheme(uri)) == "https") {
    auto authority = core::read_file(std::string(config::build::test_ca_file));
    issued = authority && platform::issued_for_host(chain_pem(certificate), *authority, host);
  }
  if (issued)
    webkit_web_context_allow_tls_certificate_for_host(static_cast<WebKitWebContext*>(context), certificate, host);
  g_uri_unref(uri);
  if (!issued) return FALSE;
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

// The pattern of the program's pages for the user scripts: scheme and host, as WebKit's patterns
// name no port (the views that get the bridge never leave the program's own origin, port
// included, so no other page on the host is shown in them).
std::string own_pages_pattern() {
  std::string_view origin = own_pages_origin();
  auto host = origin.find("://") + 3;
  auto port = origin.find(':', host);
  return std::string(origin.substr(0, port)) + "/*";
}

void inject(WebKitUserContentManager* content, const std::string& script) {
  static const std::string pattern = own_pages_pattern();
  const gchar* const own[] = {pattern.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}
void inject_everywhere(WebKitUserContentManager* content, const std::vector<std::string>& scripts,
                       const char* world = nullptr) {
  for (const auto& script : scripts) {
    WebKitUserScript* user_script =
        world ? webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
}
}  // namespace

WebKitWebView* WebContext::create_view(const std::string& label, CoreAccess access, std::string_view theme,
                                       const std::vector<std::string>& scripts,
                                       const std::vector<std::string>& isolated_scripts, bool starts_on_own_page) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  inject_everywhere(content, scripts);
  inject_everywhere(content, isolated_scripts, kIsolatedWorld);
  std::string script;
  bool talks = access.bridge;
  if (talks) {
    script = bridge_script(label, dispatcher_, theme);
    inject(content, script);
    // In the page's own world: the page-side interface runs there. Windows that show outside
    // sites or frames never get it.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager* c, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<WebContext*>(self)->serve_message(c, message, reply);
                       return TRUE;
                     }),
                     this);
    // Test builds: a handler that answers at once, the floor the command round trip is
    // measured against.
    if (automation_requested()) {
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvantis_echo", nullptr);
      g_signal_connect(content, "script-message-with-reply-received::corvantis_echo",
                       G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer) -> gboolean {
                         webkit_script_message_reply_return_value(reply, message);
                         return TRUE;
                       }),
                       nullptr);
    }
  }
  std::string dev_policy;
  if (config::development_run() && starts_on_own_page) {
    std::vector<std::string> own;
    if (talks)
      for (const char* t : {"light", "dark"}) own.push_back(bridge_script(label, dispatcher_, t));
    if (!script.empty()) own.push_back(script);
    dev_policy = with_script_hashes(config_.dev_content_policy, label, own);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, "is-controlled-by-automation", gboolean(automation_requested()),
                                            "default-content-security-policy",
                                            dev_policy.empty() ? nullptr : dev_policy.c_str(), nullptr));
  if (talks) {
    message_views_[content] = view;
    auto& h = handlers_[view];
    h.own_pages_only = true;
    h.policy_connected = true;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  }
  if (!config::build::test_ca_file.empty())
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), context_);
  g_object_unref(content);
  views_[view] = label;
  access_[view] = access;
  scripts_[view] = std::move(script);
  policies_.clear();
  themes_[view] = std::string(theme);
  page_scripts_[view] = scripts;
  isolated_scripts_[view] = isolated_scripts;
  g_signal_connect(view, "destroy", G_CALLBACK(+[](WebKitWebView* v, gpointer self) {
                     auto* ctx = static_cast<WebContext*>(self);
                     ctx->views_.erase(v);
                     ctx->access_.erase(v);
                     ctx->scripts_.erase(v);
                     ctx->policies_.clear();
                     ctx->themes_.erase(v);
                     ctx->page_scripts_.erase(v);
                     ctx->isolated_scripts_.erase(v);
                     ctx->refused_once_.erase(v);
                     ctx->handlers_.erase(v);
                     // Messages still on their way find no handler; WebKit fails their calls.
                     WebKitUserContentManager* c = webkit_web_view_get_user_content_manager(v);
                     if (c && ctx->message_views_.erase(c)) {
                       g_signal_handlers_disconnect_by_data(c, ctx);
                       webkit_user_content_manager_unregister_script_message_handler(c, kMessageHandler);
                     }
                   }),
                   this);
  return view;
}

namespace {

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* ctx = static_cast<WebContext*>(self);
  const NavigationFilter* filter = ctx->navigation_filter(view);
  bool own_only = ctx->own_pages_only(view);
  if ((!filter || !*filter) && !own_only) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string_view to = uri ? uri : "";
  // The window's filter speaks first (it logs what it refuses).
  bool allowed = !filter || !*filter || (*filter)(to);
  if (allowed && (!own_only || is_own_page(to))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  std::optional<PageLoad::Stage> stage;
  if (event == WEBKIT_LOAD_COMMITTED) stage = PageLoad::Stage::Committed;
  if (event == WEBKIT_LOAD_FINISHED) stage = PageLoad::Stage::Finished;
  if (!stage) return;  // at the start of a load the view still reports the old address
  auto* ctx = static_cast<WebContext*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  std::string address = uri ? uri : "";
  bool failed = ctx->error_page_load(view, *stage, address);
  const PageLoadHandler* handler = ctx->page_load_handler(view);
  if (!handler || !*handler) return;
  // A copy: the handler may replace itself.
  PageLoadHandler run = *handler;
  run(PageLoad{*stage, std::move(address), failed});
}

// The view's own handler then shows its error page under the failing address, which commits
// like a page of that address; the handlers must not take it for one.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error, gpointer self) {
  // A load that failed after its page committed did show that page. A load given up for
  // another one, or handed elsewhere, gets no error page.
  bool given_up = error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                            g_error_matches(error, WEBKIT_POLICY_ERROR,
                                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                            g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD));
  bool no_error_page = event == WEBKIT_LOAD_COMMITTED || given_up;
  if (!no_error_page) static_cast<WebContext*>(self)->note_failed_load(view, failing_uri ? failing_uri : "");
  return FALSE;
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Pinch zoom comes as touchpad pinch events or as a second finger on a touch screen. Both
// are taken away in the view's "event" signal, which runs before the view's own handlers
// feed its gestures; one finger still scrolls and taps.
struct TouchState {
  std::set<GdkEventSequence*> active, blocked;
};

gboolean swallow_pinch(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* touch = static_cast<TouchState*>(data);
  switch (event->type) {
    case GDK_TOUCHPAD_PINCH:
      return TRUE;
    case GDK_TOUCH_BEGIN: {
      GdkEventSequence* seq = event->touch.sequence;
      if (!touch->active.empty()) {
        touch->blocked.insert(seq);
        return TRUE;
      }
      touch->active.insert(seq);
      return FALSE;
    }
    case GDK_TOUCH_UPDATE:
      return touch->blocked.contains(event->touch.sequence) ? TRUE : FALSE;
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: {
      GdkEventSequence* seq = event->touch.sequence;
      touch->active.erase(seq);
      return touch->blocked.erase(seq) > 0 ? TRUE : FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

const NavigationFilter* WebContext::navigation_filter(WebKitWebView* view) const {
  auto it = handlers_.find(view);
  return it == handlers_.end() ? nullptr : &it->second.navigation;
}

const PageLoadHandler* WebContext::page_load_handler(WebKitWebView* view) const {
  auto it = handlers_.find(view);
  return it == handlers_.end() ? nullptr : &it->second.page_load;
}

bool WebContext::own_pages_only(WebKitWebView* view) const {
  auto it = handlers_.find(view);
  return it != handlers_.end() && it->second.own_pages_only;
}

void WebContext::set_navigation_filter(WebKitWebView* view, NavigationFilter filter) {
  auto& h = handlers_[view];
  h.navigation = std::move(filter);
  if (!h.policy_connected) {
    h.policy_connected = true;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  }
}

void WebContext::set_page_load_handler(WebKitWebView* view, PageLoadHandler handler) {
  auto& h = handlers_[view];
  bool first = !h.page_load;
  h.page_load = std::move(handler);
  if (first) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  }
}

void WebContext::note_failed_load(WebKitWebView* view, std::string address) {
  auto it = handlers_.find(view);
  if (it == handlers_.end()) return;
  it->second.failed_address = std::move(address);
  it->second.error_page_committed = false;
}

bool WebContext::error_page_load(WebKitWebView* view, PageLoad::Stage stage, std::string_view address) {
  auto it = handlers_.find(view);
  if (it == handlers_.end() || !it->second.failed_address) return false;
  Handlers& h = it->second;
  bool same = *h.failed_address == address;
  if (stage == PageLoad::Stage::Committed) {
    if (!same) {
      h.failed_address.reset();  // another page arrived: the failure is over
      return false;
    }
    h.error_page_committed = true;
    return true;
  }
  // Finished: the failed load's own end, or that of its error page, which ends the failure.
  if (h.error_page_committed) {
    h.failed_address.reset();
    h.error_page_committed = false;
  }
  return same;
}

void WebContext::set_page_hook(WebKitWebView* view, PageHook hook) { handlers_[view].page_hook = std::move(hook); }

void WebContext::harden(WebKitWebView* view) {
  auto& h = handlers_[view];
  if (h.hardened) return;  // written once, when the window is made
  h.hardened = true;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
  auto* touch = new TouchState;
  g_object_set_data_full(G_OBJECT(view), "corvantis-touch", touch,
                         [](gpointer p) { delete static_cast<TouchState*>(p); });
  g_signal_connect(view, "event", G_CALLBACK(swallow_pinch), touch);
}

nlohmann::json WebContext::facts(WebKitWebView* view) const {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  auto connected = [view](const char* signal, gpointer fn) {
    guint id = g_signal_lookup(signal, G_OBJECT_TYPE(view));
    return g_signal_handler_find(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC), id, 0, nullptr, fn,
                                 nullptr) != 0;
  };
  const char* uri = webkit_web_view_get_uri(view);
  return {{"address", uri ? uri : ""},
          {"developerExtras", bool(webkit_settings_get_enable_developer_extras(settings))},
          {"backForwardGestures", bool(webkit_settings_get_enable_back_forward_navigation_gestures(settings))},
          {"contextMenu", !connected("context-menu", reinterpret_cast<gpointer>(refuse_context_menu))},
          {"pinchZoom", !connected("event", reinterpret_cast<gpointer>(swallow_pinch))},
          {"zoomLevel", webkit_web_view_get_zoom_level(view)}};
}

std::string WebContext::label_of(WebKitWebView* view) const {
  auto it = views_.find(view);
  return it == views_.end() ? std::string() : it->second;
}

void WebContext::set_theme(WebKitWebView* view, std::string_view theme) {
  auto label = views_.find(view);
  auto script = scripts_.find(view);
  if (label == views_.end() || script == scripts_.end() || script->second.empty()) return;
  std::string& current = themes_[view];
  if (current == theme) return;
  current = std::string(theme);
  // The bridge is the only script these views carry, so it is replaced whole.
  script->second = bridge_script(label->second, dispatcher_, theme);
  policies_.clear();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_remove_all_scripts(content);
  inject_everywhere(content, page_scripts_[view]);
  inject_everywhere(content, isolated_scripts_[view], kIsolatedWorld);
  inject(content, script->second);
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_own_page(uri)) return;
  std::string call = "window[" + nlohmann::json(dispatcher_).dump() + "](\"theme\"," +
                     nlohmann::json(std::string(theme)).dump() + ");";
  webkit_web_view_evaluate_javascript(view, call.c_str(), gssize(call.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace platform
