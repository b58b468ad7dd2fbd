// Per-subsystem halves of the command table. Each bindings file registers the
// commands of its subsystem (arguments in reading order, mode, body) and the
// managed states those bodies take; start-up and the test driver call the
// state functions in this order before the first command.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ipc.hpp"
#include "core/runtime.hpp"
#include "shell/dispatcher.hpp"

namespace wendral::shell {

void bind_shell_commands(CommandTable& t);
void bind_gateway_commands(CommandTable& t);
void bind_streams_commands(CommandTable& t);
void bind_files_commands(CommandTable& t);
void bind_views_commands(CommandTable& t);
void bind_masking_commands(CommandTable& t);
void bind_local_mcp_commands(CommandTable& t);

// The folders of this user, from the XDG variables (else under $HOME).
struct Folders {
  std::filesystem::path data;    // $XDG_DATA_HOME/<app id>
  std::filesystem::path cache;   // $XDG_CACHE_HOME/<app id>
  std::filesystem::path config;  // $XDG_CONFIG_HOME/<app id>
};

// Opens a link in the user's browser; an error text when it cannot.
using OpenUrl = std::function<rt::awaitable<std::optional<std::string>>(std::string url)>;
// Links leave through the opener plugin's programs, with its fallbacks, on
// the blocking pool.
OpenUrl system_url_opener();

// What a subsystem needs to build its managed states. A state function throws
// std::runtime_error when its state cannot be built (a fatal start-up error).
struct StateContext {
  std::shared_ptr<AppHandle> app;
  Folders folders;
  // The monotonic clock of the states' lifetimes (vaults, leases); empty
  // means the steady clock. The test driver can hand in one it advances.
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = {};
  // The browser of local MCP server sign-ins; null: the system opener. The
  // test driver puts its headless opener here.
  OpenUrl sign_in_opener = {};
  // The probe's limit for each transport it tries; empty: the default. The
  // test driver shortens it.
  std::optional<std::chrono::milliseconds> probe_attempt_deadline = {};
};
void manage_gateway_states(StateContext& ctx);
void manage_streams_states(StateContext& ctx);
void manage_views_states(StateContext& ctx);
void manage_files_states(StateContext& ctx);
void manage_masking_states(StateContext& ctx);
void manage_local_mcp_states(StateContext& ctx);
// The setup step's local MCP start-up task (loads the server store); does
// not wait for it.
void spawn_local_mcp_startup(AppHandle& app);

// Registers every managed state of the command bodies, in start-up order.
// A type registered twice is fatal ("state for type '{}' is already being
// managed"): use manage_once.
void manage_command_states(StateContext& ctx);

template <class T>
void manage_once(StateManager& states, std::shared_ptr<T> value) {
  if (!states.manage<T>(std::move(value)))
    throw std::runtime_error("state for type '" + StateManager::type_name<T>() +
                             "' is already being managed");
}

// Body of a command whose subsystem is not part of this build yet.
inline rt::awaitable<Reply> unavailable_async(std::shared_ptr<Call>) { co_return not_available(); }
inline Reply unavailable_sync(Call&) { return not_available(); }

// Records read by several bindings files.
RecordCheck print_page_check();
RecordCheck button_rect_check();

}  // namespace wendral::shell
