// Single-instance plugin: one process per user and desktop. The first
// process owns the application identifier on the session bus; a later launch
// hands its arguments and working folder to it and exits.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wendral::plugins {

using SecondInstanceCallback =
    std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
 public:
  // Registers `app_id` (a D-Bus-style reverse-domain name) on the session
  // bus. When another process holds it, hands over argv and the working
  // folder and answers the exit status this process should end with. In the
  // first process it answers nothing: later launches then reach
  // `on_second_instance` on the default main context (the GTK main loop).
  // Without a session bus the process runs on alone (answers nothing).
  static std::optional<int> acquire(const std::string& app_id, int argc, char** argv,
                                    SecondInstanceCallback on_second_instance);
  // Gives up the name (tests, orderly shutdown).
  static void release();
};

}  // namespace wendral::plugins
