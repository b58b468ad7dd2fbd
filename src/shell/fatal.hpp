// Fatal errors: recorded as a fatal crash report (waiting up to 2 s for it to
// leave), the fatal-error line with message and location on standard error,
// then the process ends with status 101.
#pragma once
#include <source_location>
#include <string_view>

namespace wendral::shell {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace wendral::shell
