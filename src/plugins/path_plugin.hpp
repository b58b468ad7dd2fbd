// Path plugin ("path"): the base folders of this user and application
// (XDG on Linux) and the path text helpers the page uses. Pure text: it
// reads no file but the user-dirs list, and creates none.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ipc.hpp"

namespace wendral::plugins {

struct PathConfig {
  std::string identifier;  // the application identifier, for the App* folders
  // The environment; tests give their own.
  std::function<std::optional<std::string>(const char*)> env;
  std::string resource_dir;  // empty: the executable's folder
};

// The folder a base directory number names (1 Audio ... 23 Template), or
// nothing when this user has none ("unknown path").
std::optional<std::string> resolve_base_directory(const PathConfig& config, std::uint32_t directory);

class PathPlugin {
 public:
  static constexpr std::string_view name = "path";
  explicit PathPlugin(PathConfig config);
  // resolve_directory {directory, path?}; resolve / join {paths}; normalize,
  // dirname, extname, is_absolute {path}; basename {path, ext?}.
  bool handle(std::string_view command, Invocation inv);

 private:
  PathConfig config_;
};

}  // namespace wendral::plugins
