// Tests of the plugin registrations: names, page scripts, application calls.
#include <gtest/gtest.h>

#include <map>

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
  // Runs the work at once on the calling thread, so its effects can be checked as soon as the call
  // returns.
  void post_main(std::function<void()> w) override { w(); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  StateManager& states() override { return s; }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void restart() override { calls.push_back("restart"); }
};

// Does not wait, so it suits commands that answer before the handler returns. An unknown command
// and one with no answer yet both give "(unanswered)"; pass handled to tell them apart.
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
  // Before setup() the plugin has no application to ask, so the command answers with an error.
  EXPECT_EQ(run(p, "exit", Json::object()), (Json{{"error", "the application is not running yet"}}));
  // For setup(), an empty result means success.
  ASSERT_EQ(p.setup(app), std::nullopt);
  EXPECT_EQ(run(p, "exit", {{"code", 3}}), Json());
  // Without a code the exit status is 0.
  EXPECT_EQ(run(p, "exit", Json::object()), Json());
  // A fraction is the wrong type, while 4294967296 below is an integer but too large for 32 bits.
  // Narrowing that one without a check would give 0, which would look like a normal exit.
  EXPECT_EQ(run(p, "exit", {{"code", 1.5}}),
            (Json{{"error", "invalid args `code` for command `exit`: invalid type: expected i32"}}));
  EXPECT_EQ(run(p, "exit", {{"code", 4294967296LL}}),
            (Json{{"error", "invalid args `code` for command `exit`: invalid value: expected i32"}}));
  EXPECT_EQ(run(p, "restart", Json::object()), Json());
  // Only the three valid calls after setup() reached the application; the early one and the two
  // with bad codes left no trace.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"exit 3", "exit 0", "restart"}));
  // Starts as true, so the false checked below must have been set by run().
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
  // Has to come before handle_args(), so that the plugin has an application to send the event to.
  p.setup(app);
  // The first argument is the program's name, so only the second counts as a link.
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
  // The folder is the XDG data folder followed by the identifier.
  EXPECT_EQ(app_data_folder("dev.wendral.desktop"), dir.path / "dev.wendral.desktop");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(Plugins, AppAnswersWhatLinuxHas) {
  auto app = app_plugin({"Wendral", "0.1.375", "dev.wendral.desktop"});
  EXPECT_EQ(run(app, "supports_multiple_windows", Json::object()), Json(true));
  // This is the application's own version, not that of the system.
  EXPECT_EQ(run(app, "platform_version", Json::object()), Json("0.1.375"));
  // A test program runs from its build folder: no package kind.
  EXPECT_EQ(run(app, "bundle_type", Json::object()), Json());
  ::setenv("APPIMAGE", "/home/ada/Wendral.AppImage", 1);
  // The answer changes for a plugin that already exists, so APPIMAGE is read at each call and not
  // when the plugin is made.
  EXPECT_EQ(run(app, "bundle_type", Json::object()), Json("appimage"));
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(run(app, "register_listener", {{"event", "back-button"}}),
            (Json{{"error", "plugin:app|register_listener is not available on Linux"}}));
}

