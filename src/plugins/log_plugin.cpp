// Log plugin: the facade's sink writing UTC lines to standard output and the log files.
#include "plugins/log_plugin.hpp"

#include <atomic>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "plugins/common.hpp"

namespace wendral::plugins {
namespace {

// Formats log records as single UTC lines and writes each through one spdlog logger to standard
// output and the log files. Records arrive two ways: the logging facade calls facade_sink, which
// forwards to the instance in g_installed, and the "log" command calls handle. Both meet in write,
// where the level filter applies. Facade records reach an instance only after install; the
// destructor detaches it again. g_install_mu keeps the pointer and the facade's sink changing
// together.
const char* level_text(log::Level l) {
  switch (l) {
    case log::Level::trace: return "TRACE";
    case log::Level::debug: return "DEBUG";
    case log::Level::info: return "INFO";
    case log::Level::warn: return "WARN";
    case log::Level::error: return "ERROR";
  }
  return "INFO";
}

// Atomic because facade_sink reads it without taking g_install_mu; the mutex only orders install
// against the destructor.
std::atomic<LogPlugin*> g_installed{nullptr};
std::mutex g_install_mu;

void facade_sink(log::Level level, std::string_view target, std::string_view message) {
  if (auto* p = g_installed.load()) p->write(level, target, message);
}

}  // namespace

LogConfig default_log_config(std::string_view app_id, std::string_view package_name) {
  LogConfig c;
  c.folder = local_data_dir() / std::string(app_id) / "logs";
  c.file_names = {std::string(package_name), "wendral"};
  return c;
}

std::string format_log_line(std::chrono::system_clock::time_point when, log::Level level,
                            std::string_view target, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // gmtime_r fills the local tm, so concurrent callers share no buffer. It counts years from 1900
  // and months from 0, hence the additions below: time 0 prints as [1970-01-01][00:00:00].
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target,
                     level_text(level), message);
}

struct LogPlugin::Impl {
  LogConfig config;
  std::shared_ptr<spdlog::logger> logger;
};

LogPlugin::LogPlugin(LogConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  std::vector<spdlog::sink_ptr> sinks;
  if (impl_->config.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (!impl_->config.file_names.empty()) std::filesystem::create_directories(impl_->config.folder);
  for (const auto& n : impl_->config.file_names) {
    // max_files 0: a rotation truncates the current file and keeps no older one.
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (impl_->config.folder / (n + ".log")).string(), impl_->config.max_file_size, 0));
  }
  impl_->logger = std::make_shared<spdlog::logger>("wendral", sinks.begin(), sinks.end());
  // Lines are formatted here (UTC, our target), so spdlog only writes the text.
  impl_->logger->set_pattern("%v");
  // write has already applied the configured level, so spdlog must let everything through.
  impl_->logger->set_level(spdlog::level::trace);
  // Flushes after each line, so little is lost if the process dies.
  impl_->logger->flush_on(spdlog::level::trace);
}

LogPlugin::~LogPlugin() {
  std::lock_guard lock(g_install_mu);
  // A failed exchange overwrites its expected value, hence the copy of this. If another plugin was
  // installed later, the exchange fails and that plugin's sink stays.
  LogPlugin* self = this;
  if (g_installed.compare_exchange_strong(self, nullptr)) log::set_sink(nullptr);
}

void LogPlugin::install() {
  std::lock_guard lock(g_install_mu);
  // Stored before the sink is set, so the first forwarded record already finds an instance.
  g_installed.store(this);
  log::set_sink(&facade_sink);
}

void LogPlugin::write(log::Level level, std::string_view target, std::string_view message) {
  if (level < impl_->config.level) return;
  auto line = format_log_line(std::chrono::system_clock::now(), level, target, message);
  // The line goes in as an argument, so braces in a message are not read as a format. The info
  // level here is nominal; the real one is in the text.
  impl_->logger->log(spdlog::level::info, "{}", line);
}

void LogPlugin::flush() { impl_->logger->flush(); }

bool LogPlugin::handle(std::string_view command, Invocation inv) {
  if (command != "log") return false;
  answer_errors(inv, [&] {
    const std::string cmd(command);
    auto level_no = arg_u64(inv, cmd, "level");
    auto message = arg_string(inv, cmd, "message");
    auto location = arg_opt_string(inv, cmd, "location");
    // Out-of-range numbers are clamped: 0 counts as trace, 9 as error.
    log::Level level = level_no <= 1   ? log::Level::trace
                       : level_no == 2 ? log::Level::debug
                       : level_no == 3 ? log::Level::info
                       : level_no == 4 ? log::Level::warn
                                       : log::Level::error;
    write(level, location && !location->empty() ? *location : "webview", message);
    inv.responder.ok(nullptr);
  });
  return true;
}

}  // namespace wendral::plugins
