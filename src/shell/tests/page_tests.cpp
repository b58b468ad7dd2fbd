// The client's own start-up in this process, on real WebKitGTK windows, with a
// small page in place of the front end. The page listens through the page API
// and tells the test what it heard through an IPC command, while the shell's
// close-to-hide, second-launch and tray paths act on the windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/gtk/native.hpp"
#include "platform/tests/fixture_app.hpp"
#include "shell/dev_cloud.hpp"
#include "shell/startup.hpp"
#include "shell/tests/ingest_server.hpp"
#include "shell/tests/process.hpp"

extern char** environ;

namespace wendral::shell {
namespace {

using namespace std::chrono_literals;
using platform::testing::pump_until;

constexpr const char* kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/page.js\"></script></head>"
    "<body>shell page test</body></html>";

// Reports every event it listens to, numbered in the order heard, then
// "ready" with what start-up gave it.
constexpr const char* kPageScript = R"JS(
(async () => {
  const W = window.__WENDRAL__;
  let n = 0;
  const report = (what, payload) => W.invoke("test_heard", { label: W.window.label, what, payload, n: n++ });
  for (const name of ["wendral://window-hidden", "wendral://window-shown", "deep-link://new-url", "tray:check-updates"])
    await W.listen(name, (e) => report(e.event, e.payload));
  const devCloud = typeof window.__WENDRAL_DEV_CLOUD__ === "string" ? window.__WENDRAL_DEV_CLOUD__ : null;
  const hostOs = W.window.label === "main" ? await W.invoke("host_os") : null;
  await report("ready", { devCloud, hostOs });
})().catch((e) =>
  window.__WENDRAL__.invoke("test_heard", { label: window.__WENDRAL__.window.label, what: "error", payload: String(e) }));
)JS";

constexpr const char* kPolicy = "default-src 'none'; script-src 'self'; connect-src ipc: http://ipc.localhost";

// What the pages reported, in arrival order.
class Heard {
 public:
  void add(Json j) {
    std::lock_guard lock(mu_);
    all_.push_back(std::move(j));
  }
  // The payloads of `what` reported by the window `label`.
  std::vector<Json> of(const std::string& label, const std::string& what, const char* member = "payload") const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& j : all_)
      if (j.value("label", "") == label && j.value("what", "") == what) out.push_back(j.value(member, Json()));
    return out;
  }
  // The page's own numbers of what it heard.
  std::vector<Json> numbers(const std::string& label, const std::string& what) const { return of(label, what, "n"); }
  std::string dump() const {
    std::lock_guard lock(mu_);
    return Json(all_).dump();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Json> all_;
};

