// The save dialog under Xvfb, driven with xdotool like a user would.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/state.hpp"
#include "plugins/dialog.hpp"
#include "plugins/tests/dialog_driver.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;

namespace {
// Runs the main loop until the dialog answers (or 30 s pass).
std::optional<std::optional<std::string>> run_dialog(MainLoopApp& app, FileDialogOptions o,
                                                     std::vector<Step> steps) {
  // The outer optional stays empty when the dialog never answered; an empty inner one means the
  // user cancelled.
  std::optional<std::optional<std::string>> got;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  show_file_dialog(app, std::move(o), [&](std::optional<std::string> path) {
    got = std::move(path);
    g_main_loop_quit(loop);
  });
  guint timer = g_timeout_add_seconds(30, [](gpointer l) -> gboolean { g_main_loop_quit((GMainLoop*)l); return FALSE; }, loop);
  // Its screen watcher is a source on the default main context, so nothing is seen, and no key
  // pressed, until the loop below runs.
  DialogDriver driver(std::move(steps));
  g_main_loop_run(loop);
  driver.stop();
  // A timer that has fired removed itself by returning FALSE, and removing it again would make
  // GLib complain. It is therefore removed only after an answer.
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
  // No such file exists yet, so Return answers without a question. The dialog only picks a path
  // and writes nothing, which is why the overwrite case below creates the file itself.
  auto saved = run_dialog(app, o, {{To::chooser, "Return"}});
  ASSERT_TRUE(saved.has_value()) << "the dialog never answered";
  EXPECT_EQ(*saved, (dir.path / "report.pdf").string());

  auto cancelled = run_dialog(app, o, {{To::chooser, "Escape"}});
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, std::nullopt);

  // An existing file: Return asks first; declining the question and then
  // cancelling leaves the file alone.
  write_file(dir.path / "report.pdf", "keep me");
  // Declining the question leads back to the chooser, which needs an Escape of its own.
  auto declined = run_dialog(app, o, {{To::chooser, "Return"}, {To::question, "Escape"}, {To::chooser, "Escape"}});
  ASSERT_TRUE(declined.has_value());
  EXPECT_EQ(*declined, std::nullopt);
  EXPECT_EQ(read_file(dir.path / "report.pdf"), "keep me");
}
