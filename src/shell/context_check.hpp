// Start-up's context step: building the compiled-in context on the context
// thread, and what start-up refuses in its configuration before anything is
// registered.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "context/app_context.hpp"

namespace wendral::shell {

// The fatal message for a configuration start-up must not go on with, or
// nothing.
std::optional<std::string> context_refusal(const context::AppConfig& config);

inline constexpr std::string_view kContextFailedLine = "the generated context failed during creation\n";

// Runs `build` on the context thread and returns its context. When the
// builder fails, crash reporting records the failure on that thread, the
// line above goes to standard error and the process ends with status 101;
// when the thread cannot start, that is a fatal error.
context::AppContext build_context_or_exit(const std::function<context::AppContext()>& build);

}  // namespace wendral::shell
