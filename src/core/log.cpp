// The logging facade: level names, the default standard-error sink and the installed sink.
#include "core/log.hpp"

#include <atomic>
#include <cstdio>

namespace wendral::log {
namespace {
// Passes each message to one process-wide sink, held as an atomic function pointer so it can be
// swapped while other threads write. The pointer starts at the standard-error sink.
const char* level_name(Level l) {
  switch (l) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "?";
}
void stderr_sink(Level level, std::string_view target, std::string_view message) {
  if (level < Level::warn) return;
  // Views need not end in a zero byte, hence the explicit lengths.
  std::fprintf(stderr, "[%.*s][%s] %.*s\n", int(target.size()), target.data(), level_name(level),
               int(message.size()), message.data());
}
std::atomic<Sink> g_sink{&stderr_sink};
}  // namespace

// Null restores the default, so write() can call without a check.
void set_sink(Sink sink) { g_sink.store(sink ? sink : &stderr_sink); }
void write(Level level, std::string_view target, std::string_view message) {
  g_sink.load()(level, target, message);
}

}  // namespace wendral::log
