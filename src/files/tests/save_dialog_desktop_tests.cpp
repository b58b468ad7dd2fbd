// A save command through the desktop's real save chooser under Xvfb: the
// chooser offers the page's name without its folder part, Return writes the
// file there, Escape writes nothing.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>

#include <boost/asio/co_spawn.hpp>

#include "files/gtk_dialogs.hpp"
#include "files/saves.hpp"
#include "plugins/tests/dialog_driver.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins::testing;
namespace fs = std::filesystem;

namespace {

// Runs save_text_file on the shared runtime while the test's main loop
// shows the chooser; nothing when it did not answer within 30 s.
std::optional<files::Result<bool>> save_through_chooser(MainLoopApp& app, const files::DialogHost& dialogs,
                                                        std::string suggested, std::string contents,
                                                        std::vector<Step> steps) {
  std::optional<files::Result<bool>> got;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  boost::asio::co_spawn(rt::executor(), files::save_text_file(app, dialogs, std::move(suggested), std::move(contents)),
                        [&](std::exception_ptr e, files::Result<bool> r) {
                          if (!e) got = std::move(r);
                          g_main_loop_quit(loop);  // safe from any thread
                        });
  guint timer = g_timeout_add_seconds(30, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return FALSE;
  }, loop);
  DialogDriver driver(std::move(steps));
  g_main_loop_run(loop);
  driver.stop();
  if (got) g_source_remove(timer);
  g_main_loop_unref(loop);
  return got;
}

}  // namespace

TEST(SaveChooser, WritesWhereThePersonSavesAndNothingOnCancel) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  TempDir dir;
  // A chooser without a starting folder opens in the working folder.
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  MainLoopApp app;
  files::DialogHost dialogs;
  dialogs.set(files::gtk_dialog_provider());

  using To = Step::To;
  auto saved = save_through_chooser(app, dialogs, "../elsewhere/notes.txt", "line 1\nline 2\n", {{To::chooser, "Return"}});
  ASSERT_TRUE(saved.has_value()) << "the command never answered";
  ASSERT_TRUE(*saved) << saved->error().to_json();
  EXPECT_EQ(saved->value(), true);
  EXPECT_EQ(read_file(dir.path / "notes.txt"), "line 1\nline 2\n");
  EXPECT_FALSE(fs::exists(dir.path.parent_path() / "elsewhere")) << "the page never picks the folder";

  auto cancelled = save_through_chooser(app, dialogs, "other.txt", "x", {{To::chooser, "Escape"}});
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_TRUE(*cancelled);
  EXPECT_EQ(cancelled->value(), false);
  EXPECT_FALSE(fs::exists(dir.path / "other.txt"));
}
