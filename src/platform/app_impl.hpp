// What the builder hands to the application: the registrations, and the
// routing of one call (permission check, built-in and application plugins,
// the invoke handler). No GTK here, so routing is testable without a display.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace wendral::platform {

struct CustomScheme {
  std::string name;
  SchemeHandler handler;
  SchemeOptions options;
};

struct Registrations {
  std::vector<std::string> log;
  std::string invoke_key;
  std::shared_ptr<StateManager> states = std::make_shared<StateManager>();
  std::vector<CustomScheme> schemes;
  std::vector<Plugin> plugins;
  SetupHook setup;
  InvokeHandler invoke;
  PermissionCheck permission;
  std::optional<AssetSource> assets;
  std::vector<WindowConfig> windows;
  WindowEventHandler window_event;
  Opener opener;
  FatalHandler fatal;
  Tuning tuning;
};

struct NativeState;  // the GTK layer's, opaque here
struct CoreState;    // the core plugins', see core_plugins.hpp

struct App::Impl {
  Registrations reg;
  // Set by the GTK layer when it runs; the built-in plugins reach the
  // application through it.
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<NativeState> native;
  std::shared_ptr<CoreState> core;
};

// Routes one call from the window labelled label: the permission check,
// then the layer's own plugins (core_plugins.hpp), the application's plugins,
// else the invoke handler. Every refusal answers through the responder and
// reaches no handler. Main thread.
void route_call(App::Impl& app, const std::string& label, Invocation inv);

// Reports an unrecoverable failure through the registered handler, or
// standard error and exit status 101.
[[noreturn]] void fatal(const Registrations& reg, const std::string& message);

// The script of the isolated world that relays the fallback transport, and
// that world's name.
std::string_view bridge_script();
inline constexpr const char* kBridgeWorld = "wendral-ipc";

// True for the names of software GL renderers (llvmpipe, softpipe, ...).
bool is_software_renderer(std::string_view renderer);

// A fresh invoke key: 32 hexadecimal digits from the system's random source.
std::string make_invoke_key();

}  // namespace wendral::platform
