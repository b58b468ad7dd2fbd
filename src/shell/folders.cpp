// The application's data, cache and configuration folders from the XDG
// variables and the home folder.
#include "shell/folders.hpp"

#include <cstdlib>

namespace wendral::shell {

Folders folders_from_env(const GetEnv& env) {
  auto absolute = [&](const char* var) -> std::optional<std::filesystem::path> {
    if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    return std::nullopt;
  };
  std::optional<std::filesystem::path> home = absolute("HOME");
  std::string id(kAppIdentifier);
  // Without a usable variable and a home folder there is no such folder:
  // the path stays empty, never one under "/" or the working folder.
  auto folder = [&](const char* var, const char* fallback) -> std::filesystem::path {
    if (auto v = absolute(var)) return *v / id;
    if (home) return *home / fallback / id;
    return {};
  };
  return {folder("XDG_DATA_HOME", ".local/share"), folder("XDG_CACHE_HOME", ".cache"),
          folder("XDG_CONFIG_HOME", ".config")};
}

Folders folders_from_process_env() {
  return folders_from_env([](const char* n) -> std::optional<std::string> {
    if (const char* v = std::getenv(n)) return std::string(v);
    return std::nullopt;
  });
}

}  // namespace wendral::shell
