// The per-user folders of the application, from the XDG variables.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bindings/bindings.hpp"

namespace wendral::shell {

// The application identifier the folders are named after (the configured
// one; start-up checks that it matches the compiled-in context).
inline constexpr std::string_view kAppIdentifier = "ai.wendral.desktop";

using GetEnv = std::function<std::optional<std::string>(const char*)>;
// $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_CONFIG_HOME (each only when absolute),
// else ~/.local/share, ~/.cache, ~/.config (HOME only when absolute); each
// joined with the identifier. A folder that cannot be determined is empty,
// which its users report as unavailable ("unknown path").
Folders folders_from_env(const GetEnv& env);
Folders folders_from_process_env();

}  // namespace wendral::shell
