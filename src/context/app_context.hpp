// The compiled-in application context: configuration, the main window's
// record, the page policy, plugin settings, package information, the
// permission table and the asset table. Built once at start-up on its own
// thread; nothing in it changes afterwards.
#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "context/acl.hpp"
#include "context/assets.hpp"
#include "core/json.hpp"

namespace wendral::context {

// Scheme of the application's own pages and assets.
inline constexpr std::string_view kPageScheme = "wendral-app";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  bool operator==(const SemVer&) const = default;
};
std::optional<SemVer> parse_semver(std::string_view text);

enum class TitleBarStyle { visible, transparent, overlay };
// Compared without regard to case; any other text is the visible default.
TitleBarStyle parse_title_bar_style(std::string_view text);

enum class WindowTheme { light, dark };

struct LogicalSize {
  double width = 0, height = 0;
};
struct LogicalPosition {
  double x = 0, y = 0;
};
struct PreventOverflow {
  bool enabled = true;
  std::optional<LogicalSize> margin;
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a path into the application's own assets
  std::optional<std::string> userAgent;
  bool dragDropEnabled = false;
  bool center = false;
  std::optional<double> x, y;
  double width = 1280, height = 832;
  std::optional<double> minWidth = 720, minHeight = 480;
  std::optional<double> maxWidth, maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Wendral";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;  // the setup step turns them off once the app is ready
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  std::optional<WindowTheme> theme;  // none: follow the desktop
  TitleBarStyle titleBarStyle = TitleBarStyle::overlay;
  std::optional<LogicalPosition> trafficLightPosition = LogicalPosition{14, 23};
  bool hiddenTitle = true;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<Json> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;  // start-up refuses a window that sets it
  std::optional<bool> devtools;
  std::optional<std::array<std::uint8_t, 4>> backgroundColor;
  std::optional<std::string> backgroundThrottling;
  bool pageScriptsDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  std::string scrollBarStyle = "default";
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;
  bool generalAutofillEnabled = true;
};

// The maker's origins, as the packager configured them.
struct MakerHosts {
  std::string api;
  std::string auth;
  std::string downloads;
};
const MakerHosts& maker_hosts();

// Sources the page policy names by role.
struct CspSources {
  std::string page_scheme = std::string(kPageScheme);
  std::string api;
  std::string auth;
  std::string stripe_api;
  std::string stripe_network;
  std::string stripe_script;  // framed only: the privileged page runs no remote script
  std::string stripe_hooks;
  std::string sentry_ingest;
  // Loopback cloud origins of test and development builds ("http://127.0.0.1:*");
  // empty in a release build.
  std::vector<std::string> loopback_cloud;
};
CspSources default_csp_sources();
std::string build_csp(const CspSources& sources);

// The policy with the page's script hashes added to script-src.
std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes);

struct AppConfig {
  std::string productName;
  std::optional<std::string> mainBinaryName;  // holds the same text
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string devUrl;
  std::string frontendDist;
  std::vector<std::string> bundleIcons;
  Json plugins;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string packageName;
};

struct AppContext {
  AppConfig config;
  std::shared_ptr<const AssetProvider> assets;
  std::array<std::uint8_t, 4096> defaultWindowIcon{};
  PackageInfo package;
  std::shared_ptr<const CommandAcl> acl;

  // The Content-Security-Policy header value for a served path.
  std::string content_security_policy(std::string_view path) const;
};

// Assembles the context from constants; the descriptor is copied.
AppContext build_app_context(const AssetDescriptor& assets);

// The context thread's body: builds the context and stores it in the slot.
using ContextSlot = std::shared_ptr<std::optional<AppContext>>;
void run_context_builder_thread(const AssetDescriptor& assets, ContextSlot slot);

// The context thread's name (at most 15 bytes, as the kernel keeps it).
inline constexpr const char* kContextThreadName = "gen-context";

// The context thread could not be started: "unable to create thread with
// 8MiB stack: " and the system's error.
struct ContextThreadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Called on the context thread with the failure of its work, before the
// thread ends (crash reporting records it there).
using ContextFailureHook = std::function<void(std::exception_ptr)>;

// Runs `work` on the named context thread with an 8 MiB stack and waits for
// it. Nothing when the work failed (after the hook has seen the failure);
// throws ContextThreadError when the thread cannot start.
std::optional<AppContext> run_on_context_thread(const std::function<AppContext()>& work,
                                                const ContextFailureHook& on_failure = {});

}  // namespace wendral::context
