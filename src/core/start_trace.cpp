// Start-up marks: appended to the file WENDRAL_START_TRACE names, when it names one.
#include "core/start_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace wendral {

namespace {
int trace_fd() {
  // Opened once; marks from any thread go out as single appends.
  static const int fd = [] {
    const char* path = std::getenv("WENDRAL_START_TRACE");
    return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  return fd;
}
}  // namespace

void start_mark(std::string_view name) {
  const int fd = trace_fd();
  if (fd < 0) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  char line[160];
  int n = std::snprintf(line, sizeof line, "%.3f %.*s\n", ms, static_cast<int>(name.size() > 120 ? 120 : name.size()),
                        name.data());
  if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n));
}

void start_mark(std::string_view name, std::string_view detail) {
  if (trace_fd() < 0) return;
  std::string joined(name);
  joined += ' ';
  joined += detail;
  start_mark(joined);
}

}  // namespace wendral
