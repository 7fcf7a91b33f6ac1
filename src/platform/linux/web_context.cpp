#include "platform/linux/web_context.hpp"

#include <libsoup/soup.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/page_assets.hpp"
#include "platform/automation.hpp"
#include "platform/linux/bridge_script.hpp"
#include "platform/ui.hpp"

namespace platform {
namespace {

constexpr std::size_t kMaxCallBody = 64u << 20;

std::string sha256_source(const std::string& text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), text.size());
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

// The answer's bytes go to WebKit as they are: the stream keeps their owner alive until the
// page has read them.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type,
            core::SharedBytes body, const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owner = new std::shared_ptr<const void>(std::move(body.owner));
  auto* bytes = g_bytes_new_with_free_func(body.view.data(), body.view.size(),
                                           [](gpointer p) { delete static_cast<std::shared_ptr<const void>*>(p); },
                                           owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.view.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces what set_content_type gave, so the type is repeated in it.
  if (!content_type.empty()) soup_message_headers_append(h, "Content-Type", std::string(content_type).c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  finish(request, status, content_type, core::SharedBytes::of(std::move(body)), headers);
}

std::string read_body(WebKitURISchemeRequest* request, bool& too_large) {
  std::string body;
  too_large = false;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char buffer[16384];
  while (true) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    if (body.size() + std::size_t(n) > kMaxCallBody) {
      too_large = true;
      break;
    }
    body.append(buffer, std::size_t(n));
  }
  g_object_unref(in);
  return body;
}

std::string percent_decode(std::string_view s) {
  gchar* d = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
  if (!d) return {};
  std::string out(d);
  g_free(d);
  return out;
}

}  // namespace

std::string_view own_pages_origin() { return kOwnOrigin; }

bool is_own_page(std::string_view uri) {
  return uri.starts_with(kOwnOrigin) && uri.size() > kOwnOrigin.size() &&
         uri[kOwnOrigin.size()] == '/';
}

WebContext::WebContext(const config::AppConfig& config,
                       std::optional<std::filesystem::path> data_dir, Hooks hooks)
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
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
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
                                          return ctx->hooks_.automation_view ? ctx->hooks_.automation_view()
                                                                             : nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }
  webkit_web_context_register_uri_scheme(
      context_, "corvantis",
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<WebContext*>(self)->serve_page(r); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      context_, "ipc",
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<WebContext*>(self)->serve_ipc(r); },
      this, nullptr);
}

WebContext::~WebContext() {
  if (warm_.joinable()) warm_.join();
  if (context_) g_object_unref(context_);
}

namespace {
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self);

void inject(WebKitUserContentManager* content, const std::string& script) {
  static const gchar* const own[] = {"corvantis://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
                                       const std::vector<std::string>& isolated_scripts) {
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
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation",
                                            gboolean(automation_requested()), nullptr));
  if (talks) {
    message_views_[content] = view;
    auto& h = handlers_[view];
    h.own_pages_only = true;
    h.policy_connected = true;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  }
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

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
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
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                        gpointer self) {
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
    return g_signal_handler_find(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC), id, 0,
                                 nullptr, fn, nullptr) != 0;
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

std::string WebContext::html_policy(const std::string& label) const {
  if (auto known = policies_.find(label); known != policies_.end()) return known->second;
  std::string policy = config_.content_policy;
  std::string hashes;
  auto allow = [&hashes](const std::string& script) {
    std::string h = sha256_source(script);
    if (hashes.find(h) == std::string::npos) hashes += " " + h;
  };
  bool talks = false;
  for (const auto& [view, script] : scripts_)
    if (!script.empty() && views_.at(view) == label) {
      allow(script);
      talks = true;
    }
  // A theme change may swap the script between this answer and the document's start.
  if (talks)
    for (const char* theme : {"light", "dark"}) allow(bridge_script(label, dispatcher_, theme));
  const std::string directive = "script-src 'self'";
  if (auto at = policy.find(directive); at != std::string::npos)
    policy.insert(at + directive.size(), hashes);
  policies_[label] = policy;
  return policy;
}

void WebContext::serve_page(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty()) path = "/";
  if (path == "/") path = "/index.html";
  const config::PageAsset* asset = config::find_page_asset(path);
  if (!asset) return answer_page(request, path, std::unexpected(std::string()));
  if (auto bytes = pages_->ready(*asset)) return answer_page(request, path, std::move(*bytes));
  // Not decoded yet (a load racing the warm-up): the decode runs off the main thread and the
  // answer follows on it. WebKit keeps waiting for a request that is finished later.
  g_object_ref(request);
  std::thread([cache = pages_, asset, request, path = std::move(path), alive = std::weak_ptr(alive_)]() mutable {
    auto bytes = cache->load(*asset);
    ui::post([request, path = std::move(path), bytes = std::move(bytes), alive]() mutable {
      if (auto self = alive.lock())
        (*self)->answer_page(request, path, std::move(bytes));
      else
        finish(request, 503, "text/plain; charset=utf-8", std::string("the program is closing"), {});
      g_object_unref(request);
    });
  }).detach();
}

