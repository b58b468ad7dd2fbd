// The web-view application layer: a builder that records what the
// application registers, in order, and the application it builds, which owns
// the GTK main loop, the windows, the page scheme, the IPC transport,
// channels and events. Everything application-specific comes in through the
// hooks below; this layer knows no command, asset or permission of its own.
//
// Threads: build and run on the main thread. The AppHandle and every Window
// may be used from any thread; window work is posted to the main thread.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"
#include "core/state.hpp"
#include "core/window_config.hpp"
#include "platform/plugin.hpp"
#include "platform/scheme.hpp"

namespace wendral::platform {

// The application's own page origin. Windows load their url from here and
// never navigate away from it.
inline constexpr std::string_view kPageScheme = "wendral-app";
inline constexpr std::string_view kAppOrigin = "wendral-app://localhost";
// The IPC scheme the page posts commands to: ipc://localhost/<command>.
inline constexpr std::string_view kIpcScheme = "ipc";
// Request header carrying the per-process invoke key.
inline constexpr std::string_view kInvokeKeyHeader = "x-wendral-invoke-key";

struct Asset {
  Bytes bytes;
  std::string mime_type;
};

// Where the page scheme's files come from.
struct AssetSource {
  // The file at a request path ("/index.html", "/assets/app.js"); nothing
  // when there is no such file.
  std::function<std::optional<Asset>(std::string_view path)> get;
  // The complete Content-Security-Policy header value for a served path
  // (the configured policy completed by the path's script hashes). Empty
  // text sends no policy.
  std::function<std::string(std::string_view path)> csp;
};

// Called before every command with the calling window's label and the
// command key ("host_os", "plugin:window|close"). A text refuses the call
// with that text as the error; nothing lets it through.
using PermissionCheck =
    std::function<std::optional<std::string>(std::string_view label, std::string_view key)>;

// Every command that is not "plugin:...". False: the layer answers
// "Command <name> not found".
using InvokeHandler = std::function<bool(Invocation)>;

// Runs once on the main thread after the configured windows exist and
// before any window event or command is handled. An error text is fatal
// ("Failed to setup app: {}").
using SetupHook = std::function<std::optional<std::string>(AppHandle&)>;

struct WindowEvent {
  enum class Kind {
    close_requested,  // prevent_close() keeps the window
    destroyed,
    focus_changed,    // focused
    resized,          // size, physical pixels
    moved,            // position, physical pixels
    scale_changed,    // scale
  };
  Kind kind = Kind::close_requested;
  bool focused = false;
  Size size;
  Position position;
  double scale = 1.0;

  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

// Every window event, on the main thread.
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// Gets every link a window would follow away from the application origin.
using Opener = std::function<void(const std::string& url)>;

// An unrecoverable failure of start-up. The default writes the message to
// standard error and ends the process with status 101.
using FatalHandler = std::function<void(const std::string& message)>;

struct Tuning {
  enum class Acceleration { automatic, never, always };
  // automatic: never when the GL renderer in use is a software one.
  Acceleration acceleration = Acceleration::automatic;
  // No data on disk (tests). Otherwise WebKit's data lives under data_dir
  // and cache_dir, or its defaults when they are empty.
  bool ephemeral = false;
  std::string data_dir;
  std::string cache_dir;
  bool developer_extras = false;
  // Windows with these labels get no answer on the IPC scheme, so their
  // pages run on the JSON-only fallback transport (tests of that path).
  std::vector<std::string> fallback_only_labels;
};

// Thrown by Builder::manage for a type already managed, with the text
// "state for type '{}' is already being managed".
struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown by build() when the registrations cannot make an application.
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class App;

class Builder {
 public:
  // Creates a fresh per-process invoke key; a failing random source is fatal.
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& register_uri_scheme(std::string scheme, SchemeHandler handler,
                               SchemeOptions options = {});
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!states().manage(std::move(value)))
      throw StateError(StateManager::already_managed_message<T>());
    note("state:" + StateManager::type_name<T>());
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& permission_check(PermissionCheck check);
  Builder& assets(AssetSource source);
  Builder& window(WindowConfig config);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& opener(Opener opener);
  Builder& on_fatal(FatalHandler handler);
  Builder& tuning(Tuning tuning);

  // What was registered, in order: "scheme:<name>", "plugin:<name>", "setup",
  // "state:<type>", "invoke_handler", "permission_check", "assets",
  // "window:<label>", "window_event_handler", "opener".
  const std::vector<std::string>& registrations() const;
  const std::string& invoke_key() const;
  StateManager& states();

  // Needs an asset source; throws BuildError otherwise, or for a scheme
  // name the layer owns or registered twice, or a window label used twice.
  std::unique_ptr<App> build();

 private:
  void note(std::string what);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class App {
 public:
  ~App();
  // Runs the GTK main loop: creates the configured windows, runs the plugin
  // setups and the setup hook, then serves until exit(). Returns the exit
  // status; after restart() it starts the program again instead of
  // returning. Main thread only, once.
  int run();
  AppHandle& handle();
  std::shared_ptr<AppHandle> handle_ptr();
  const std::string& invoke_key() const;

  struct Impl;

 private:
  friend class Builder;
  explicit App(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Percent-encodes a command name for the IPC path (what the page does with
// encodeURIComponent), and back. Decoding fails on a bad escape.
std::string encode_command(std::string_view command);
std::optional<std::string> decode_command(std::string_view path_segment);

// The page script for one web view: the layer's API with the window label
// and invoke key in place. Exposed for tests and the benchmark's bare twin.
std::string page_script(std::string_view label, std::string_view invoke_key);

}  // namespace wendral::platform
