// A plugin of the application layer: a name, scripts injected at document
// start into every frame of every web view (after the layer's own script), a
// handler for the commands "plugin:<name>|<command>", and an optional setup
// run with the other setup work on the main thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ipc.hpp"

namespace wendral::platform {

struct Plugin {
  std::string name;
  std::vector<std::string> scripts;
  // Gets the invocation with `command` cut to the part after "|". Returns
  // false for a command it does not have; the layer then answers
  // "Command plugin:<name>|<command> not found".
  std::function<bool(Invocation)> handler;
  // Runs before the application's setup hook, in plugin order. An error text
  // stops start-up like a failing setup hook.
  std::function<std::optional<std::string>(AppHandle&)> setup;
};

}  // namespace wendral::platform
