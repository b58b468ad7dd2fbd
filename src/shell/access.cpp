// The permission check before the dispatcher: which window may call which command.
#include "shell/access.hpp"

#include <fmt/format.h>

#include "context/acl.hpp"

namespace wendral::shell {

std::string not_allowed(std::string_view command) { return context::acl_refusal(command); }
std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

std::optional<std::string> default_access(std::string_view command, std::string_view window) {
  static const context::CommandAcl acl = context::build_command_acl();
  auto decision = acl.resolve_command_access(command, window, /*local_page=*/true);
  if (decision) return std::nullopt;
  return decision.refusal.empty() ? not_allowed(command) : decision.refusal;
}

}  // namespace wendral::shell
