// The plugins as the application layer registers them: one function per
// plugin, each answering a platform::Plugin (name, page scripts, handler,
// setup). Start-up registers them in its own order; see docs/plugins.md.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/plugin.hpp"
#include "plugins/deep_link.hpp"
#include "plugins/log_plugin.hpp"
#include "plugins/notification.hpp"
#include "plugins/opener.hpp"
#include "plugins/path_plugin.hpp"
#include "plugins/store.hpp"
#include "plugins/updater.hpp"

namespace wendral::plugins {

// "process": exit {code?} and restart, through the application handle.
platform::Plugin process_plugin();
// "store": files in `folder` (the application data folder: local data
// folder joined with the application identifier).
platform::Plugin store_plugin(std::filesystem::path folder);
std::filesystem::path app_data_folder(const std::string& app_id);
// "opener", with the link-click page script.
platform::Plugin opener_plugin(OpenerTuning tuning = {});
// For Builder::opener: links a window would follow away from the
// application go to the system opener (same URL rules as open_url), off the
// main thread; a failure is logged.
std::function<void(const std::string& url)> system_opener(OpenerTuning tuning = {});
// "notification".
platform::Plugin notification_plugin(NotificationConfig config = {});
// "deep-link": the shared instance, which start-up also hands the second
// launches to (SingleInstance's callback calls handle_args).
platform::Plugin deep_link_plugin(std::shared_ptr<DeepLinkPlugin> deep_link);
// "updater".
platform::Plugin updater_plugin(UpdaterConfig config);
// "log": the page's log command; the plugin is also the facade's sink.
platform::Plugin log_plugin(std::shared_ptr<LogPlugin> log);
// "app": version, name, identifier of the application.
struct AppInfo {
  std::string name;        // "Wendral"
  std::string version;     // "0.1.375"
  std::string identifier;  // the application identifier
};
// version, name, identifier, bundle_type ("appimage", "deb" or null),
// platform_version, supports_multiple_windows; the listeners (a phone's back
// button) answer that they do not exist here.
platform::Plugin app_plugin(AppInfo info);
// "appimage" under an AppImage runtime, "deb" when installed under /usr,
// else null (a build run from its folder).
Json bundle_type();

// The base folders of the user and of the application `identifier`.
platform::Plugin path_plugin(PathConfig config);

}  // namespace wendral::plugins