void WebContext::answer_page(WebKitURISchemeRequest* request, const std::string& path,
                             std::expected<core::SharedBytes, std::string> bytes) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  PageResponse response;
  if (!bytes && bytes.error().empty()) {
    response = {404, "text/plain; charset=utf-8", "not found", {}, {}};
  } else if (!bytes) {
    response = {500, "text/plain; charset=utf-8", bytes.error(), {}, {}};
  } else {
    response.content_type = std::string(config::content_type_for(path));
    response.shared = std::move(*bytes);
    if (std::string_view(response.content_type).starts_with("text/html"))
      response.headers.emplace_back("Content-Security-Policy", html_policy(label_of(view)));
  }
  if (auto it = handlers_.find(view); it != handlers_.end() && it->second.page_hook) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    PageHook hook = it->second.page_hook;  // a copy: the hook may replace itself
    hook(uri ? uri : "", response);
  }
  if (response.shared)
    finish(request, response.status, response.content_type, std::move(*response.shared), response.headers);
  else
    finish(request, response.status, response.content_type, std::move(response.body), response.headers);
}

void WebContext::note_refused(WebKitWebView* view, std::string_view why) {
  if (view && refused_once_.insert(view).second && hooks_.on_refused_call)
    hooks_.on_refused_call(label_of(view), why);
}

void WebContext::refuse(WebKitURISchemeRequest* request, WebKitWebView* view, std::string_view why) {
  note_refused(view, why);
  finish(request, 403, "text/plain; charset=utf-8", "refused", {});
}

std::optional<std::string_view> WebContext::refusal(WebKitWebView* view) const {
  if (!view || label_of(view).empty()) return "the calling view is not the program's";
  const char* shown = webkit_web_view_get_uri(view);
  if (!shown || !is_own_page(shown)) return "the calling view does not show one of the program's pages";
  return std::nullopt;
}

void WebContext::serve_ipc(WebKitURISchemeRequest* request) {
  // A foreign page can aim a request at this scheme too (CORS only hides the answer), so
  // nothing is decoded before the caller is known to be one of our own pages.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::string label = label_of(view);
  if (!view || label.empty()) return refuse(request, view, "the calling view is not the program's");
  if (!origin || std::string_view(origin) != kOwnOrigin)
    return refuse(request, view, "the call did not come from the program's own origin");
  if (!method || std::string_view(method) != "POST")
    return refuse(request, view, "the call was not a POST");
  if (auto why = refusal(view)) return refuse(request, view, *why);

  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", std::string(kOwnOrigin)}, {"Cache-Control", "no-store"}};
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string command = percent_decode(path.empty() ? path : std::string_view(path).substr(1));
  bool too_large = false;
  std::string body = read_body(request, too_large);
  if (too_large) {
    finish(request, 413, "application/json", "\"the call's arguments are too large\"", cors);
    return;
  }
  g_object_ref(request);
  dispatch(view, std::move(command), std::move(body), [request, cors](IpcAnswer answer) {
    finish(request, answer.status, answer.content_type, std::move(answer.body), cors);
    g_object_unref(request);
  });
}

