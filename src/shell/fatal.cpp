// Fatal errors: crash report, the fatal-error line, status 101.
#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/crash/crash.hpp"

namespace wendral::shell {

void fatal(std::string_view message, std::source_location where) {
  crash::record_fatal(message, where);  // no-op while crash reporting is off
  std::string line = "thread 'main' panicked at " + std::string(where.file_name()) + ":" +
                     std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" +
                     std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace wendral::shell
