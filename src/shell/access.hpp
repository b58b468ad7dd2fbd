// The permission check that runs before the dispatcher: which window may call
// which command. Pluggable, so the driver and the windows use the same one.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::shell {

// Answers the refusal text, or nullopt when the call may go on.
using AccessCheck = std::function<std::optional<std::string>(std::string_view command, std::string_view window)>;

std::string not_allowed(std::string_view command);   // "Command {} not allowed by ACL"
std::string not_found(std::string_view command);     // "Command {} not found"

// The compiled-in permission table's answer for a call from one of the
// application's own pages in `window`.
std::optional<std::string> default_access(std::string_view command, std::string_view window);

}  // namespace wendral::shell
