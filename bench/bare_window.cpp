// The anchor of the start-up and memory benchmark: a bare WebKitGTK window of the client's
// size showing the same packaged pages, read from the same built files (pages/dist), through a
// custom scheme of the same name on a web context with a persistent data directory, as the
// client has. It does nothing else: no command bridge, no injected scripts, no service calls.
//   bare_window <pages dist folder> <data folder>
#include <filesystem>
#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

std::filesystem::path pages;

const char* type_of(const std::string& path) {
  auto ends = [&](const char* s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // Only names inside the folder: no parent steps.
  const auto file = (pages / path.substr(1)).lexically_normal();
  gchar* bytes = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, gssize(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, gint64(size), type_of(path));
  g_object_unref(stream);
}

void refuse(WebKitURISchemeRequest* request, gpointer) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "no commands here");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: bare_window <pages dist folder> <data folder>\n");
    return 2;
  }
  pages = argv[1];
  const std::string data = std::string(argv[2]) + "/webview", cache = std::string(argv[2]) + "/webview-cache";
  gtk_init(&argc, &argv);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"corvantis", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "corvantis", serve, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", refuse, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvantis://localhost/index.html");
  gtk_main();
  return 0;
}
