// The IPC guard plugin "wendral-artifact-guard": one document-start script
// for every frame of every web view, trusting only the application's own
// page origins.
#pragma once
#include <string>
#include <vector>

#include "platform/plugin.hpp"

namespace wendral::views {

inline constexpr const char* kGuardPluginName = "wendral-artifact-guard";

// The origins the application's own page is served from: the only ones
// that may frame a view, and the only ones the guard trusts.
std::vector<std::string> app_origins();

// The compact JSON array of the origins ("[]" should writing it fail).
std::string origins_json(const std::vector<std::string>& origins);
// The guard script with the origins in place of its placeholder.
std::string ipc_guard_script(const std::string& origins_json);
platform::Plugin ipc_guard_plugin(const std::vector<std::string>& origins);

}  // namespace wendral::views
