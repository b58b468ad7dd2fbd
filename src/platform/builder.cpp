// The application builder: registrations, the invoke key, the renderer choice and the fatal path.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <sys/random.h>

#include "core/log.hpp"
#include "platform/app_impl.hpp"
#include "platform/core_plugins.hpp"
#include "platform/ipc_wire.hpp"

namespace wendral::platform {

// Collects what an application registers, checks it when the application is built, and routes the
// calls its pages make. The registration methods store their argument in one Registrations record
// and return the builder, so calls chain; names and labels are checked in build(), which moves the
// record into a new App::Impl. At run time route_call takes a call through the permission check,
// the built-in plugins, the application's plugins and last the invoke handler. An unrecoverable
// failure, such as having no invoke key, ends the process through fatal().
struct Builder::Impl {
  Registrations reg;
};

std::string make_invoke_key() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    // getrandom may deliver fewer bytes than asked, so each round asks for the rest and writes
    // after what is already there.
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) throw std::runtime_error("the system random source failed");
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char c : raw) {
    // High half first, so the byte 0xA3 gives "a3" and 16 bytes give 32 digits.
    key.push_back(hex[c >> 4]);
    key.push_back(hex[c & 15]);
  }
  return key;
}

bool is_software_renderer(std::string_view name) {
  // A case-sensitive substring match, because drivers put details around the name, as in "llvmpipe
  // (LLVM ...)".
  for (std::string_view s : {"llvmpipe", "softpipe", "swrast", "SwiftShader", "Software Rasterizer", "software"})
    if (name.find(s) != std::string_view::npos) return true;
  return false;
}

void fatal(const Registrations& reg, const std::string& message) {
  // A handler that returns does not stop the exit: the lines below still run, which keeps the
  // [[noreturn]] promise.
  if (reg.fatal) reg.fatal(message);
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors and no atexit functions, so nothing of the half-started application
  // runs again.
  std::_Exit(101);
}

Builder::Builder() : impl_(std::make_unique<Impl>()) {
  try {
    impl_->reg.invoke_key = make_invoke_key();
  } catch (const std::exception& e) {
    // No on_fatal handler can be registered this early, so this takes the standard error path.
    fatal(impl_->reg, std::string("cannot create the invoke key: ") + e.what());
  }
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

void Builder::note(std::string what) { impl_->reg.log.push_back(std::move(what)); }

Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler,
                                      SchemeOptions options) {
  // Logged before the name is moved away in the next line.
  note("scheme:" + scheme);
  impl_->reg.schemes.push_back({std::move(scheme), std::move(handler), options});
  return *this;
}
Builder& Builder::plugin(Plugin plugin) {
  note("plugin:" + plugin.name);
  impl_->reg.plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  note("setup");
  // A second call replaces the hook, while the log keeps both entries.
  impl_->reg.setup = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  note("invoke_handler");
  impl_->reg.invoke = std::move(handler);
  return *this;
}
Builder& Builder::permission_check(PermissionCheck check) {
  note("permission_check");
  impl_->reg.permission = std::move(check);
  return *this;
}
Builder& Builder::assets(AssetSource source) {
  note("assets");
  impl_->reg.assets = std::move(source);
  return *this;
}
Builder& Builder::window(WindowConfig config) {
  note("window:" + config.label);
  impl_->reg.windows.push_back(std::move(config));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  note("window_event_handler");
  impl_->reg.window_event = std::move(handler);
  return *this;
}
Builder& Builder::opener(Opener opener) {
  note("opener");
  impl_->reg.opener = std::move(opener);
  return *this;
}
Builder& Builder::on_fatal(FatalHandler handler) {
  // Leaves no entry in the log, and neither does tuning().
  impl_->reg.fatal = std::move(handler);
  return *this;
}
Builder& Builder::tuning(Tuning tuning) {
  impl_->reg.tuning = std::move(tuning);
  return *this;
}

const std::vector<std::string>& Builder::registrations() const { return impl_->reg.log; }
const std::string& Builder::invoke_key() const { return impl_->reg.invoke_key; }
StateManager& Builder::states() { return *impl_->reg.states; }

std::unique_ptr<App> Builder::build() {
  auto& reg = impl_->reg;
  if (!reg.assets || !reg.assets->get) throw BuildError("no asset source was registered");
  // Starting the set with the layer's own two schemes lets one insert catch both reserved and
  // repeated names.
  std::set<std::string> names{std::string(kPageScheme), std::string(kIpcScheme)};
  for (const auto& s : reg.schemes) {
    if (s.name.empty() || !s.handler) throw BuildError("a custom scheme needs a name and a handler");
    for (char c : s.name)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.'))
        throw BuildError("invalid scheme name `" + s.name + "`");
    if (!names.insert(s.name).second) throw BuildError("scheme `" + s.name + "` is registered twice or reserved");
  }
  std::set<std::string> plugins;
  for (const auto& p : reg.plugins) {
    if (is_core_plugin(p.name) || !plugins.insert(p.name).second)
      throw BuildError("plugin `" + p.name + "` is registered twice or reserved");
  }
  std::set<std::string> labels;
  for (const auto& w : reg.windows)
    if (w.label.empty() || !labels.insert(w.label).second)
      throw BuildError("window label `" + w.label + "` is empty or used twice");
  auto app = std::make_shared<App::Impl>();
  // Moved only after the checks above, so a BuildError leaves the registrations as they were.
  // Afterwards the builder has an empty record, with no invoke key and a new StateManager.
  app->reg = std::move(reg);
  impl_->reg = Registrations{};
  // The constructor is private and Builder is a friend, which std::make_unique is not.
  return std::unique_ptr<App>(new App(std::move(app)));
}

App::App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;
// build() leaves the handle empty and this dereferences it, so call it only once the GTK layer has
// set it.
AppHandle& App::handle() { return *impl_->handle; }
std::shared_ptr<AppHandle> App::handle_ptr() { return impl_->handle; }
const std::string& App::invoke_key() const { return impl_->reg.invoke_key; }

void route_call(App::Impl& app, const std::string& label, Invocation inv) {
  // Copied first because inv is moved into the handlers, and a refusal or exception after that
  // must still be answered.
  Responder responder = inv.responder;  // shares the slot
  try {
    if (app.reg.permission) {
      if (auto refusal = app.reg.permission(label, inv.command)) {
        responder.error(*refusal);
        return;
      }
    }
    if (auto call = wire::split_plugin_call(inv.command)) {
      std::string plugin(call->plugin), command(call->command);
      if (is_core_plugin(plugin)) return core_plugin_call(app.core, app.handle.get(), plugin, command, inv);
      for (auto& p : app.reg.plugins) {
        if (p.name != plugin) continue;
        // Kept for the error text: the handler sees only the part after the plugin name.
        std::string full = inv.command;
        inv.command = command;
        if (!p.handler || !p.handler(std::move(inv))) responder.error("Command " + full + " not found");
        return;
      }
      responder.error("plugin " + plugin + " not found");
      return;
    }
    std::string name = inv.command;
    if (!app.reg.invoke || !app.reg.invoke(std::move(inv))) responder.error("Command " + name + " not found");
  } catch (const std::exception& e) {
    log::error("wendral::platform", "ipc: command handler failed: {}", e.what());
    responder.error(std::string(e.what()));
  } catch (...) {
    responder.error("command handler failed");
  }
}

}  // namespace wendral::platform
