// The save dialog under Xvfb, driven with xdotool like a user would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/state.hpp"
#include "plugins/dialog.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;

namespace {
struct MainLoopApp : AppHandle {
  StateManager s;
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void post_main(std::function<void()> work) override {
    auto* w = new std::function<void()>(std::move(work));
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer d) -> gboolean {
      (*static_cast<std::function<void()>*>(d))();
      return FALSE;
    }, w, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  StateManager& states() override { return s; }
  void exit(int) override {}
  void restart() override {}
};

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Types `keys` (one xdotool key per entry) into the window titled `title`
// once it is mapped; "wait" pauses.
void drive(const std::string& title, std::vector<std::string> keys) {
  // xdotool gives up on an X error when a window it lists vanishes before it
  // is queried (the previous dialog closing): search again until the cap.
  std::string id;
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (id.empty() && std::chrono::steady_clock::now() < cap) {
    id = sh("timeout 5 xdotool search --sync --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1");
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (id.empty()) return;
  sh("xdotool windowfocus --sync " + id + " 2>/dev/null; sleep 0.3");
  for (const auto& k : keys) {
    if (k == "wait") sh("sleep 0.7");
    else sh("xdotool key --clearmodifiers " + k);
  }
}

// Runs the main loop until the dialog answers (or 30 s pass).
std::optional<std::optional<std::string>> run_dialog(MainLoopApp& app, FileDialogOptions o,
                                                     const std::string& title, std::vector<std::string> keys) {
  std::optional<std::optional<std::string>> got;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  show_file_dialog(app, std::move(o), [&](std::optional<std::string> path) {
    got = std::move(path);
    g_main_loop_quit(loop);
  });
  guint timer = g_timeout_add_seconds(30, [](gpointer l) -> gboolean { g_main_loop_quit((GMainLoop*)l); return FALSE; }, loop);
  std::thread driver([title, keys] { drive(title, keys); });
  g_main_loop_run(loop);
  driver.join();
  if (got) g_source_remove(timer);
  g_main_loop_unref(loop);
  return got;
}
}  // namespace

TEST(SaveDialog, UserSavesCancelsAndIsAskedBeforeOverwriting) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  MainLoopApp app;
  TempDir dir;
  FileDialogOptions o;
  o.title = "Save report";
  o.suggested_name = "report.pdf";
  o.folder = dir.path.string();
  o.filters = {{"PDF", {"pdf"}}};

  auto saved = run_dialog(app, o, "Save report", {"Return"});
  ASSERT_TRUE(saved.has_value()) << "the dialog never answered";
  EXPECT_EQ(*saved, (dir.path / "report.pdf").string());

  auto cancelled = run_dialog(app, o, "Save report", {"Escape"});
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, std::nullopt);

  // An existing file: Return asks first; declining the question and then
  // cancelling leaves the file alone.
  write_file(dir.path / "report.pdf", "keep me");
  auto declined = run_dialog(app, o, "Save report", {"Return", "wait", "Escape", "wait", "Escape"});
  ASSERT_TRUE(declined.has_value());
  EXPECT_EQ(*declined, std::nullopt);
  EXPECT_EQ(read_file(dir.path / "report.pdf"), "keep me");
}
