#include "shell/folders.hpp"

#include <cstdlib>

namespace wendral::shell {

Folders folders_from_env(const GetEnv& env) {
  auto base = [&](const char* var, const char* fallback) {
    if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    std::filesystem::path home = "/";
    if (auto h = env("HOME"); h && !h->empty()) home = *h;
    return home / fallback;
  };
  std::string id(kAppIdentifier);
  return {base("XDG_DATA_HOME", ".local/share") / id, base("XDG_CACHE_HOME", ".cache") / id,
          base("XDG_CONFIG_HOME", ".config") / id};
}

Folders folders_from_process_env() {
  return folders_from_env([](const char* n) -> std::optional<std::string> {
    if (const char* v = std::getenv(n)) return std::string(v);
    return std::nullopt;
  });
}

}  // namespace wendral::shell
