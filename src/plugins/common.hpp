// Small pieces every plugin shares: argument reading with the framework's
// error texts, the application data folder, and crash-safe file writes.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ipc.hpp"
#include "core/json.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace wendral::plugins {

// Thrown by the argument readers; the handler answers its text as the error.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The member `key` of the call's JSON object, or null when absent (a bytes
// payload is an error for a keyed command).
const Json* arg(const Invocation& inv, std::string_view command, std::string_view key);
std::string arg_string(const Invocation& inv, std::string_view command, std::string_view key);
std::optional<std::string> arg_opt_string(const Invocation& inv, std::string_view command,
                                          std::string_view key);
std::uint64_t arg_u64(const Invocation& inv, std::string_view command, std::string_view key);
Json arg_json(const Invocation& inv, std::string_view command, std::string_view key);
std::optional<Channel> arg_channel(const Invocation& inv, std::string_view command,
                                   std::string_view key);
// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);

// $XDG_DATA_HOME, else ~/.local/share (absolute values only, as XDG says).
std::filesystem::path local_data_dir();
std::filesystem::path config_home_dir();

struct WriteHooks {
  // Runs after the temporary file is written and synced, before the rename.
  std::function<void(const std::filesystem::path& temp)> before_rename;
};

// Writes `data` to `target` through a temporary file in the same folder,
// fsync, rename and a sync of the folder, so a crash leaves either the old or
// the new content. Throws std::system_error on failure (the temp is removed).
void atomic_write(const std::filesystem::path& target, std::string_view data,
                  const WriteHooks& hooks = {}, unsigned mode = 0644);

// A connection to the session bus, or to the bus at `address` when given
// (tests use a private one). Throws std::runtime_error. Unref when done.
GDBusConnection* open_session_bus(const std::string& address);

// Runs `work` on the blocking pool and answers its JSON value, or its
// exception's text as the error.
void run_on_blocking_pool(Invocation inv, std::function<Json()> work);

// Runs `fn` and answers its error through the responder when it throws.
void answer_errors(Invocation& inv, const std::function<void()>& fn);

}  // namespace wendral::plugins
