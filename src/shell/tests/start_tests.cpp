// Start-up's checks before anything is registered: the configuration, the
// managed states registered once, and which WENDRAL_DEV_CLOUD values reach
// the page with the script that carries an accepted one; when the first-paint
// hint says no session is stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/json.hpp"
#include "shell/bindings/bindings.hpp"
#include "shell/context_check.hpp"
#include "shell/dev_cloud.hpp"
#include "shell/folders.hpp"
#include "shell/start_hint.hpp"
#include "shell/tests/fakes.hpp"
#include "shell/tests/process.hpp"

namespace wendral::shell {
namespace {

TEST(StartUp, ConfigurationRefusals) {
  const std::string https_message =
      "a window sets `useHttpsScheme: true`; wendral-artifact's origin constants in src/artifact/mod assume the "
      "http/custom-scheme spelling and must be updated together with it";
  auto config = [](std::vector<bool> https, std::string id) {
    context::AppConfig c;
    c.identifier = std::move(id);
    for (std::size_t i = 0; i < https.size(); ++i) {
      context::WindowConfig w;
      w.label = "w" + std::to_string(i);
      w.useHttpsScheme = https[i];
      c.windows.push_back(w);
    }
    return c;
  };
  struct Case {
    std::vector<bool> https;
    std::string id;
    std::optional<std::string> refusal;
  };
  const std::string id(kAppIdentifier);
  const std::vector<Case> cases = {
      {{false}, id, std::nullopt},
      {{}, id, std::nullopt},
      {{true}, id, https_message},
      {{false, true}, id, https_message},  // any window, not only the first
      {{false}, "ai.wendral.other", "the compiled-in identifier differs from the folders' identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_refusal(config(c.https, c.id)), c.refusal) << c.https.size() << " " << c.id;
}

// A second registration of the command states is refused with the fatal
// text, naming the first type that is already there; the first stays.
TEST(StartUp, CommandStatesAreRegisteredOnce) {
  test::TempDir home;
  auto app = std::make_shared<test::FakeApp>();
  StateContext ctx{app, Folders{home.path + "/data", home.path + "/cache", home.path + "/config"}};
  ASSERT_NO_THROW(manage_command_states(ctx));
  try {
    manage_command_states(ctx);
    ADD_FAILURE() << "a second registration went through";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "state for type 'wendral::gateway::GatewayState' is already being managed");
  }
}

TEST(Folders, FromTheEnvironment) {
  using Vars = std::map<std::string, std::string>;
  const std::string id(kAppIdentifier);
  struct Case {
    Vars vars;
    std::string data, cache, config;  // empty: cannot be determined
  };
  const std::vector<Case> cases = {
      {{{"HOME", "/h"}}, "/h/.local/share/" + id, "/h/.cache/" + id, "/h/.config/" + id},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_CONFIG_HOME", "/g"}},
       "/d/" + id, "/c/" + id, "/g/" + id},
      // relative XDG values are ignored
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "d"}, {"XDG_CACHE_HOME", ""}}, "/h/.local/share/" + id, "/h/.cache/" + id,
       "/h/.config/" + id},
      // no usable home: only what an XDG variable names
      {{}, "", "", ""},
      {{{"HOME", ""}}, "", "", ""},
      {{{"HOME", "h"}}, "", "", ""},
      {{{"XDG_DATA_HOME", "/d"}}, "/d/" + id, "", ""},
  };
  for (const auto& c : cases) {
    Folders f = folders_from_env([&](const char* n) -> std::optional<std::string> {
      auto it = c.vars.find(n);
      if (it == c.vars.end()) return std::nullopt;
      return it->second;
    });
    std::string where = Json(c.vars).dump();
    EXPECT_EQ(f.data.string(), c.data) << where;
    EXPECT_EQ(f.cache.string(), c.cache) << where;
    EXPECT_EQ(f.config.string(), c.config) << where;
  }
}

