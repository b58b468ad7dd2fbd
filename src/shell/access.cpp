#include "shell/access.hpp"

#include <array>

#include <fmt/format.h>

#include "shell/dispatcher.hpp"

namespace wendral::shell {

std::string not_allowed(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }
std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

std::optional<std::string> default_access(std::string_view command, std::string_view window) {
  static constexpr std::array<std::string_view, 13> kMenubar = {
      "auth_refresh_token_get", "auth_status",      "auth_token_clear",   "auth_token_persist",
      "auth_token_restore",     "device_id_elect",  "gateway_init",       "gateway_request",
      "gateway_set_auth",       "hide_menubar_window", "inbox_subscribe", "inbox_unsubscribe",
      "present_main_window"};
  if (command_table().find(command)) {
    if (window == "main") return std::nullopt;
    if (window == "menubar")
      for (auto name : kMenubar)
        if (name == command) return std::nullopt;
  }
  return not_allowed(command);
}

}  // namespace wendral::shell
