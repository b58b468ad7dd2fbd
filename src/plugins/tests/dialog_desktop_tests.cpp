// The save dialog under Xvfb, driven with xdotool like a user would.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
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
  std::shared_ptr<wendral::Window> window(std::string_view) override { return nullptr; }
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

// What the person sees, read on the main thread: the X window of the file
// chooser and of the question it asks before overwriting (0 when not shown),
// and whether each has the keyboard focus.
struct Screen {
  std::atomic<unsigned long> chooser{0}, question{0};
  std::atomic<bool> chooser_active{false}, question_active{false};
  std::atomic<bool> answered{false};  // the dialog is done: stop waiting

  void look() {
    unsigned long c = 0, q = 0;
    bool ca = false, qa = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!gtk_widget_get_mapped(w) || !gtk_widget_get_window(w)) continue;
      const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(w));
      const bool active = gtk_window_is_active(GTK_WINDOW(w));
      if (GTK_IS_FILE_CHOOSER_DIALOG(w)) c = xid, ca = active;
      else if (GTK_IS_MESSAGE_DIALOG(w)) q = xid, qa = active;
    }
    g_list_free(all);
    chooser = c, question = q, chooser_active = ca, question_active = qa;
  }
};

// A key for one of the two windows, pressed once that window is shown and
// has the focus (and, for the chooser, once no question is in front of it).
struct Step {
  enum class To { chooser, question } to;
  std::string key;
};

// Waits for `ready` for up to 20 s, looking every 20 ms, unless the dialog
// answers first.
template <class F>
bool wait_until(const Screen& screen, F ready) {
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (screen.answered || std::chrono::steady_clock::now() > cap) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void drive(const Screen& screen, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    const bool to_question = step.to == Step::To::question;
    auto xid = [&] { return to_question ? screen.question.load() : screen.chooser.load(); };
    auto shown = [&] { return xid() != 0 && (to_question || screen.question == 0); };
    auto focused = [&] { return shown() && (to_question ? screen.question_active : screen.chooser_active); };
    if (!wait_until(screen, shown)) return;
    // Without a window manager nothing gives a new window the focus.
    if (!focused()) sh("xdotool windowfocus --sync " + std::to_string(xid()) + " 2>/dev/null");
    if (!wait_until(screen, focused)) return;
    sh("xdotool key --clearmodifiers " + step.key);
  }
}

// Runs the main loop until the dialog answers (or 30 s pass).
std::optional<std::optional<std::string>> run_dialog(MainLoopApp& app, FileDialogOptions o,
                                                     std::vector<Step> steps) {
  std::optional<std::optional<std::string>> got;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  show_file_dialog(app, std::move(o), [&](std::optional<std::string> path) {
    got = std::move(path);
    g_main_loop_quit(loop);
  });
  guint timer = g_timeout_add_seconds(30, [](gpointer l) -> gboolean { g_main_loop_quit((GMainLoop*)l); return FALSE; }, loop);
  Screen screen;
  guint watch = g_timeout_add(20, [](gpointer s) -> gboolean {
    static_cast<Screen*>(s)->look();
    return TRUE;
  }, &screen);
  std::thread driver([&screen, steps] { drive(screen, steps); });
  g_main_loop_run(loop);
  screen.answered = true;
  driver.join();
  g_source_remove(watch);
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

  using To = Step::To;
  auto saved = run_dialog(app, o, {{To::chooser, "Return"}});
  ASSERT_TRUE(saved.has_value()) << "the dialog never answered";
  EXPECT_EQ(*saved, (dir.path / "report.pdf").string());

  auto cancelled = run_dialog(app, o, {{To::chooser, "Escape"}});
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, std::nullopt);

  // An existing file: Return asks first; declining the question and then
  // cancelling leaves the file alone.
  write_file(dir.path / "report.pdf", "keep me");
  auto declined = run_dialog(app, o, {{To::chooser, "Return"}, {To::question, "Escape"}, {To::chooser, "Escape"}});
  ASSERT_TRUE(declined.has_value());
  EXPECT_EQ(*declined, std::nullopt);
  EXPECT_EQ(read_file(dir.path / "report.pdf"), "keep me");
}
