// Start-up's context step and its configuration refusals.
#include "shell/context_check.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/crash/crash.hpp"
#include "shell/fatal.hpp"
#include "shell/folders.hpp"

namespace wendral::shell {

std::optional<std::string> context_refusal(const context::AppConfig& config) {
  // The artifact views' origin constants assume the custom-scheme spelling of
  // the page origin; the https one would break them without a word.
  for (const auto& w : config.windows)
    if (w.useHttpsScheme)
      return "a window sets `useHttpsScheme: true`; wendral-artifact's origin constants in src/artifact/mod assume "
             "the http/custom-scheme spelling and must be updated together with it";
  // The folders are named after the identifier before the context exists.
  if (config.identifier != kAppIdentifier) return "the compiled-in identifier differs from the folders' identifier";
  return std::nullopt;
}

context::AppContext build_context_or_exit(const std::function<context::AppContext()>& build) {
  std::optional<context::AppContext> built;
  try {
    built = context::run_on_context_thread(build, [](std::exception_ptr e) { crash::record_thread_failure(e); });
  } catch (const context::ContextThreadError& e) {
    fatal(e.what());
  }
  if (!built) {
    std::fwrite(kContextFailedLine.data(), 1, kContextFailedLine.size(), stderr);
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
  }
  return std::move(*built);
}

}  // namespace wendral::shell
