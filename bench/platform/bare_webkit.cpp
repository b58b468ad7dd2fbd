// A bare WebKitGTK program for comparison: one window, one web view, the
// fixture page served from a custom scheme, nothing else. Prints "painted"
// and ends when the page marks its first frame.
//   bare_webkit <folder> [never] [--page <file>] [--size <w>x<h>] [--stay]
// "never" turns hardware acceleration off; --page serves another file of the
// folder first (default paint.html); --stay keeps the window open instead of
// ending, for a benchmark that watches it from outside.
// With WENDRAL_START_TRACE naming a file it writes the client's start-up
// marks under the client's names, so both traces line up step by step.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/start_trace.hpp"

using wendral::start_mark;

static std::string g_dir;
static std::string g_page = "/paint.html";
static bool g_stay = false;

static void serve(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = g_page;
  start_mark("asset", path);
  std::ifstream f(g_dir + path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const char* type = path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0 ? "text/javascript" : "text/html";
  GBytes* b = g_bytes_new(body.data(), body.size());
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(r, type);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(s);
  g_bytes_unref(b);
}

static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  start_mark(event == WEBKIT_LOAD_STARTED     ? "load started main"
             : event == WEBKIT_LOAD_REDIRECTED ? "load redirected main"
             : event == WEBKIT_LOAD_COMMITTED  ? "load committed main"
                                               : "load finished main");
}

static void on_title(GObject* view, GParamSpec*, gpointer) {
  const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (t && std::strcmp(t, "painted") == 0) {
    start_mark("page painted");
    std::puts("painted");
    std::fflush(stdout);
    if (!g_stay) std::_Exit(0);
  }
}

int main(int argc, char** argv) {
  start_mark("process entry");
  if (argc < 2) return 2;
  g_dir = argv[1];
  bool never = false;
  int width = 900, height = 640;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "never") {
      never = true;
    } else if (a == "--stay") {
      g_stay = true;
    } else if (a == "--page" && i + 1 < argc) {
      g_page = std::string("/") + argv[++i];
    } else if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "bare_webkit: not a size: %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "bare_webkit: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  int gtk_argc = 1;
  gtk_init(&gtk_argc, &argv);
  start_mark("gtk init");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "bare");
  start_mark("web context");
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(ctx));
  if (never)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  start_mark("load main");
  webkit_web_view_load_uri(view, ("bare://localhost" + g_page).c_str());
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