TEST(DevCloud, OnlyLoopbackOriginsWithAPortAreTaken) {
  struct Case {
    const char* value;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8787", true},
      {"http://localhost:1", true},
      {"http://127.0.0.1:65535", true},
      // no port, an impossible port, a port written oddly
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:08787", false},
      {"http://127.0.0.1:123456", false},
      {"http://127.0.0.1:+80", false},
      // anything after the port
      {"http://127.0.0.1:8787/", false},
      {"http://127.0.0.1:8787/api", false},
      {"http://127.0.0.1:8787 ", false},
      {"http://127.0.0.1:8787\n", false},
      // other hosts, or a loopback name used as user information or prefix
      {"http://10.0.0.1:8787", false},
      {"http://127.0.0.2:8787", false},
      {"http://cloud.example:8787", false},
      {"http://localhost.example:8787", false},
      {"http://127.0.0.1@cloud.example:8787", false},
      {"http://127.0.0.1:8787@cloud.example", false},
      {"http://[::1]:8787", false},
      // other schemes and spellings
      {"https://cloud.example", false},
      {"ws://127.0.0.1:8787", false},
      {"HTTP://127.0.0.1:8787", false},
      {"//127.0.0.1:8787", false},
      {"", false},
      // hostile values: none of them may become script
      {"http://127.0.0.1:1\";alert(1);//", false},
      {"http://127.0.0.1:1\u2028alert(1)", false},
      {"javascript:alert(1)//http://127.0.0.1:8787", false},
  };
  for (const auto& c : cases) {
    auto got = dev_cloud_origin(c.value, /*loopback_build=*/true);
    EXPECT_EQ(got.has_value(), c.taken) << c.value;
    if (got) {
      EXPECT_EQ(*got, c.value);
    }
  }
  EXPECT_FALSE(dev_cloud_origin(nullptr, true));
}

TEST(DevCloud, AReleaseBuildTakesNoValue) {
  for (const char* v : {"http://127.0.0.1:8787", "http://localhost:1"}) {
    EXPECT_TRUE(dev_cloud_origin(v, true)) << v;
    EXPECT_FALSE(dev_cloud_origin(v, false)) << v;
  }
}

// The script is one assignment of one JSON string literal, whatever the text;
// its output is plain ASCII.
TEST(DevCloud, ScriptCarriesTheTextAsOneStringLiteral) {
  const std::string prefix = "window.__WENDRAL_DEV_CLOUD__ = ";
  for (const std::string& text : {std::string("http://127.0.0.1:8787"), std::string("a\";alert(1);//"),
                                  std::string("</script><script>alert(1)</script>"), std::string("x\u2028y\u2029z\n"),
                                  std::string("back\\slash")}) {
    std::string s = dev_cloud_script(text);
    ASSERT_TRUE(s.starts_with(prefix)) << s;
    ASSERT_TRUE(s.ends_with(";")) << s;
    std::string literal = s.substr(prefix.size(), s.size() - prefix.size() - 1);
    EXPECT_EQ(Json::parse(literal), Json(text)) << s;
    for (unsigned char c : s) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << s;
  }
}

// The first-paint hint says "no session" only when the data folder is known
// and holds no sealed session: anything else lets the page wait for its boot.
TEST(StartHint, NoSessionOnlyWhenTheFolderHoldsNone) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("wendral-start-hint-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "empty");
  fs::create_directories(base / "signed-in");
  std::ofstream(base / "signed-in" / "session.bin") << "sealed";
  fs::create_directories(base / "other-files");
  std::ofstream(base / "other-files" / "local-mcp.bin") << "sealed";
  struct Case {
    fs::path dir;
    bool stored;
  } cases[] = {
      {base / "empty", false},
      {base / "missing", false},
      {base / "other-files", false},
      {base / "signed-in", true},
      {fs::path(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(session_stored(c.dir), c.stored) << c.dir;
  fs::remove_all(base);
}

}  // namespace
}  // namespace wendral::shell
