// The page scheme: the packaged pages under the program's own origin, each HTML answer with
// the content policy of its window, after the view's page hook.
#include <thread>

#include "config/page_assets.hpp"
#include "platform/linux/bridge_script.hpp"
#include "platform/linux/scheme_response.hpp"
#include "platform/linux/web_context.hpp"
#include "platform/ui.hpp"

namespace platform {

using linux_backend::finish;

namespace {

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

}  // namespace

// A development run's pages are all on the dev server's origin, and nothing of the packaged
// origin counts as the program's then (nothing loads from it).
std::string_view own_pages_origin() { return config::development_run() ? config::development_origin() : kOwnOrigin; }

bool is_own_page(std::string_view uri) {
  std::string_view origin = own_pages_origin();
  return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
}

std::string WebContext::html_policy(const std::string& label) const {
  if (auto known = policies_.find(label); known != policies_.end()) return known->second;
  std::vector<std::string> scripts;
  for (const auto& [view, script] : scripts_)
    if (!script.empty() && views_.at(view) == label) scripts.push_back(script);
  std::string policy = with_script_hashes(config_.content_policy, label, scripts);
  policies_[label] = policy;
  return policy;
}

std::string WebContext::with_script_hashes(std::string policy, const std::string& label,
                                           const std::vector<std::string>& scripts) const {
  std::string hashes;
  auto allow = [&hashes](const std::string& script) {
    std::string h = sha256_source(script);
    if (hashes.find(h) == std::string::npos) hashes += " " + h;
  };
  for (const auto& script : scripts) allow(script);
  bool talks = !scripts.empty();
  // A theme change may swap the script between this answer and the document's start.
  if (talks)
    for (const char* theme : {"light", "dark"}) allow(bridge_script(label, dispatcher_, theme));
  const std::string directive = "script-src 'self'";
  if (auto at = policy.find(directive); at != std::string::npos) policy.insert(at + directive.size(), hashes);
  return policy;
}

void WebContext::serve_page(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty()) path = "/";
  if (path == "/") path = "/index.html";
  const config::PageAsset* asset = config::find_page_asset(path);
  // A build without its pages says so in every window rather than leaving it blank.
  if (!asset && !config::pages_packed() && path.ends_with(".html"))
    return answer_page(request, path, core::SharedBytes{config::no_pages_document(), nullptr});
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

}  // namespace platform
