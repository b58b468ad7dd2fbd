// The first-paint hint of the page.
#include "shell/start_hint.hpp"

#include <system_error>

#include "core/json.hpp"
#include "gateway/sealed_file.hpp"
#include "platform/app.hpp"

namespace wendral::shell {

bool session_stored(const std::filesystem::path& data_dir) {
  auto path = gateway::session_file_path(data_dir);
  if (!path) return true;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path.value(), ec);
  // A folder that cannot be read may still hold one.
  return exists || ec;
}

std::string start_hint_script(bool session_stored) {
  // Frames of other origins (views, providers' pages) learn nothing.
  const std::string origin = Json(std::string(platform::kAppOrigin)).dump();
  return "if (window.top === window && location.protocol + '//' + location.host === " + origin +
         " && !('__WENDRAL_START__' in window)) Object.defineProperty(window, '__WENDRAL_START__', "
         "{ value: Object.freeze({ storedSession: " +
         std::string(session_stored ? "true" : "false") + " }) });";
}

}  // namespace wendral::shell
