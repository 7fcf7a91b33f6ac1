// The page transport beside its floor, in one page of one run: the program's own web context
// (its page scheme, its command scheme, its injected page-side bridge) and, registered on the
// same context, a bare scheme that answers prebuilt bytes and does nothing else.
//   small    `host`-sized command through the bridge   beside a bare GET of the page scheme
//   bulk     a text answer of 136 KiB and 1.24 MiB       beside a bare GET of as many bytes
//            (and the same text as a JSON string, the form bulk answers had before)
//   assets   packaged files served by the page scheme    beside a bare GET of the same size
// Each pair runs in alternating batches; the figure is the ratio of the medians.
//   bench/page_transport.sh [build dir]   (a display is needed: it runs under Xvfb)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "config/page_assets.hpp"
#include "platform/linux/web_context.hpp"
#include "shell/bridge.hpp"

namespace {

constexpr std::size_t kSmall = 136 * 1024;
constexpr std::size_t kLarge = 1300234;  // 1.24 MiB

// The bare scheme: "/text/<n>" or "/bytes/<n>", n bytes built once, answered as they are.
void serve_bare(WebKitURISchemeRequest* request, gpointer) {
  static std::map<std::string, GBytes*> bodies;
  std::string path = webkit_uri_scheme_request_get_path(request);
  bool text = path.starts_with("/text/");
  std::size_t n = std::strtoull(path.c_str() + (text ? 6 : 7), nullptr, 10);
  GBytes*& body = bodies[path];
  if (!body) body = g_bytes_new_take(g_strnfill(n, 'x'), n);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(n));
  const char* type = text ? "text/plain; charset=utf-8" : "application/octet-stream";
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", "corvantis://localhost");
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::vector<shell::CommandRow> rows() {
  using shell::arg;
  using shell::at_once;
  using shell::CommandContext;
  using shell::Outcome;
  // The texts are built once; each answer copies one (a command reads its text from
  // somewhere too), so the pair measures the transport.
  static const std::string small(kSmall, 'x'), large(kLarge, 'x');
  auto text_of = [](std::uint32_t n) -> const std::string& { return n == kSmall ? small : large; };
  return {
      at_once("bench_small",
              [](const CommandContext&) {
                return Outcome::ok({{"platform", "linux"}});
              }),
      at_once(
          "bench_text", [text_of](const CommandContext&, std::uint32_t n) { return Outcome::text(text_of(n)); },
          arg<std::uint32_t>("bytes")),
      at_once(
          "bench_json", [text_of](const CommandContext&, std::uint32_t n) { return Outcome::ok(text_of(n)); },
          arg<std::uint32_t>("bytes")),
  };
}

const char* kScript = R"JS(
const batch = 10;
async function pair(rounds, bare, ours) {
  const a = [], b = [];
  for (let i = 0; i < rounds; i++) {
    for (const [f, t] of i % 2 ? [[bare, a], [ours, b]] : [[ours, b], [bare, a]]) {
      const s = performance.now();
      for (let j = 0; j < batch; j++) await f();
      t.push((performance.now() - s) / batch);
    }
  }
  const stat = (t) => {
    t.sort((x, y) => x - y);
    return {p50: +t[Math.floor(t.length / 2)].toFixed(4), p99: +t[Math.floor(t.length * 0.99)].toFixed(4)};
  };
  const x = stat(a), y = stat(b);
  return {bareMs: x, oursMs: y, ratio: +(y.p50 / x.p50).toFixed(3)};
}
const noStore = {cache: "no-store"};
const invoke = (c, a) => window.__corvantis.invoke(c, a);
const out = {};
document.title = "small";
out.small = await pair(ROUNDS * 4, () => fetch("corvantis://localhost/__none", noStore).then(r => r.text()),
                       () => invoke("bench_small", {}));
for (const n of SIZES) {
  const bare = () => fetch("bare://localhost/text/" + n, noStore).then(r => r.text());
  document.title = "text " + n;
  out["text " + n] = await pair(ROUNDS, bare, () => invoke("bench_text", {bytes: n}));
  out["json string " + n] = await pair(ROUNDS, bare, () => invoke("bench_json", {bytes: n}));
}
for (const [path, size] of ASSETS) {
  document.title = "asset " + path;
  out["asset " + path + " (" + size + " B)"] = await pair(ROUNDS,
      () => fetch("bare://localhost/bytes/" + size, noStore).then(r => r.arrayBuffer()),
      () => fetch(path, noStore).then(r => r.arrayBuffer()));
}
return out;
)JS";

