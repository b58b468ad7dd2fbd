// Notification plugin ("notification"): desktop notifications over
// org.freedesktop.Notifications on the session bus. The desktop asks no
// permission; it counts as granted while a notification server answers.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"

namespace wendral::plugins {

struct NotificationConfig {
  std::string app_name = "Wendral";
  std::string icon;          // icon name or file path; empty: none
  std::string bus_address;   // empty: the session bus
  std::chrono::milliseconds timeout{5000};
};

struct NotificationRequest {
  std::string title;
  std::string body;
  std::string icon;  // empty: the configured one
};

class Notifier {
 public:
  explicit Notifier(NotificationConfig config) : config_(std::move(config)) {}
  // True when a notification server answers. Blocking.
  bool available();
  // Shows one notification; answers its server id. Throws std::runtime_error.
  // Blocking.
  std::uint32_t notify(const NotificationRequest& request);
  // Takes a shown notification off the desktop. Throws std::runtime_error.
  // Blocking.
  void close(std::uint32_t id);

 private:
  std::vector<std::string> capabilities();  // throws
  NotificationConfig config_;
  std::mutex mu_;
  std::optional<std::vector<std::string>> caps_;
};

// Escapes the characters the notification body markup would read.
std::string escape_body_markup(std::string_view text);

class NotificationPlugin {
 public:
  static constexpr std::string_view name = "notification";
  explicit NotificationPlugin(NotificationConfig config) : notifier_(std::make_shared<Notifier>(std::move(config))) {}
  // is_permission_granted -> bool; request_permission / permission_state ->
  // "granted" | "denied"; check_permissions -> {display}; notify / show
  // {options: {title, body?, icon?}} and batch {notifications: [options]}
  // -> null; get_active -> [{id, title, body}] of those shown and not
  // removed; remove_active {notifications: [{id}]}; get_pending -> [] and
  // cancel -> null (nothing is scheduled here). Channels, action types and
  // listeners answer that Linux has none.
  bool handle(std::string_view command, Invocation inv);

 private:
  struct Shown {
    std::uint32_t id;
    std::string title, body;
  };
  NotificationRequest read_options(std::string_view cmd, const Json* options) const;

  std::shared_ptr<Notifier> notifier_;
  std::shared_ptr<std::mutex> shown_mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Shown>> shown_ = std::make_shared<std::vector<Shown>>();
};

}  // namespace wendral::plugins
