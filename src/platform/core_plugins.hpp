// The layer's own plugins a page calls: event, window, webview, image,
// resources, menu and tray. They answer every command the permission table
// can grant; a command with no meaning on Linux answers a clear error.
#pragma once
#include <memory>
#include <string_view>

#include "core/ipc.hpp"

namespace wendral::platform {

struct CoreState;  // listeners and the resource table, per application

// The names no application plugin may take.
bool is_core_plugin(std::string_view plugin);

// Answers one call of a core plugin. handle may be null (before the
// application runs); state is created on first use. Main thread.
void core_plugin_call(std::shared_ptr<CoreState>& state, AppHandle* handle, std::string_view plugin,
                      std::string_view command, Invocation& inv);

// The error of a command that has no meaning on this platform.
std::string not_on_linux(std::string_view plugin, std::string_view command);

}  // namespace wendral::platform