TEST(Plugins, PathResolvesBaseFoldersAfterTheXdgRules) {
  TempDir dir;
  const std::string home = (dir.path / "ada").string();
  std::filesystem::create_directories(dir.path / "ada/.config");
  // The user-dirs list: $HOME forms, an absolute one, one turned off (the
  // home folder itself) and a line for another key that must not match.
  write_file(dir.path / "ada/.config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
             "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n"
             "XDG_MUSIC_DIR=\"$HOME/\"\n"
             "XDG_DESKTOP_DIR_OLD=\"$HOME/Old\"\n");
  // The config and data variables are absent, so their defaults below HOME apply; the relative
  // cache value must be passed over in the same way.
  std::map<std::string, std::string> env = {
      {"HOME", home}, {"XDG_CACHE_HOME", "relative/cache"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}};
  PathConfig config{"dev.wendral.desktop",
                    [&](const char* name) -> std::optional<std::string> {
                      auto it = env.find(name);
                      if (it == env.end()) return std::nullopt;
                      return it->second;
                    },
                    "/opt/wendral"};
  auto p = path_plugin(config);
  struct Case {
    int directory;
    Json path;  // an extra part, or null
    Json expected;
  };
  // Desktop (18) falls back to `$HOME/Desktop` because the only similar key in the list is the
  // `_OLD` one, whereas pictures (8) has no fallback and fails. In row 21 the extra part is
  // normalised after joining: `<home>/../x/./y` becomes `y` inside `x`, next to the home folder.
  const std::vector<Case> cases = {
      {1, nullptr, Json{{"error", "unknown path"}}},  // music: turned off
      {2, nullptr, home + "/.cache"},                 // a relative XDG value is ignored
      {3, nullptr, home + "/.config"},
      {4, nullptr, home + "/.local/share"},
      {6, "notes/a.txt", home + "/Dokumente/notes/a.txt"},
      {7, nullptr, "/srv/downloads"},
      {8, nullptr, Json{{"error", "unknown path"}}},  // pictures: not listed
      {11, "icons", "/opt/wendral/icons"},
      {13, nullptr, home + "/.config/dev.wendral.desktop"},
      {14, "store.json", home + "/.local/share/dev.wendral.desktop/store.json"},
      {16, nullptr, home + "/.cache/dev.wendral.desktop"},
      {17, nullptr, home + "/.local/share/dev.wendral.desktop/logs"},
      {18, nullptr, home + "/Desktop"},
      {21, "../x/./y", home.substr(0, home.rfind('/')) + "/x/y"},
      {22, nullptr, "/run/user/1000"},
      {12, nullptr, "/tmp"},
  };
  for (const auto& c : cases) {
    Json args = {{"directory", c.directory}};
    // The key is left out altogether when there is no extra part, instead of being sent as null.
    if (!c.path.is_null()) args["path"] = c.path;
    EXPECT_EQ(run(p, "resolve_directory", args), c.expected) << c.directory;
  }
  EXPECT_EQ(run(p, "resolve_directory", {{"directory", 24}})["error"],
            "invalid args `directory` for command `resolve_directory`: unknown base directory 24");
  // With HOME unset nothing below it resolves, and nothing falls back to "/".
  env.erase("HOME");
  // Config, application data, desktop and home all depend on HOME here, so each must fail once it
  // is unset.
  for (int d : {3, 14, 18, 21})
    EXPECT_EQ(run(p, "resolve_directory", {{"directory", d}}), (Json{{"error", "unknown path"}})) << d;
  // Comes from XDG_RUNTIME_DIR alone, so it still resolves without HOME.
  EXPECT_EQ(run(p, "resolve_directory", {{"directory", 22}}), "/run/user/1000");
}

TEST(Plugins, PathTextHelpers) {
  // No environment lookup is supplied, since the rows below work on the text of the paths alone.
  auto p = path_plugin({"dev.wendral.desktop", nullptr, ""});
  struct Case {
    std::string cmd;
    Json args;
    Json expected;
  };
  // An absolute part discards what came before it, so joining `a` and `/etc` gives `/etc`. A
  // trailing slash does not count as a level: the parent of `/a/b/` is `/a`. The `ext` to strip
  // may come with or without its dot, but a name that is nothing but the extension, such as
  // `.pdf`, is kept whole.
  const std::vector<Case> cases = {
      {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"/a", "b/", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", {"a", "/etc"}}}, "/etc"},
      {"join",
       {{"paths", {"a", 3}}},
       Json{{"error", "invalid args `paths` for command `join`: invalid type: expected a sequence of strings"}}},
      {"resolve", {{"paths", {"/srv", "x/../y"}}}, "/srv/y"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "/"}}, Json{{"error", "Couldn't get the parent directory"}}},
      {"extname", {{"path", "/a/report.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/README"}}, Json{{"error", "Couldn't get the extension of the file"}}},
      {"basename", {{"path", "/a/report.pdf"}}, "report.pdf"},
      {"basename", {{"path", "/a/report.pdf"}, {"ext", ".pdf"}}, "report"},
      {"basename", {{"path", "/a/report.pdf"}, {"ext", "pdf"}}, "report"},
      {"basename", {{"path", "/a/.pdf"}, {"ext", ".pdf"}}, ".pdf"},
      {"basename", {{"path", "/"}}, Json{{"error", "Couldn't get the basename"}}},
      {"basename", Json::object(),
       Json{{"error", "invalid args `path` for command `basename`: command basename missing required key path"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(p, c.cmd, c.args), c.expected) << c.cmd << " " << c.args.dump();
  bool handled = true;
  run(p, "frobnicate", Json::object(), &handled);
  EXPECT_FALSE(handled);
}
