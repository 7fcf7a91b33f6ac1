// Preloaded into a program by bench/startup.sh: writes the wall-clock time (ns since the Unix
// epoch) at which the first page the program loads into any web view finishes loading, to the
// file named by STARTUP_PROBE_OUT. The same probe runs in the client and in the bare window, so
// both are timed at the same event.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <webkit2/webkit2.h>

namespace {

gboolean reported = FALSE;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = TRUE;
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  const char* out = getenv("STARTUP_PROBE_OUT");
  if (!out) return;
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.tmp", out);
  FILE* f = fopen(temporary, "w");
  if (!f) return;
  fprintf(f, "%lld\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
  fclose(f);
  rename(temporary, out);  // whole, so the script never reads half a number
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using Load = void (*)(WebKitWebView*, const gchar*);
  static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  if (!reported && !g_object_get_data(G_OBJECT(view), "startup-probe")) {
    g_object_set_data(G_OBJECT(view), "startup-probe", GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  real(view, uri);
}
