// The permission table against the plugins' own commands: every command a
// plugin answers is granted where its capability says, and refused to a
// window whose capability lacks it (before the plugin could run).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "context/acl.hpp"
#include "plugins/plugins.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;

namespace {
struct PluginCase {
  platform::Plugin plugin;
  std::vector<std::string> commands;
  bool menubar;  // granted to the menubar window too
};
}  // namespace

TEST(Permissions, PluginCommandsFollowTheWindowCapabilities) {
  TempDir dir;
  UpdaterConfig updater;
  updater.endpoints = {"http://127.0.0.1:1/latest.json"};
  updater.current_version = "0.1.375";
  updater.allow_loopback_http = true;
  DeepLinkConfig dl;
  dl.schemes = {"wendral"};
  LogConfig log;
  log.to_stdout = false;
  log.folder = dir.path;
  log.file_names = {};
  std::vector<PluginCase> cases;
  cases.push_back({process_plugin(), {"exit", "restart"}, false});
  cases.push_back({store_plugin(dir.path),
                   {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
                    "reload", "reset", "save", "set", "values"},
                   true});
  cases.push_back({opener_plugin(), {"open_url", "reveal_item_in_dir"}, false});
  cases.push_back({notification_plugin(),
                   {"is_permission_granted", "request_permission", "permission_state", "notify"}, true});
  cases.push_back({deep_link_plugin(std::make_shared<DeepLinkPlugin>(dl, std::vector<std::string>{"w"})),
                   {"get_current"}, false});
  cases.push_back({updater_plugin(updater), {"check", "download", "install", "download_and_install"}, false});
  cases.push_back({log_plugin(std::make_shared<LogPlugin>(log)), {"log"}, true});

  auto acl = context::build_command_acl();
  // Calls that start work elsewhere are awaited, so none outlives the test.
  std::vector<std::unique_ptr<Call>> calls;
  for (auto& c : cases) {
    for (const auto& cmd : c.commands) {
      std::string key = "plugin:" + c.plugin.name + "|" + cmd;
      SCOPED_TRACE(key);
      // The plugin really answers this command (an unknown one answers false).
      calls.push_back(std::make_unique<Call>(key, Json::object()));
      calls.back()->inv.command = cmd;
      if (cmd != "exit" && cmd != "restart") {
        EXPECT_TRUE(c.plugin.handler(calls.back()->inv));
      }

      EXPECT_TRUE(acl.resolve_command_access(key, "main", true).allowed);
      auto menubar = acl.resolve_command_access(key, "menubar", true);
      EXPECT_EQ(menubar.allowed, c.menubar);
      if (!c.menubar) {
        EXPECT_EQ(menubar.refusal, "Command " + key + " not allowed by ACL");
      }
      auto print = acl.resolve_command_access(key, "artifact-print-0123456789abcdef0123456789abcdef", true);
      EXPECT_FALSE(print.allowed);
      EXPECT_FALSE(acl.resolve_command_access(key, "main", false).allowed) << "a foreign page";
    }
  }
  for (auto& c : calls) {
    if (c->inv.command == "exit" || c->inv.command == "restart") continue;
    for (int i = 0; i < 1000 && !c->answer->has_value(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(c->answer->has_value()) << c->inv.command;
  }
  EXPECT_FALSE(acl.resolve_command_access("plugin:opener|open_path", "main", true).allowed);
  EXPECT_FALSE(acl.resolve_command_access("plugin:store|load ", "main", true).allowed);
}
