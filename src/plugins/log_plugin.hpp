// Log plugin ("log"): the sink of the logging facade. Every record at or
// above the level goes to each target as one line
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC).
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"
#include "core/log.hpp"

namespace wendral::plugins {

struct LogConfig {
  bool to_stdout = true;
  std::filesystem::path folder;           // the log folder
  std::vector<std::string> file_names;    // each gets ".log"
  std::size_t max_file_size = 2'000'000;  // bytes; the file is started afresh beyond it
  log::Level level = log::Level::warn;
};

// The configuration of the application's setup: standard output, then
// "<package name>.log" and "wendral.log" in <data dir>/<app id>/logs.
LogConfig default_log_config(std::string_view app_id, std::string_view package_name);

// One formatted line, without the newline.
std::string format_log_line(std::chrono::system_clock::time_point when, log::Level level,
                            std::string_view target, std::string_view message);

class LogPlugin {
 public:
  static constexpr std::string_view name = "log";
  // Creates the folder and the targets; throws when a file cannot be opened.
  explicit LogPlugin(LogConfig config);
  ~LogPlugin();

  // Makes this plugin the facade's sink (one at a time; the last installed wins).
  void install();
  void write(log::Level level, std::string_view target, std::string_view message);
  void flush();

  // "plugin:log|log" {level (1 trace .. 5 error), message, location?}
  bool handle(std::string_view command, Invocation inv);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendral::plugins
