// Running the application: the web context and its schemes, the first
// windows, the setup hooks, the main loop and a restart; and the native
// handles for code that must reach GTK or WebKit itself.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <system_error>

#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "platform/gtk/gl_probe.hpp"
#include "platform/gtk/handlers.hpp"
#include "platform/gtk/log_channel.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/native.hpp"
#include "platform/gtk/window.hpp"

namespace wendral::platform {

namespace {
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string a;
  while (std::getline(f, a, '\0')) args.push_back(a);
  return args;
}

// The program's path as it was started. A restart runs what is at this path
// now: after an update has been renamed over the program, "/proc/self/exe"
// still names the old, replaced file.
std::string program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// WebKit reports GTK's GL being off as hardware acceleration turned off:
// with nothing composited that says nothing, so only that report is dropped.
void drop_gl_off_report(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message && g_str_has_prefix(message, "Disabled hardware acceleration because GTK failed to initialize GL"))
    return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

int App::run() {
  auto& reg = impl_->reg;
  const std::string program = program_path();
  set_main_thread();
  using A = Tuning::Acceleration;
  // Known before the display opens: no view will composite.
  const bool never = reg.tuning.acceleration == A::never || (reg.tuning.acceleration == A::automatic && no_gpu());
  std::optional<GdkGlOff> gl_off(std::in_place, never);
  // Beside gtk_init: the probe that decides, or loading the driver that
  // WebKit's context opens whatever the decision.
  std::future<bool> software = reg.tuning.acceleration == A::automatic && !never
                                   ? std::async(std::launch::async, software_gl)
                                   : std::async(std::launch::async, [] {
                                       preload_gl_driver();
                                       return true;
                                     });
  if (!gtk_init_check(nullptr, nullptr)) fatal(reg, "cannot open a display (is DISPLAY set?)");
  const bool gl_turned_off = gl_off->active();
  start_mark("gtk init");

  auto ns = std::make_shared<NativeState>();
  ns->app = impl_;
  impl_->native = ns;
  auto handle = std::make_shared<GtkAppHandle>(impl_, ns);
  handle->states_ = reg.states;
  impl_->handle = handle;

  switch (reg.tuning.acceleration) {
    case A::never: ns->acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER; break;
    case A::always: ns->acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS; break;
    case A::automatic:
      ns->acceleration = software.get() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  }
  // The preload (or the probe) is done before the context opens its display,
  // and the variable goes once no thread is reading the environment for it.
  if (software.valid()) software.wait();
  gl_off.reset();

  start_mark("acceleration chosen");
  WebKitWebsiteDataManager* data = nullptr;
  if (reg.tuning.ephemeral) {
    data = webkit_website_data_manager_new_ephemeral();
  } else if (!reg.tuning.data_dir.empty()) {
    data = webkit_website_data_manager_new(
        "base-data-directory", reg.tuning.data_dir.c_str(), "base-cache-directory",
        (reg.tuning.cache_dir.empty() ? reg.tuning.data_dir : reg.tuning.cache_dir).c_str(), nullptr);
  }
  const guint quiet = gl_turned_off ? g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, drop_gl_off_report, nullptr) : 0;
  ns->context = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (quiet) g_log_remove_handler(nullptr, quiet);
  if (data) g_object_unref(data);
  webkit_web_context_set_cache_model(ns->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ns->context);
  std::string page_scheme(kPageScheme), ipc_scheme(kIpcScheme);
  webkit_web_context_register_uri_scheme(ns->context, page_scheme.c_str(), on_page_request, ns.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(sm, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, page_scheme.c_str());
  webkit_web_context_register_uri_scheme(ns->context, ipc_scheme.c_str(), on_ipc_request, ns.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(sm, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, ipc_scheme.c_str());
  std::vector<std::unique_ptr<CustomSchemeData>> scheme_data;
  for (const auto& s : reg.schemes) {
    scheme_data.push_back(std::make_unique<CustomSchemeData>(CustomSchemeData{ns.get(), &s}));
    webkit_web_context_register_uri_scheme(ns->context, s.name.c_str(), on_custom_request, scheme_data.back().get(),
                                           nullptr);
    if (s.options.secure) webkit_security_manager_register_uri_scheme_as_secure(sm, s.name.c_str());
    if (s.options.cors_enabled) webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s.name.c_str());
  }

  start_mark("web context");
  // Windows first: their first navigation should not wait for setup work.
  for (const auto& c : reg.windows) ns->create(c);
  start_mark("windows");

  for (auto& p : reg.plugins)
    if (p.setup)
      if (auto err = p.setup(*handle)) fatal(reg, "Failed to setup app: " + *err);
  start_mark("plugins set up");
  if (reg.setup)
    if (auto err = reg.setup(*handle)) fatal(reg, "Failed to setup app: " + *err);
  start_mark("setup");

  ns->loop = g_main_loop_new(nullptr, FALSE);
  ns->running = true;
  g_main_loop_run(ns->loop);
  ns->running = false;

  std::vector<std::shared_ptr<GtkAppWindow>> left;
  {
    std::lock_guard lock(ns->mu);
    left = ns->windows;
  }
  for (auto& w : left)
    if (w->win_) gtk_widget_destroy(GTK_WIDGET(w->win_));
  // Let WebKit finish what the destroyed views started.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Nothing runs on this loop any more: a thread waiting for an answer from
  // it gets its fallback instead of waiting for ever.
  close_main_thread();
  g_main_loop_unref(ns->loop);
  ns->loop = nullptr;

  if (ns->restart) {
    auto args = own_arguments();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!program.empty()) execv(program.c_str(), argv.data());
    execv("/proc/self/exe", argv.data());
    log::error(kLog, "app: restart failed: {}", std::strerror(errno));
  }
  return ns->exit_code;
}

GtkWindow* native_window(Window& window) {
  auto* w = dynamic_cast<GtkAppWindow*>(&window);
  return w ? w->win_ : nullptr;
}

WebKitWebView* native_webview(Window& window) {
  auto* w = dynamic_cast<GtkAppWindow*>(&window);
  return w ? w->view_ : nullptr;
}

void evaluate_script(Window& window, const std::string& script, std::function<void(bool, std::string)> done) {
  WebKitWebView* view = native_webview(window);
  if (!view) {
    done(false, "no web view");
    return;
  }
  auto* cb = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> f(
            static_cast<std::function<void(bool, std::string)>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          std::string msg = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*f)(false, msg);
          return;
        }
        char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(v);
        (*f)(true, text);
      },
      cb);
}

}  // namespace wendral::platform
