#include "shell/context_check.hpp"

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

}  // namespace wendral::shell