// A second launch of the real executable, not waited for: it hands over to
// this process on the session bus, which needs this main loop running.
struct SecondLaunch {
  explicit SecondLaunch(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv = {WENDRAL_CLIENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~SecondLaunch() {
    if (pid > 0 && !status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool ended() {
    int st = 0;
    if (!status && pid > 0 && waitpid(pid, &st, WNOHANG) == pid)
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status.has_value();
  }
  pid_t pid = -1;
  std::optional<int> status;
};

// The steps the order of start-up fixes, as the builder records them; the
// layer's own hooks in between are not part of it.
const std::vector<std::string> kOrderedSteps = {
    "scheme:wendral-artifact", "plugin:process", "plugin:store",   "plugin:opener",
    "plugin:notification",     "plugin:deep-link", "plugin:dialog", "setup",
    "invoke_handler",          "plugin:updater", "plugin:wendral-artifact-guard", "window_event_handler"};

TEST(ClientPage, CloseHidesMainSecondLaunchAndTrayBringItBackQuitEndsTheLoop) {
  test::TempDir home;
  test::IngestServer ingest;
  // Nothing needs to listen there: the page only reads the text.
  const std::string dev_cloud = "http://127.0.0.1:8787";
  // Start-up and the second launch read their folders and test settings here.
  setenv("HOME", home.path.c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path + "/config").c_str(), 1);
  setenv("WENDRAL_CRASH_DSN", ingest.dsn().c_str(), 1);
  setenv("WENDRAL_DEV_CLOUD", dev_cloud.c_str(), 1);
  unsetenv("WENDRAL_TEST_TRAY");

  auto heard = std::make_shared<Heard>();
  FakeTray* tray = nullptr;
  std::vector<std::string> registered;
  bool body_done = false;

  ClientHooks hooks;
  const std::map<std::string, std::string, std::less<>> files = {{"/index.html", kIndex}, {"/page.js", kPageScript}};
  hooks.assets = platform::AssetSource{
      [files](std::string_view path) -> std::optional<platform::Asset> {
        auto it = files.find(path);
        if (it == files.end()) it = files.find("/index.html");
        std::string mime = it->first.ends_with(".js") ? "text/javascript" : "text/html; charset=utf-8";
        return platform::Asset{Bytes(it->second.begin(), it->second.end()), mime};
      },
      [](std::string_view) { return std::string(kPolicy); }};
  hooks.extra_commands["test_heard"] = [heard](Invocation inv) {
    if (const Json* j = inv.payload.json()) heard->add(*j);
    inv.responder.ok(nullptr);
  };
  hooks.tray = [&tray]() -> std::unique_ptr<TrayBackend> {
    auto t = std::make_unique<FakeTray>();
    tray = t.get();
    return t;
  };
  hooks.registered = [&registered](const std::vector<std::string>& r) { registered = r; };
  hooks.running = [&](std::shared_ptr<AppHandle> app) {
    // A body that stops early still ends the loop, with a status that fails.
    struct QuitAtEnd {
      AppHandle& app;
      const bool& done;
      ~QuitAtEnd() {
        if (!done) app.exit(77);
      }
    };
    auto main = app->window("main");
    ASSERT_TRUE(main);
    QuitAtEnd quit_guard{*app, body_done};

    ASSERT_TRUE(pump_until([&] { return !heard->of("main", "ready").empty(); })) << heard->dump();
    auto ready = heard->of("main", "ready").front();
    EXPECT_EQ(ready["hostOs"], "linux") << "the real dispatcher answers the page";
    // Only a loopback-cloud build hands the value to the page.
    EXPECT_EQ(ready["devCloud"], kLoopbackBuild ? Json(dev_cloud) : Json());
    EXPECT_TRUE(main->is_visible());
    ASSERT_TRUE(tray && tray->created());
    ASSERT_EQ(tray->spec().items.size(), 3u);

    // After setup "main" draws its own title bar; the menubar window waits
    // hidden, fixed in size, frameless and out of the taskbar.
    GtkWindow* native = platform::native_window(*main);
    ASSERT_NE(native, nullptr);
    EXPECT_FALSE(gtk_window_get_decorated(native));
    {
      auto menubar = app->window("menubar");
      ASSERT_TRUE(menubar);
      GtkWindow* m = platform::native_window(*menubar);
      ASSERT_NE(m, nullptr);
      EXPECT_FALSE(menubar->is_visible());
      EXPECT_FALSE(gtk_window_get_decorated(m));
      EXPECT_FALSE(gtk_window_get_resizable(m));
      EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(m));
    }

    // The user closes "main": it hides, the page hears it, the process stays.
    gtk_window_close(native);
    ASSERT_TRUE(pump_until([&] { return heard->of("main", "wendral://window-hidden").size() == 1 && !main->is_visible(); },
                           20s))
        << heard->dump();
    EXPECT_EQ(heard->of("main", "wendral://window-hidden").front(), Json());
    EXPECT_TRUE(app->window("main")) << "the window still exists";
    EXPECT_TRUE(heard->of("main", "wendral://window-shown").empty());

    // A second launch with a link hands it over and ends; "main" comes back.
    SecondLaunch second({"wendral://inbox"}, home.path + "/second.txt");
    ASSERT_GT(second.pid, 0);
    ASSERT_TRUE(pump_until([&] {
      return second.ended() && heard->of("main", "wendral://window-shown").size() == 1 &&
             heard->of("main", "deep-link://new-url").size() == 1 && main->is_visible();
    }, 30s)) << heard->dump();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(heard->of("main", "deep-link://new-url").front(), Json::array({"wendral://inbox"}));
    EXPECT_LT(heard->numbers("main", "deep-link://new-url").front(), heard->numbers("main", "wendral://window-shown").front())
        << "the link is handed over before the window comes forward";

    // Launches without exactly one "wendral" link only bring "main" forward.
    const std::vector<std::vector<std::string>> no_link = {{}, {"https://example.com/inbox"}, {"wendral://a", "more"}};
    for (std::size_t i = 0; i < no_link.size(); ++i) {
      SCOPED_TRACE(::testing::PrintToString(no_link[i]));
      auto shown = heard->of("main", "wendral://window-shown").size();
      SecondLaunch other(no_link[i], home.path + "/launch" + std::to_string(i) + ".txt");
      ASSERT_GT(other.pid, 0);
      EXPECT_TRUE(pump_until([&] {
        return other.ended() && heard->of("main", "wendral://window-shown").size() == shown + 1;
      }, 30s)) << heard->dump();
      EXPECT_EQ(other.status, 0);
    }
    EXPECT_EQ(heard->of("main", "deep-link://new-url").size(), 1u) << heard->dump();

    // Closed again, the tray's "Open Wendral" brings it back.
    gtk_window_close(native);
    ASSERT_TRUE(pump_until([&] { return heard->of("main", "wendral://window-hidden").size() == 2 && !main->is_visible(); },
                           20s))
        << heard->dump();
    auto shown = heard->of("main", "wendral://window-shown").size();
    tray->menu("open");
    ASSERT_TRUE(pump_until([&] { return heard->of("main", "wendral://window-shown").size() == shown + 1 && main->is_visible(); },
                           20s))
        << heard->dump();

    // "Check for Updates" tells the page, then brings "main" forward.
    shown = heard->of("main", "wendral://window-shown").size();
    tray->menu("update");
    ASSERT_TRUE(pump_until([&] {
      return heard->of("main", "tray:check-updates").size() == 1 &&
             heard->of("main", "wendral://window-shown").size() == shown + 1;
    }, 20s)) << heard->dump();
    EXPECT_LT(heard->numbers("main", "tray:check-updates").front(), heard->numbers("main", "wendral://window-shown").back());

    // The page itself asks for the window from hiding, through the real
    // permission check and dispatcher.
    gtk_window_close(native);
    ASSERT_TRUE(pump_until([&] { return heard->of("main", "wendral://window-hidden").size() == 3 && !main->is_visible(); },
                           20s))
        << heard->dump();
    shown = heard->of("main", "wendral://window-shown").size();
    EXPECT_EQ(platform::testing::run_js(*main, "return await window.__WENDRAL__.invoke('present_main_window')"), "null");
    ASSERT_TRUE(pump_until([&] { return heard->of("main", "wendral://window-shown").size() == shown + 1 && main->is_visible(); },
                           20s))
        << heard->dump();

    // A close request of the menubar window is not intercepted: it goes.
    // (It is opened from the tray first: GTK closes only a window on screen.)
    auto menubar = app->window("menubar");
    ASSERT_TRUE(menubar);
    tray->icon(TrayIconEvent{TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::up});
    ASSERT_TRUE(pump_until([&] { return menubar->is_visible(); }, 20s));
    gtk_window_close(platform::native_window(*menubar));
    EXPECT_TRUE(pump_until([&] { return !app->window("menubar"); }, 20s));
    EXPECT_EQ(heard->of("main", "wendral://window-hidden").size(), 3u);
    EXPECT_TRUE(main->is_visible());

    // Through all of it the page was never loaded again.
    EXPECT_EQ(heard->of("main", "ready").size(), 1u) << heard->dump();

    // The tray's "Quit" ends the loop with status 0.
    tray->menu("quit");
    body_done = true;
  };

  char arg0[] = "wendral";
  char* argv[] = {arg0, nullptr};
  int status = run_client(1, argv, std::move(hooks));
  EXPECT_TRUE(body_done) << heard->dump();
  EXPECT_EQ(status, 0);

  // Start-up's fixed order, whatever else sits between the steps.
  std::vector<std::string> ordered;
  for (const auto& r : registered)
    if (std::find(kOrderedSteps.begin(), kOrderedSteps.end(), r) != kOrderedSteps.end()) ordered.push_back(r);
  EXPECT_EQ(ordered, kOrderedSteps) << ::testing::PrintToString(registered);

  EXPECT_TRUE(ingest.wait_for(1, 200ms).empty()) << "a normal run sends no crash report";
}

}  // namespace
}  // namespace wendral::shell
