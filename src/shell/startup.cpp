// Client start-up: the context, single instance, plugins, managed states, the dispatcher, tray and windows.
#include "shell/startup.hpp"

#include <glib.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "context/app_context.hpp"
#include "context/embedded.hpp"
#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "files/gtk_dialogs.hpp"
#include "files/open_in.hpp"
#include "files/services.hpp"
#include "gateway/store_key.hpp"
#include "platform/app.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/native.hpp"
#include "plugins/dialog.hpp"
#include "plugins/plugins.hpp"
#include "plugins/single_instance.hpp"
#include "shell/bindings/bindings.hpp"
#include "shell/context_check.hpp"
#include "shell/crash/crash.hpp"
#include "shell/dev_cloud.hpp"
#include "shell/dispatcher.hpp"
#include "shell/fatal.hpp"
#include "shell/start_hint.hpp"
#include "shell/folders.hpp"
#include "shell/test_page.hpp"
#include "shell/tray/tray.hpp"
#include "shell/windows.hpp"
#include "views/gtk/print_host.hpp"
#include "views/guard.hpp"
#include "views/print.hpp"
#include "views/scheme.hpp"

namespace wendral::shell {
namespace {

constexpr std::string_view kTarget = "wendral::shell::setup";

// The application handle, once the application exists; the second-launch
// callback of the single-instance facility may fire only after that.
struct AppSlot {
  std::mutex mu;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<AppHandle> get() {
    std::lock_guard lock(mu);
    return app;
  }
};

// The handle the managed states are built with: they are registered before
// the application exists (in start-up order), so everything but the state
// store forwards to the real handle once there is one.
class DeferredHandle : public AppHandle {
 public:
  DeferredHandle(StateManager& states, std::shared_ptr<AppSlot> slot) : states_(states), slot_(std::move(slot)) {}
  void emit(std::string_view event, const Json& payload) override {
    if (auto a = slot_->get()) a->emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    if (auto a = slot_->get()) a->emit_to(label, event, payload);
  }
  void post_main(std::function<void()> work) override {
    if (auto a = slot_->get()) a->post_main(std::move(work));
  }
  std::shared_ptr<Window> window(std::string_view label) override {
    auto a = slot_->get();
    return a ? a->window(label) : nullptr;
  }
  StateManager& states() override { return states_; }
  void exit(int code) override {
    if (auto a = slot_->get()) a->exit(code);
  }
  void restart() override {
    if (auto a = slot_->get()) a->restart();
  }
  std::shared_ptr<Window> create_window(const WindowConfig& config) override {
    auto a = slot_->get();
    return a ? a->create_window(config) : nullptr;
  }
  std::vector<std::string> window_labels() const override {
    auto a = slot_->get();
    return a ? a->window_labels() : std::vector<std::string>{};
  }

