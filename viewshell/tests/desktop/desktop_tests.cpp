// The built view shell in a real client window under Xvfb: framed from the
// view scheme with its real policy, it renders a fixture view, reports
// "rendered" and its height, and reaches no page-side command API.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "platform/tests/fixture_app.hpp"
#include "viewshell/tests/desktop/view_host.hpp"

using namespace wendral;
using namespace wendral::platform::testing;
using namespace wendral::viewshell::testing;

namespace {
std::shared_ptr<Window> g_main;
std::mutex g_mu;
std::vector<std::string> g_commands;

Json js(const std::string& body) { return run_json(*g_main, body); }
}  // namespace

TEST(ViewShellDesktop, FixtureViewRendersAndReportsItsHeight) {
  ASSERT_EQ(js("return await T.open()"), true);
  auto r = js("return await T.render('dashboard.view.tsx', { rows: 30 })");
  ASSERT_FALSE(r.contains("__error")) << r.dump();
  EXPECT_EQ(r["errors"], Json::array()) << r.dump();
  auto h = js("return await T.next('wendral-view:height', " + r["since"].dump() + ")");
  ASSERT_TRUE(h.contains("height")) << h.dump();
  // The dashboard (tiles, a chart, eight grid rows) is far taller than the frame's first 160 px.
  EXPECT_GT(h["height"].get<double>(), 500) << h.dump();
  EXPECT_EQ(h["height"].get<double>(), std::ceil(h["height"].get<double>()));

  // A view that does not compile is reported, and still followed by "rendered".
  auto bad = js("return await T.render('function App( {')");
  ASSERT_EQ(bad["errors"].size(), 1u) << bad.dump();
  EXPECT_EQ(bad["errors"][0]["code"], "compile_failed");
}

TEST(ViewShellDesktop, FrameReachesNoPageSideApi) {
  // The host page has the API, so the probe below can tell the difference.
  ASSERT_EQ(js("return T.hasApi()"), true);
  ASSERT_EQ(js("return await T.open()"), true);
  const auto before = js("return T.count()");
  auto r = js(R"(return await T.render('probe.view.tsx', {
      state: [{ scope: 'shared', docKey: 'probe', version: 1, entries: {} }] }))");
  ASSERT_EQ(r["errors"], Json::array()) << r.dump();
  auto write = js("return await T.next('wendral-view:state/write', " + before.dump() + ")");
  ASSERT_TRUE(write.contains("params")) << write.dump();
  const auto& report = write["params"]["ops"][0]["value"];
  EXPECT_EQ(report["api"], "undefined") << report.dump();
  EXPECT_EQ(report["handler"], "undefined") << report.dump();
  EXPECT_EQ(report["sameTop"], "blocked") << report.dump();
  EXPECT_EQ(report["ipc"], "refused") << report.dump();
  std::lock_guard lock(g_mu);
  EXPECT_TRUE(g_commands.empty()) << g_commands.front();
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <host folder> <fixtures folder> <built shell folder>\n", argv[0]);
    return 2;
  }
  auto app = build_view_host(
      {argv[1], argv[2], argv[3], {}},
      [](platform::App& a) {
        g_main = a.handle().window("main");
        if (!g_main || !pump_until([] { return run_js(*g_main, "return typeof window.T", std::chrono::seconds(5)) == "\"object\""; })) {
          std::fprintf(stderr, "the host page did not load\n");
          return 1;
        }
        int rc = RUN_ALL_TESTS();
        g_main.reset();
        return rc;
      },
      [](const std::string& command) {
        std::lock_guard lock(g_mu);
        g_commands.push_back(command);
      });
  return app->run();
}
