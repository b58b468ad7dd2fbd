// The permission table against the plugins' own commands: every command a
// plugin answers is granted where its capability says, and refused to a
// window whose capability lacks it (before the plugin could run).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "context/acl.hpp"
#include "platform/app_impl.hpp"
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
// The plugins' configurations both tests register: nothing reaches the network or a log file.
struct PluginConfigs {
  UpdaterConfig updater;
  DeepLinkConfig dl;
  LogConfig log;
  explicit PluginConfigs(const std::filesystem::path& folder) {
    updater.endpoints = {"http://127.0.0.1:1/latest.json"};
    updater.current_version = "0.1.375";
    updater.allow_loopback_http = true;
    dl.schemes = {"wendral"};
    log.to_stdout = false;
    log.folder = folder;
    log.file_names = {};
  }
};
}  // namespace

TEST(Permissions, PluginCommandsFollowTheWindowCapabilities) {
  TempDir dir;
  const PluginConfigs cfg(dir.path);
  const auto& [updater, dl, log] = cfg;
  std::vector<PluginCase> cases;
  cases.push_back({process_plugin(), {"exit", "restart"}, false});
  cases.push_back({store_plugin(dir.path),
                   {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
                    "reset", "save", "set", "values"},
                   true});
  cases.push_back({opener_plugin(), {"open_url", "reveal_item_in_dir"}, false});
  cases.push_back(
      {notification_plugin(), {"is_permission_granted", "request_permission", "permission_state", "notify"}, true});
  cases.push_back(
      {deep_link_plugin(std::make_shared<DeepLinkPlugin>(dl, std::vector<std::string>{"w"})), {"get_current"}, false});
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
    EXPECT_TRUE(c->wait(std::chrono::seconds(5))) << c->inv.command;
  }
  EXPECT_FALSE(acl.resolve_command_access("plugin:opener|open_path", "main", true).allowed);
  EXPECT_FALSE(acl.resolve_command_access("plugin:store|load ", "main", true).allowed);
}

namespace {

// A window and an application that do nothing, so that every granted
// command can be called with no arguments without leaving the test.
struct QuietWindow : Window {
  std::string label() const override { return "main"; }
  void show() override {}
  void hide() override {}
  void unminimize() override {}
  void set_focus() override {}
  bool is_visible() const override { return true; }
  void set_decorations(bool) override {}
  void set_position(Position) override {}
  double scale_factor() const override { return 1.0; }
  std::vector<MonitorInfo> monitors() const override { return {}; }
  std::optional<Position> cursor_position() const override { return Position{}; }
  void close() override {}
};
struct QuietWebview : WebviewRef {
  std::shared_ptr<Window> win = std::make_shared<QuietWindow>();
  std::string label() const override { return "main"; }
  bool is_window_webview() const override { return true; }
  std::shared_ptr<ChannelSink> channels() override { return nullptr; }
  std::shared_ptr<Window> window() override { return win; }
};
struct QuietHandle : AppHandle {
  StateManager s;
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void post_main(std::function<void()> w) override { w(); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  StateManager& states() override { return s; }
  void exit(int) override {}
  void restart() override {}
  std::vector<std::string> window_labels() const override { return {"main", "menubar"}; }
};

}  // namespace

// Every plugin command a window is granted reaches a plugin that knows it: the
// layer's own, or one the client registers (dialog excepted: its commands
// open choosers, and its desktop tests call each one).
TEST(Permissions, EveryGrantedPluginCommandIsAnswered) {
  TempDir dir;
  const PluginConfigs cfg(dir.path);
  const auto& [updater, dl, log] = cfg;
  NotificationConfig quiet_notices;
  quiet_notices.bus_address = "unix:path=" + (dir.path / "no-bus").string();
  quiet_notices.timeout = std::chrono::milliseconds(200);

  auto app = std::make_shared<platform::App::Impl>();
  app->handle = std::make_shared<QuietHandle>();
  auto& plugins = app->reg.plugins;
  plugins.push_back(process_plugin());
  plugins.push_back(store_plugin(dir.path));
  plugins.push_back(opener_plugin());
  plugins.push_back(notification_plugin(quiet_notices));
  plugins.push_back(deep_link_plugin(std::make_shared<DeepLinkPlugin>(dl, std::vector<std::string>{"w"})));
  plugins.push_back(updater_plugin(updater));
  plugins.push_back(log_plugin(std::make_shared<LogPlugin>(log)));
  plugins.push_back(app_plugin({"Wendral", "0.1.375", "app.wendral.test"}));
  plugins.push_back(path_plugin({"app.wendral.test", nullptr, ""}));

  const auto acl = context::build_command_acl();
  std::set<std::string> reached;
  std::vector<std::pair<std::string, std::unique_ptr<Call>>> calls;
  for (const auto& [key, grants] : acl.allowed) {
    if (!key.starts_with("plugin:")) continue;
    const std::string plugin = key.substr(7, key.find('|') - 7);
    reached.insert(plugin);
    if (plugin == "dialog") continue;
    auto c = std::make_unique<Call>(key, Json::object());
    c->inv.webview = std::make_shared<QuietWebview>();
    platform::route_call(*app, "main", c->inv);
    calls.emplace_back(key, std::move(c));
  }
  EXPECT_EQ(reached, (std::set<std::string>{"app", "deep-link", "dialog", "event", "image", "log", "menu",
                                            "notification", "opener", "path", "process", "resources", "store", "tray",
                                            "updater", "webview", "window"}));
  EXPECT_EQ(calls.size(), 136u);  // the 139 granted to "main" less dialog's three
  for (auto& [key, c] : calls) {
    ASSERT_TRUE(c->wait(std::chrono::seconds(5))) << key;
    if (c->ok()) continue;
    const std::string text = (*c->answer)->kind == Answer::Kind::error ? c->value().dump() : "";
    const std::string plugin = key.substr(7, key.find('|') - 7);
    EXPECT_EQ(text.find("plugin " + plugin + " not found"), std::string::npos) << key << ": " << text;
    EXPECT_EQ(text.find("Command " + key + " not found"), std::string::npos) << key << ": " << text;
  }
}