 private:
  StateManager& states_;
  std::shared_ptr<AppSlot> slot_;
};

std::string hex2(std::uint8_t v) { return fmt::format("{:02x}", v); }

WindowConfig to_window_config(const context::WindowConfig& w, const context::AppContext& ctx) {
  WindowConfig c;
  c.label = w.label;
  c.url = w.url;
  c.title = w.title;
  c.width = w.width;
  c.height = w.height;
  c.min_width = w.minWidth;
  c.min_height = w.minHeight;
  c.max_width = w.maxWidth;
  c.max_height = w.maxHeight;
  c.x = w.x;
  c.y = w.y;
  c.center = w.center;
  c.resizable = w.resizable;
  c.maximizable = w.maximizable;
  c.minimizable = w.minimizable;
  c.closable = w.closable;
  c.fullscreen = w.fullscreen;
  c.maximized = w.maximized;
  c.visible = w.visible;
  c.focus = w.focus;
  c.decorations = w.decorations;
  c.transparent = w.transparent;
  c.always_on_top = w.alwaysOnTop;
  c.visible_on_all_workspaces = w.visibleOnAllWorkspaces;
  c.skip_taskbar = w.skipTaskbar;
  c.drag_drop_enabled = w.dragDropEnabled;
  if (w.backgroundColor) {
    const auto& b = *w.backgroundColor;
    c.background_color = "#" + hex2(b[0]) + hex2(b[1]) + hex2(b[2]) + hex2(b[3]);
  }
  c.icon = WindowIcon{32, 32, std::vector<std::uint8_t>(ctx.defaultWindowIcon.begin(), ctx.defaultWindowIcon.end())};
  return c;
}

WindowConfig menubar_window_config(const context::AppContext& ctx) {
  WindowConfig c;
  c.label = std::string(kMenubarLabel);
  c.url = "/?window=menubar";
  c.title = "Wendral";
  c.width = 360;
  c.height = 500;
  c.resizable = false;
  c.visible = false;
  c.transparent = true;
  c.decorations = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.icon = WindowIcon{32, 32, std::vector<std::uint8_t>(ctx.defaultWindowIcon.begin(), ctx.defaultWindowIcon.end())};
  // In the main window's web process (one process less, ~37 MiB), loaded
  // once the main window's first screen is up (or when first shown): both
  // pages booting at once on that process's one thread delayed the sign-in
  // screen.
  c.related_to = std::string(kMainLabel);
  c.load_on_request = true;
  return c;
}

// Run in the main window's page once it has loaded: settles after the first
// screen (anything but the boot splash) has been painted, or after 10 s.
constexpr std::string_view kFirstScreenPainted = R"js(
return new Promise((resolve) => {
  const end = Date.now() + 10000;
  const painted = () => {
    let done = false;
    const go = () => { if (!done) { done = true; setTimeout(resolve, 0); } };
    requestAnimationFrame(go);
    setTimeout(go, 250);
  };
  const tick = () => {
    const root = document.getElementById('root');
    if (root && root.firstElementChild && !root.querySelector('[data-slot="boot-splash"]')) painted();
    else if (Date.now() > end) resolve();
    else setTimeout(tick, 50);
  };
  tick();
});
)js";

#if defined(WENDRAL_LOOPBACK_CLOUD)
// A tray driven through a named pipe (test builds): each line "menu <id>" or
// "click <up|down> <left|right|middle>"; the menu texts are written to
// "<path>.menu" once the tray exists.
class PipeTray : public TrayBackend {
 public:
  explicit PipeTray(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> create(TraySpec spec) override {
    spec_ = std::move(spec);
    std::string texts;
    for (const auto& i : spec_.items) texts += i.id + "\t" + i.text + "\n";
    std::ofstream(path_ + ".menu") << texts;
    int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open the test tray pipe";
    GIOChannel* ch = g_io_channel_unix_new(fd);
    g_io_channel_set_close_on_unref(ch, TRUE);
    g_io_add_watch(ch, G_IO_IN, &PipeTray::readable, this);
    return std::nullopt;
  }

 private:
  static gboolean readable(GIOChannel* ch, GIOCondition, gpointer data) {
    auto* self = static_cast<PipeTray*>(data);
    gchar* line = nullptr;
    gsize len = 0;
    while (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
      std::string text(line, len);
      g_free(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      self->act(text);
    }
    return TRUE;
  }
  void act(const std::string& text) {
    if (text.rfind("menu ", 0) == 0) {
      if (spec_.on_menu) spec_.on_menu(text.substr(5));
    } else if (text.rfind("click ", 0) == 0) {
      TrayIconEvent ev;
      ev.state = text.find(" up") != std::string::npos ? TrayIconEvent::State::up : TrayIconEvent::State::down;
      ev.button = text.find("right") != std::string::npos   ? TrayIconEvent::Button::right
                  : text.find("middle") != std::string::npos ? TrayIconEvent::Button::middle
                                                             : TrayIconEvent::Button::left;
      if (spec_.on_icon) spec_.on_icon(ev);
    }
  }
  std::string path_;
  TraySpec spec_;
};
#endif

std::unique_ptr<TrayBackend> make_tray(const Folders& folders, const ClientHooks& hooks) {
  if (hooks.tray) return hooks.tray();
#if defined(WENDRAL_LOOPBACK_CLOUD)
  if (const char* p = std::getenv("WENDRAL_TEST_TRAY")) return std::make_unique<PipeTray>(p);
#endif
  return make_desktop_tray([cache = folders.cache.string()] { return make_indicator_tray(cache); });
}

struct SetupParts {
  std::shared_ptr<plugins::LogPlugin> log;
  std::shared_ptr<plugins::DeepLinkPlugin> deep_link;
  Folders folders;
  const context::AppContext* ctx = nullptr;
  ClientHooks hooks;
  std::unique_ptr<TrayBackend> tray;  // kept for the life of the process
};

// The setup step: runs once on the main thread after "main" exists.
std::optional<std::string> app_setup(AppHandle& handle, SetupParts& parts, const std::shared_ptr<AppHandle>& app) {
  // 1. Logging: every record from here on goes to stdout and both files.
  parts.log->install();
  // 2. The store key, derived early so the first restore finds it; never joined.
  try {
    std::thread(gateway::prewarm_store_key).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  // 3. The local MCP start-up task (loads the server store); not awaited.
  spawn_local_mcp_startup(handle);
  // 4. One eviction pass over old open-in copies, on a thread of its own.
  files::start_open_in_eviction(parts.folders.cache);
  start_mark("setup: log, key, mcp, eviction");
  // 5. Deep links.
  if (auto err = parts.deep_link->register_all())
    log::warn(kTarget, "deep-link register_all failed (dev mode only?): {}", *err);
  // 6. The page draws its own title bar.
  if (auto main = handle.window(kMainLabel)) main->set_decorations(false);
  start_mark("setup: deep links");
  // 7. Menubar state.
  if (!handle.states().try_get<MenubarLastHidden>()) handle.states().manage(std::make_shared<MenubarLastHidden>());
  // 8-9. The hidden menubar window; its events reach the window-event handler.
  auto menubar = handle.create_window(menubar_window_config(*parts.ctx));
  if (!menubar) return "the menubar window could not be built";
  if (auto main = handle.window(kMainLabel))
    platform::load_after(*menubar, *main, std::string(kFirstScreenPainted));
  else
    platform::load_window(*menubar);
  start_mark("setup: menubar window");
  // 10-12. Tray icon and menu: GLib objects of the main context.
  WENDRAL_ASSERT_MAIN_THREAD();
  parts.tray = make_tray(parts.folders, parts.hooks);
  if (!parts.tray) return std::nullopt;
  TraySpec spec;
  spec.icon = WindowIcon{32, 32,
                         std::vector<std::uint8_t>(parts.ctx->defaultWindowIcon.begin(), parts.ctx->defaultWindowIcon.end())};
  spec.items = tray_menu_items();
  spec.menu_on_left_click = false;
  std::weak_ptr<AppHandle> weak = app;
  spec.on_menu = [weak](std::string_view id) {
    if (auto a = weak.lock()) on_tray_menu_event(a, id);
  };
  spec.on_icon = [weak](const TrayIconEvent& ev) {
    if (auto a = weak.lock()) toggle_menubar_window(*a, ev);
  };
  if (auto err = parts.tray->create(std::move(spec))) return "tray icon: " + *err;
  start_mark("setup: tray");
  return std::nullopt;
}

}  // namespace

int run_client(int argc, char** argv, ClientHooks hooks) {
  start_mark("process entry");
  // 1. TLS provider (OpenSSL 3 here) before any connection. No clean-up at
  // exit: detached threads (the key prewarm) may still be using it then.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  Folders folders = folders_from_process_env();
  // 2. Crash reporting.
  crash::InitConfig crash_cfg;
  crash_cfg.cache_dir = folders.cache;
  crash::init_crash_reporting(crash_cfg);
  start_mark("crash reporting");
  set_body_failure_hook([](std::string_view command, std::exception_ptr e) {
    crash::record_exception(std::string("command ") + std::string(command), e);
  });
  // 3. The compiled-in context, on its own thread with an 8 MiB stack.
  auto ctx = std::make_shared<const context::AppContext>(
      build_context_or_exit([] { return context::build_app_context(context::app_asset_descriptor()); }));
  // 4. What the configuration must not ask for.
  if (auto refusal = context_refusal(ctx->config)) fatal(*refusal);
  start_mark("context");

  std::vector<std::string> args(argv, argv + argc);
  auto slot = std::make_shared<AppSlot>();
  plugins::DeepLinkConfig link_cfg;
  link_cfg.schemes = {"wendral"};
  auto deep_link = std::make_shared<plugins::DeepLinkPlugin>(link_cfg, args);

  // Single instance first: a second launch hands its arguments over and ends.
  if (auto status = plugins::SingleInstance::acquire(
          ctx->config.identifier, argc, argv, [slot, deep_link](std::vector<std::string> a, std::string) {
            auto app = slot->get();
            if (!app) return;
            deep_link->handle_args(a);
            bring_main_to_front(app);
          }))
    return *status;
  start_mark("single instance");

  std::shared_ptr<plugins::LogPlugin> log_plugin;
  try {
    log_plugin = std::make_shared<plugins::LogPlugin>(plugins::default_log_config(ctx->config.identifier, ctx->package.name));
  } catch (const std::exception& e) {
    fatal(std::string("Failed to setup app: ") + e.what());
  }
  start_mark("log plugin");
  auto parts = std::make_shared<SetupParts>();
  parts->log = log_plugin;
  parts->deep_link = deep_link;
  parts->folders = folders;
  parts->ctx = ctx.get();
  parts->hooks = hooks;

  platform::Builder b;
  b.on_fatal([](const std::string& message) { crash::record_fatal(message, std::source_location::current()); });
  // 5-7. The view scheme, then the plugins in their order. The scheme finds
  // the view registries among the managed states, registered further down.
  const auto origins = views::app_origins();
  auto view_source = std::make_shared<views::ViewSource>();
  view_source->states = &b.states();
  if (!ctx->config.csp.empty()) view_source->app_policy = ctx->config.csp;
  view_source->app_origins = origins;
  view_source->version = ctx->config.version;
  b.register_uri_scheme(std::string(views::kViewScheme), views::artifact_protocol(view_source));
  b.plugin(plugins::process_plugin());
  b.plugin(plugins::store_plugin(plugins::app_data_folder(ctx->config.identifier)));
  b.plugin(plugins::opener_plugin());
  b.plugin(plugins::notification_plugin());
  b.plugin(plugins::deep_link_plugin(deep_link));
  b.plugin(plugins::dialog_plugin());
  auto built_app = std::make_shared<platform::App*>(nullptr);
  b.setup([parts, slot, deep_link, built_app](AppHandle& h) {
    // The handle of the running application: second launches, window events
    // and the deep-link events reach it from here on.
    std::shared_ptr<AppHandle> handle = *built_app ? (*built_app)->handle_ptr() : nullptr;
    if (!handle) return std::optional<std::string>("the application handle is missing");
    {
      std::lock_guard lock(slot->mu);
      slot->app = handle;
    }
    deep_link->set_app(handle);
    auto err = app_setup(h, *parts, handle);
    if (!err && parts->hooks.running)
      h.post_main([running = parts->hooks.running, handle] { running(handle); });
    return err;
  });
  b.plugin(plugins::log_plugin(log_plugin));
  b.plugin(plugins::app_plugin({ctx->config.productName, ctx->config.version, ctx->config.identifier}));
  b.plugin(plugins::path_plugin({ctx->config.identifier, nullptr, ""}));

  // The managed states of the command bodies, then the dispatcher.
  auto deferred = std::make_shared<DeferredHandle>(b.states(), slot);
  try {
    StateContext states{deferred, folders};
    manage_command_states(states);
    // The file commands' save and folder dialogs are the desktop's choosers.
    if (auto services = b.states().try_get<files::FileServices>()) services->dialogs.set(files::gtk_dialog_provider());
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  start_mark("command states");
  // Print windows and the print dialog belong to this window system.
  if (auto prints = b.states().try_get<views::PrintService>()) prints->set_host(views::make_gtk_print_host(deferred));
  // The dispatcher runs with the real handle, which exists once the loop runs
  // (before any command can arrive); until then the deferred one stands in.
  auto dispatcher = std::make_shared<Dispatcher>(command_table(), deferred);
  auto extra = std::make_shared<const decltype(hooks.extra_commands)>(hooks.extra_commands);
  b.invoke_handler([dispatcher, extra](Invocation inv) {
    if (auto it = extra->find(inv.command); it != extra->end()) {
      it->second(std::move(inv));
      return true;
    }
    return dispatcher->invoke(std::move(inv));
  });

  plugins::UpdaterConfig updater;
  if (auto eps = ctx->config.plugins.find("updater"); eps != ctx->config.plugins.end() && eps->is_object()) {
    for (const auto& e : eps->value("endpoints", Json::array()))
      if (e.is_string()) updater.endpoints.push_back(e.get<std::string>());
    updater.pubkey = eps->value("pubkey", std::string());
  }
  updater.current_version = ctx->config.version;
  const auto dev_origin = dev_cloud_origin(std::getenv("WENDRAL_DEV_CLOUD"), kLoopbackBuild);
  // A loopback build pointed at the stand-in cloud takes its updates from it
  // too (a manifest signed with the test-only key).
  if (dev_origin) updater.endpoints = {*dev_origin + "/desktop/latest.json"};
  b.plugin(plugins::updater_plugin(updater));
  if (const auto& origin = dev_origin) {
    platform::Plugin dev;
    dev.name = "wendral-dev-cloud";
    dev.scripts.push_back(dev_cloud_script(*origin));
    b.plugin(std::move(dev));
  }
  {
    // Read once, before the first navigation: the main window's first paint
    // is the sign-in screen when no session is stored.
    platform::Plugin hint;
    hint.name = "wendral-start-hint";
    hint.scripts.push_back(start_hint_script(session_stored(folders.data)));
    b.plugin(std::move(hint));
  }
#if defined(WENDRAL_LOOPBACK_CLOUD)
  if (const char* p = std::getenv("WENDRAL_TEST_PAGE")) b.plugin(test_page_plugin(p));
#endif
  // The IPC guard's script goes into every frame after the layer's own
  // scripts and every other plugin's.
  b.plugin(views::ipc_guard_plugin(origins));
  b.on_window_event([slot](Window& w, platform::WindowEvent& ev) {
    auto app = slot->get();
    if (!app) return;
    if (ev.kind == platform::WindowEvent::Kind::close_requested) {
      if (on_close_requested(*app, w)) ev.prevent_close();
    } else if (ev.kind == platform::WindowEvent::Kind::focus_changed && !ev.focused && w.label() == kMenubarLabel) {
      on_menubar_focus_lost(*app, w);
    }
  });

  // The layer's own hooks; their place in the sequence changes nothing.
  b.permission_check([ctx, extra](std::string_view label, std::string_view key) -> std::optional<std::string> {
    if (extra->contains(key)) return std::nullopt;
    auto decision = ctx->acl->resolve_command_access(key, label, /*local_page=*/true);
    if (decision) return std::nullopt;
    return decision.refusal;
  });
  if (hooks.assets) {
    b.assets(*hooks.assets);
  } else {
    b.assets({[ctx](std::string_view path) -> std::optional<platform::Asset> {
                auto text = ctx->assets->get(path);
                if (!text) return std::nullopt;
                return platform::Asset{Bytes(text->begin(), text->end()), std::string(context::mime_type(path))};
              },
              [ctx](std::string_view path) { return ctx->content_security_policy(path); }});
  }
  for (const auto& w : ctx->config.windows)
    if (w.create) b.window(to_window_config(w, *ctx));
  b.opener([](const std::string& url) {
    if (auto err = plugins::open_url(url)) log::warn("wendral::shell::startup", "opener: {}", *err);
  });
  if (hooks.registered) hooks.registered(b.registrations());

  std::unique_ptr<platform::App> app;
  try {
    app = b.build();
  } catch (const std::exception& e) {
    fatal(std::string("the application could not be built: ") + e.what());
  }
  *built_app = app.get();
  start_mark("built");
  return app->run();
}

}  // namespace wendral::shell
