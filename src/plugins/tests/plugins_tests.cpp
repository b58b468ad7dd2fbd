// Tests of the plugin registrations: names, page scripts, application calls.
#include <gtest/gtest.h>

#include "core/state.hpp"
#include "plugins/plugins.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;

namespace {
struct FakeApp : AppHandle {
  StateManager s;
  std::vector<std::string> calls;
  void emit(std::string_view e, const Json& p) override { calls.push_back("emit " + std::string(e) + " " + p.dump()); }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void post_main(std::function<void()> w) override { w(); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  StateManager& states() override { return s; }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void restart() override { calls.push_back("restart"); }
};

Json run(platform::Plugin& p, const std::string& cmd, Json args, bool* handled = nullptr) {
  Call c("plugin:" + p.name + "|" + cmd, std::move(args));
  c.inv.command = cmd;  // the layer hands over the part after "|"
  bool h = p.handler(c.inv);
  if (handled) *handled = h;
  if (!h || !c.answer->has_value()) return Json("(unanswered)");
  return c.ok() ? c.value() : Json{{"error", c.value()}};
}
}  // namespace

TEST(Plugins, ProcessExitAndRestartGoThroughTheApplication) {
  FakeApp app;
  auto p = process_plugin();
  EXPECT_EQ(run(p, "exit", Json::object()), (Json{{"error", "the application is not running yet"}}));
  ASSERT_EQ(p.setup(app), std::nullopt);
  EXPECT_EQ(run(p, "exit", {{"code", 3}}), Json());
  EXPECT_EQ(run(p, "exit", Json::object()), Json());
  EXPECT_EQ(run(p, "exit", {{"code", 1.5}}),
            (Json{{"error", "invalid args `code` for command `exit`: invalid type: expected i32"}}));
  EXPECT_EQ(run(p, "exit", {{"code", 4294967296LL}}),
            (Json{{"error", "invalid args `code` for command `exit`: invalid value: expected i32"}}));
  EXPECT_EQ(run(p, "restart", Json::object()), Json());
  EXPECT_EQ(app.calls, (std::vector<std::string>{"exit 3", "exit 0", "restart"}));
  bool handled = true;
  run(p, "kill", Json::object(), &handled);
  EXPECT_FALSE(handled);
}

TEST(Plugins, DeepLinkEventsReachTheApplicationAfterSetup) {
  FakeApp app;
  DeepLinkConfig config;
  config.schemes = {"wendral"};
  auto dl = std::make_shared<DeepLinkPlugin>(config, std::vector<std::string>{"wendral"});
  auto p = deep_link_plugin(dl);
  EXPECT_EQ(run(p, "get_current", Json::object()), Json());
  p.setup(app);
  dl->handle_args({"wendral", "wendral://inbox"});
  EXPECT_EQ(run(p, "get_current", Json::object()), Json::array({"wendral://inbox"}));
  EXPECT_EQ(app.calls, (std::vector<std::string>{R"(emit deep-link://new-url ["wendral://inbox"])"}));
}

TEST(Plugins, NamesScriptsAndAppInfo) {
  TempDir dir;
  EXPECT_EQ(store_plugin(dir.path).name, "store");
  auto opener = opener_plugin();
  EXPECT_EQ(opener.name, "opener");
  ASSERT_EQ(opener.scripts.size(), 1u);
  EXPECT_NE(opener.scripts[0].find("plugin:opener|open_url"), std::string::npos);
  EXPECT_EQ(notification_plugin().name, "notification");
  EXPECT_EQ(process_plugin().name, "process");
  auto app = app_plugin({"Wendral", "0.1.375", "dev.wendral.desktop"});
  EXPECT_EQ(run(app, "version", Json::object()), Json("0.1.375"));
  EXPECT_EQ(run(app, "name", Json::object()), Json("Wendral"));
  EXPECT_EQ(run(app, "identifier", Json::object()), Json("dev.wendral.desktop"));
  ::setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  EXPECT_EQ(app_data_folder("dev.wendral.desktop"), dir.path / "dev.wendral.desktop");
  ::unsetenv("XDG_DATA_HOME");
}
