// The one logging facade. Everything logs through here; the log plugin decides
// where records go (standard output, the log files). Messages are lower-case
// phrases with a component prefix; never pass a secret in one.
#pragma once
#include <string_view>

#include <fmt/format.h>

namespace wendral::log {

enum class Level { trace, debug, info, warn, error };

// Replaced by the log plugin at setup; the default writes to standard error.
using Sink = void (*)(Level, std::string_view target, std::string_view message);
void set_sink(Sink sink);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace wendral::log
