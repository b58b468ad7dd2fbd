// Deep-link plugin ("deep-link"): registers the configured URL schemes with
// the desktop for the current user, keeps the link the program was started
// with, and takes links handed over by a second launch.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"

namespace wendral::plugins {

struct DeepLinkConfig {
  std::vector<std::string> schemes;  // e.g. {"wendral"}
  std::string app_name = "Wendral";
  // The program the desktop starts for a link; empty: the running executable.
  std::filesystem::path executable;
  // The desktop entry's file name in $XDG_DATA_HOME/applications.
  std::string desktop_file = "wendral-handler.desktop";
};

// The link in an argument list (program name first), when it holds exactly
// one argument that parses as a URL with one of `schemes`.
std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

// One argument of a desktop entry's Exec key, quoted and escaped; nothing
// when it cannot be written (a line break).
std::optional<std::string> desktop_exec_arg(std::string_view arg);

class DeepLinkPlugin {
 public:
  static constexpr std::string_view name = "deep-link";
  // `start_args`: the program's own arguments, program name first.
  DeepLinkPlugin(DeepLinkConfig config, const std::vector<std::string>& start_args);

  // Where events go ("deep-link://new-url"); set once the application exists.
  void set_app(std::shared_ptr<AppHandle> app);

  // Writes the desktop entry and makes it the default handler of each scheme
  // in $XDG_CONFIG_HOME/mimeapps.list. Nothing on success, else why not.
  std::optional<std::string> register_all();

  // A second launch's arguments: when they hold a link it becomes current
  // and "deep-link://new-url" is emitted with [url]. Answers the link.
  std::optional<std::string> handle_args(const std::vector<std::string>& args);

  std::optional<std::vector<std::string>> current() const;

  // "get_current" -> list of links or null.
  bool handle(std::string_view command, Invocation inv);

 private:
  DeepLinkConfig config_;
  mutable std::mutex mu_;
  std::optional<std::string> current_;
  std::shared_ptr<AppHandle> app_;
};

}  // namespace wendral::plugins