namespace {

// One page call over the message handler. It is answered exactly once: with the command's
// answer, or, when the answer never comes (the work was dropped), with an error, so WebKit's
// reply is never left unanswered.
class MessageCall {
 public:
  MessageCall(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  MessageCall(const MessageCall&) = delete;
  MessageCall& operator=(const MessageCall&) = delete;
  ~MessageCall() {
    if (!reply_) return;
    auto* reply = reply_;
    auto* context = context_;
    auto drop = [reply, context] {
      webkit_script_message_reply_return_error_message(reply, "the call ended without an answer");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (ui::on_main_thread())
      drop();
    else
      ui::post(std::move(drop));
  }

  // On the main thread.
  void answer(IpcAnswer a) {
    if (!reply_) return;
    JSCValue* value = encode(std::move(a));
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  JSCValue* text_value(const std::string& text) {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* v = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    return v;
  }
  JSCValue* pair(const char* kind, const std::string& text) {
    JSCValue* array = jsc_value_new_array(context_, G_TYPE_NONE);
    JSCValue* k = jsc_value_new_string(context_, kind);
    JSCValue* t = text_value(text);
    jsc_value_object_set_property_at_index(array, 0, k);
    jsc_value_object_set_property_at_index(array, 1, t);
    g_object_unref(k);
    g_object_unref(t);
    return array;
  }
  // A JSON answer is its text; text ["text", t]; raw bytes ["bytes", one character per byte];
  // a failure ["fail", its JSON text] (what the page reads from a refused fetch, too).
  JSCValue* encode(IpcAnswer a) {
    std::string_view type = a.content_type;
    if (a.status != 200) return pair("fail", a.body);
    if (type.starts_with("application/octet-stream")) {
      // A reply cannot carry an ArrayBuffer, so each byte becomes the character of its
      // value (bulk answers keep the command scheme; this is the rare small one).
      std::string chars;
      chars.reserve(a.body.size() * 2);
      for (unsigned char c : a.body) {
        if (c < 0x80) {
          chars.push_back(char(c));
        } else {
          chars.push_back(char(0xC0 | (c >> 6)));
          chars.push_back(char(0x80 | (c & 0x3F)));
        }
      }
      return pair("bytes", chars);
    }
    if (type.starts_with("text/plain")) return pair("text", a.body);
    return text_value(a.body);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The message the page-side interface posts: [command, the arguments' JSON text].
std::optional<std::pair<std::string, std::string>> read_message(JSCValue* message) {
  if (!message || !jsc_value_is_array(message)) return std::nullopt;
  auto element = [message](guint i) -> std::optional<std::string> {
    JSCValue* v = jsc_value_object_get_property_at_index(message, i);
    std::optional<std::string> out;
    if (v && jsc_value_is_string(v)) {
      GBytes* bytes = jsc_value_to_string_as_bytes(v);
      gsize n = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
      // The bytes end with the string's terminating NUL.
      if (data && n > 0 && data[n - 1] == '\0') --n;
      out.emplace(data ? data : "", n);
      g_bytes_unref(bytes);
    }
    if (v) g_object_unref(v);
    return out;
  };
  JSCValue* length = jsc_value_object_get_property(message, "length");
  bool two = length && jsc_value_is_number(length) && jsc_value_to_int32(length) == 2;
  if (length) g_object_unref(length);
  if (!two) return std::nullopt;
  auto command = element(0);
  if (!command) return std::nullopt;
  auto body = element(1);
  if (!body) return std::nullopt;
  return std::make_pair(std::move(*command), std::move(*body));
}

}  // namespace

void WebContext::serve_message(WebKitUserContentManager* content, JSCValue* message,
                               WebKitScriptMessageReply* reply) {
  // The signal does not say which page sent the message, only which view's handler got it:
  // the view must show one of the program's pages now, and views with the handler never
  // navigate anywhere else (see create_view), so no foreign page can have sent it.
  auto call = std::make_shared<MessageCall>(reply, jsc_value_get_context(message));
  auto it = message_views_.find(content);
  WebKitWebView* view = it == message_views_.end() ? nullptr : it->second;
  if (auto why = refusal(view)) {
    note_refused(view, *why);
    return call->answer(IpcAnswer{403, "text/plain; charset=utf-8", "refused"});
  }
  auto read = read_message(message);
  if (!read) return call->answer(IpcAnswer{400, "application/json", "\"the call could not be read\""});
  if (read->second.size() > kMaxCallBody)
    return call->answer(IpcAnswer{413, "application/json", "\"the call's arguments are too large\""});
  dispatch(view, std::move(read->first), std::move(read->second),
           [call](IpcAnswer answer) { call->answer(std::move(answer)); });
}

void WebContext::dispatch(WebKitWebView* view, std::string command, std::string body, IpcReply answer) {
  std::string label = label_of(view);
  if (command == "__window/set_title") {
    auto granted = access_.find(view);
    if (granted == access_.end() || !granted->second.shell_operations) return answer(IpcAnswer{403, "application/json", "\"not allowed in this window\""});
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("title") || !parsed["title"].is_string())
      return answer(IpcAnswer{400, "application/json", "\"the title must be a string\""});
    std::string title = parsed["title"].get<std::string>();
    if (hooks_.set_title) hooks_.set_title(label, title);
    return answer(IpcAnswer{200, "application/json", "null"});
  }
  auto settled = std::make_shared<std::atomic<bool>>(false);
  IpcReply reply = [answer = std::move(answer), settled](IpcAnswer a) mutable {
    if (settled->exchange(true)) return;
    if (ui::on_main_thread()) return answer(std::move(a));
    ui::post([answer = std::move(answer), a = std::move(a)]() mutable { answer(std::move(a)); });
  };
  if (hooks_.on_ipc)
    hooks_.on_ipc(IpcCall{std::move(command), std::move(body), label}, std::move(reply));
  else
    reply(IpcAnswer{404, "application/json", "\"no command handler\""});
}

void WebContext::deliver_event(std::string_view event, const std::string& payload_json,
                               std::string_view target) {
  nlohmann::json name = std::string(event);
  nlohmann::json to = std::string(target);
  std::string script = "window[" + nlohmann::json(dispatcher_).dump() + "](\"event\"," + name.dump() +
                       "," + payload_json + "," + to.dump() + ");";
  for (const auto& [view, label] : views_) {
    if (!target.empty() && label != target) continue;
    if (scripts_[view].empty()) continue;  // no interface in this window
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_own_page(uri)) continue;
    webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void WebContext::deliver_focus(WebKitWebView* view, bool focused) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_own_page(uri) || scripts_[view].empty()) return;
  std::string script = "window[" + nlohmann::json(dispatcher_).dump() + "](\"focus\"," +
                       (focused ? "true" : "false") + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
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
  webkit_web_view_evaluate_javascript(view, call.c_str(), gssize(call.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace platform
