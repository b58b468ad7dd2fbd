// Start-up of the client: crash reporting, the compiled-in context, the
// application layer's registrations in their fixed order, and the setup step
// that runs once the main window exists.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "shell/tray/tray.hpp"

namespace wendral::shell {

// What an in-process test puts in place of the parts a person's desktop
// provides. The program itself passes none of them (main() has no way to
// set them), so nothing from outside the process reaches these.
struct ClientHooks {
  // The page files instead of the compiled-in front end.
  std::optional<platform::AssetSource> assets;
  // Commands answered before the dispatcher, for every window.
  std::map<std::string, std::function<void(Invocation)>, std::less<>> extra_commands;
  // The tray backend instead of the desktop indicator.
  std::function<std::unique_ptr<TrayBackend>()> tray;
  // The builder's registration sequence, just before the application is built.
  std::function<void(const std::vector<std::string>&)> registered;
  // Runs on the event loop once the setup step is done.
  std::function<void(std::shared_ptr<AppHandle>)> running;
};

// Runs the client to the end of its event loop and answers the exit status.
int run_client(int argc, char** argv, ClientHooks hooks = {});

}  // namespace wendral::shell
