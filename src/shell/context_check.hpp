// What start-up refuses in the compiled-in configuration before anything is
// registered.
#pragma once
#include <optional>
#include <string>

#include "context/app_context.hpp"

namespace wendral::shell {

// The fatal message for a configuration start-up must not go on with, or
// nothing.
std::optional<std::string> context_refusal(const context::AppConfig& config);

}  // namespace wendral::shell
