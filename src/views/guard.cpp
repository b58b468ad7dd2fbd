// The IPC guard plugin and the application's page origins.
#include "views/guard.hpp"

#include "core/json.hpp"
#include "platform/app.hpp"
#include "views/texts.hpp"

namespace wendral::views {

// Builds the plugin whose single script carries the application's origins: ipc_guard_plugin
// serializes them with origins_json, and ipc_guard_script writes that JSON text into the script
// template.
std::vector<std::string> app_origins() { return {std::string(platform::kAppOrigin)}; }

std::string origins_json(const std::vector<std::string>& origins) {
  try {
    Json a = Json::array();
    for (const auto& o : origins) a.push_back(o);
    // strict makes dump throw on invalid UTF-8, which ends in the empty list.
    return a.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "[]";
  }
}

std::string ipc_guard_script(const std::string& origins_json) {
  std::string s(guard_script_template());
  constexpr std::string_view placeholder = "__WENDRAL_APP_ORIGINS__";
  // The search resumes after the inserted text, so origins that contain the placeholder cannot
  // make the loop endless.
  for (auto at = s.find(placeholder); at != std::string::npos; at = s.find(placeholder, at + origins_json.size()))
    s.replace(at, placeholder.size(), origins_json);
  return s;
}

platform::Plugin ipc_guard_plugin(const std::vector<std::string>& origins) {
  platform::Plugin p;
  p.name = kGuardPluginName;
  p.scripts.push_back(ipc_guard_script(origins_json(origins)));
  return p;
}

}  // namespace wendral::views
