// The plugins as the application layer registers them, one function per plugin.
#include "plugins/plugins.hpp"

#include <atomic>
#include <cstdlib>

#include <boost/asio/post.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "plugins/common.hpp"

namespace wendral::plugins {
namespace {

// The handle the layer passes to a plugin's setup; it lives as long as the
// application, so plugins keep a pointer to it.
struct AppSlot {
  // Null until setup has run. Atomic, so a handler may read it on a different thread from the one
  // that ran setup.
  std::atomic<AppHandle*> app{nullptr};
};

// The returned handler shares ownership of the plugin, which therefore lives as long as any copy
// of the handler.
template <class P>
std::function<bool(Invocation)> forward_to(std::shared_ptr<P> p) {
  return [p](Invocation inv) {
    // handle takes a string_view, and inv is moved in the same call. Without this copy the view
    // could point into the moved-from invocation.
    std::string command = inv.command;
    return p->handle(command, std::move(inv));
  };
}

}  // namespace

std::filesystem::path app_data_folder(const std::string& app_id) { return local_data_dir() / app_id; }

// Setup and handler share one slot: setup stores the application handle, and the handler uses it
// later. A command that arrives before setup gets an error answer instead of a null dereference.
platform::Plugin process_plugin() {
  auto slot = std::make_shared<AppSlot>();
  platform::Plugin p;
  p.name = "process";
  p.setup = [slot](AppHandle& app) -> std::optional<std::string> {
    slot->app = &app;
    return std::nullopt;
  };
  p.handler = [slot](Invocation inv) {
    const std::string cmd = inv.command;
    if (cmd != "exit" && cmd != "restart") return false;
    AppHandle* app = slot->app;
    if (!app) {
      inv.responder.error(Json("the application is not running yet"));
      return true;
    }
    answer_errors(inv, [&] {
      if (cmd == "exit") {
        const Json* code = arg(inv, cmd, "code");
        if (code && !code->is_number_integer())
          throw ArgError(invalid_args(cmd, "code", "invalid type: expected i32"));
        std::int64_t c = code ? code->get<std::int64_t>() : 0;
        // The range is tested on 64 bits before the cast to int, so 2147483648 is refused instead
        // of wrapping to a negative exit code. A missing code means 0.
        if (c < INT32_MIN || c > INT32_MAX)
          throw ArgError(invalid_args(cmd, "code", "invalid value: expected i32"));
        // Answer first: once the exit has begun, the page may no longer be there to receive it.
        inv.responder.ok(nullptr);
        app->exit(int(c));
      } else {
        // Same order as for exit, the answer before the restart.
        inv.responder.ok(nullptr);
        app->restart();
      }
    });
    return true;
  };
  return p;
}

platform::Plugin store_plugin(std::filesystem::path folder) {
  platform::Plugin p;
  p.name = std::string(StorePlugin::name);
  p.handler = forward_to(std::make_shared<StorePlugin>(std::move(folder)));
  return p;
}

// The script and the handler belong together: the script's link clicks arrive as this handler's
// "open_url" command.
platform::Plugin opener_plugin(OpenerTuning tuning) {
  platform::Plugin p;
  p.name = std::string(OpenerPlugin::name);
  p.scripts = {link_click_script()};
  p.handler = forward_to(std::make_shared<OpenerPlugin>(std::move(tuning)));
  return p;
}

std::function<void(const std::string& url)> system_opener(OpenerTuning tuning) {
  return [tuning](const std::string& url) {
    // The task runs after this call has returned, so it holds its own copies of the URL and the
    // tuning. There is no caller left to tell, which is why an error goes to the log.
    boost::asio::post(rt::blocking_pool(), [tuning, url] {
      if (auto err = open_url(url, tuning)) log::warn("plugins::opener", "could not open a link: {}", *err);
    });
  };
}

platform::Plugin notification_plugin(NotificationConfig config) {
  platform::Plugin p;
  p.name = std::string(NotificationPlugin::name);
  p.handler = forward_to(std::make_shared<NotificationPlugin>(std::move(config)));
  return p;
}

// Setup and handler hold the same instance, so the application handle given in setup is there when
// commands arrive.
platform::Plugin deep_link_plugin(std::shared_ptr<DeepLinkPlugin> deep_link) {
  platform::Plugin p;
  p.name = std::string(DeepLinkPlugin::name);
  p.setup = [deep_link](AppHandle& app) -> std::optional<std::string> {
    // Not owned: the application outlives its plugins.
    deep_link->set_app(std::shared_ptr<AppHandle>(&app, [](AppHandle*) {}));
    return std::nullopt;
  };
  p.handler = forward_to(deep_link);
  return p;
}

platform::Plugin updater_plugin(UpdaterConfig config) {
  platform::Plugin p;
  p.name = std::string(UpdaterPlugin::name);
  p.handler = forward_to(std::make_shared<UpdaterPlugin>(std::move(config)));
  return p;
}

platform::Plugin log_plugin(std::shared_ptr<LogPlugin> log) {
  platform::Plugin p;
  p.name = std::string(LogPlugin::name);
  p.handler = forward_to(log);
  return p;
}

// The handler keeps its own copy of info, so the caller's may go away. Unknown commands return
// false unanswered.
platform::Plugin app_plugin(AppInfo info) {
  platform::Plugin p;
  p.name = "app";
  p.handler = [info](Invocation inv) {
    const std::string& cmd = inv.command;
    if (cmd == "version") inv.responder.ok(info.version);
    else if (cmd == "name") inv.responder.ok(info.name);
    else if (cmd == "identifier") inv.responder.ok(info.identifier);
    // The layer ships with the client, so its version is the client's.
    else if (cmd == "platform_version") inv.responder.ok(info.version);
    else if (cmd == "supports_multiple_windows") inv.responder.ok(true);
    else if (cmd == "bundle_type") inv.responder.ok(bundle_type());
    else if (cmd == "register_listener" || cmd == "remove_listener")
      inv.responder.error(Json("plugin:app|" + cmd + " is not available on Linux"));
    else return false;
    return true;
  };
  return p;
}

// The environment variable is tested before the program's location, and an empty value counts as
// unset. A failed link read gives null. The slash at the end of "/usr/" keeps a folder such as
// "/usrlocal" from matching.
Json bundle_type() {
  // An AppImage runtime names its image; an installed package runs from /usr.
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return "appimage";
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.string().starts_with("/usr/")) return "deb";
  return nullptr;
}

platform::Plugin path_plugin(PathConfig config) {
  platform::Plugin p;
  p.name = std::string(PathPlugin::name);
  p.handler = forward_to(std::make_shared<PathPlugin>(std::move(config)));
  return p;
}

}  // namespace wendral::plugins