struct Run {
  GMainLoop* loop;
  int status = 1;
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  gtk_init(nullptr, nullptr);
  config::AppConfig config = config::build_app_config();
  shell::Bridge bridge(rows(), nullptr);
  platform::WebContext::Hooks hooks;
  hooks.on_ipc = [&bridge](platform::IpcCall call, platform::IpcReply reply) {
    bridge.on_ipc(std::move(call), std::move(reply));
  };
  platform::WebContext web(config, std::nullopt, std::move(hooks));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web.context());
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(web.context(), "bare", serve_bare, nullptr, nullptr);

  WebKitWebView* view = web.create_view("main", {.bridge = true, .shell_operations = true}, "light");
  // The page is a blank document of the program's origin, without the content policy, so it
  // may reach the bare scheme too.
  web.set_page_hook(view, [](std::string_view address, platform::PageResponse& r) {
    if (!address.ends_with("/__bench.html")) return;
    r.status = 200;
    r.content_type = "text/html; charset=utf-8";
    r.set_body("<!doctype html><meta charset=utf-8><title>bench</title>");
    r.headers.clear();
  });
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  // The largest file Brotli packs, the largest stored as it is, and the start page.
  nlohmann::json assets = nlohmann::json::array();
  const config::PageAsset *packed = nullptr, *raw = nullptr;
  for (const auto& a : config::page_assets()) {
    const config::PageAsset*& best = a.raw ? raw : packed;
    if (!best || a.size > best->size) best = &a;
  }
  for (const config::PageAsset* a : {packed, raw, config::find_page_asset("/index.html")})
    if (a) assets.push_back({std::string(a->path), a->size});
  if (packed) {
    auto start = std::chrono::steady_clock::now();
    (void)config::decompress(*packed);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("one decode of %s: %.2f ms (paid once, off the main thread)\n", std::string(packed->path).c_str(), ms);
  }
  std::string script = kScript;
  auto put = [&script](std::string_view what, const std::string& with) {
    for (auto at = script.find(what); at != std::string::npos; at = script.find(what, at + with.size()))
      script.replace(at, what.size(), with);
  };
  put("SIZES", nlohmann::json::array({kSmall, kLarge}).dump());
  put("ASSETS", assets.dump());
  // BENCH_ROUNDS: batches of each side per pair (the small command runs four times as many).
  const char* rounds = std::getenv("BENCH_ROUNDS");
  put("ROUNDS", std::to_string(rounds ? std::max(1, std::atoi(rounds)) : 50));

  Run run{g_main_loop_new(nullptr, FALSE)};
  struct Started {
    Run* run;
    std::string script;
    bool sent = false;
  } started{&run, script};
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer p) {
                     auto* s = static_cast<Started*>(p);
                     if (e != WEBKIT_LOAD_FINISHED || s->sent) return;
                     s->sent = true;
                     webkit_web_view_call_async_javascript_function(
                         v, s->script.c_str(), gssize(s->script.size()), nullptr, nullptr, nullptr, nullptr,
                         +[](GObject* source, GAsyncResult* result, gpointer p) {
                           auto* run = static_cast<Run*>(p);
                           GError* error = nullptr;
                           JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                               WEBKIT_WEB_VIEW(source), result, &error);
                           if (!value) {
                             std::fprintf(stderr, "the measurement failed: %s\n", error ? error->message : "?");
                             if (error) g_error_free(error);
                           } else {
                             gchar* json = jsc_value_to_json(value, 2);
                             std::printf("%s\n", json ? json : "null");
                             g_free(json);
                             g_object_unref(value);
                             run->status = 0;
                           }
                           g_main_loop_quit(run->loop);
                         },
                         s->run);
                   }),
                   &started);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer p) {
                     std::fprintf(stderr, "the page %s did not load: %s\n", uri, e ? e->message : "?");
                     g_main_loop_quit(static_cast<Run*>(p)->loop);
                     return FALSE;
                   }),
                   &run);
  g_timeout_add_seconds(
      300,
      +[](gpointer p) -> gboolean {
        std::fprintf(stderr, "the measurement took more than 5 minutes\n");
        g_main_loop_quit(static_cast<Run*>(p)->loop);
        return G_SOURCE_REMOVE;
      },
      &run);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     std::fprintf(stderr, "measuring: %s\n", webkit_web_view_get_title(v));
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, "corvantis://localhost/__bench.html");
  g_main_loop_run(run.loop);
  gtk_widget_destroy(window);
  return run.status;
}
