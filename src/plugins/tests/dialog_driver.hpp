// Driving the desktop's file choosers under Xvfb like a person: an
// application handle whose main thread is the test's GLib main loop, what is
// on screen read from GTK, and keys pressed with xdotool once the window
// they are meant for is shown and has the focus.
#pragma once
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc.hpp"
#include "core/state.hpp"

namespace wendral::plugins::testing {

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

inline std::string sh(const std::string& cmd) {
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

inline void drive(const Screen& screen, const std::vector<Step>& steps) {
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

// Looks at the screen every 20 ms on the main loop and presses `steps` from
// a thread of its own; stop() ends both.
class DialogDriver {
 public:
  explicit DialogDriver(std::vector<Step> steps) {
    watch_ = g_timeout_add(20, [](gpointer s) -> gboolean {
      static_cast<Screen*>(s)->look();
      return TRUE;
    }, &screen_);
    thread_ = std::thread([this, steps = std::move(steps)] { drive(screen_, steps); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    screen_.answered = true;
    thread_.join();
    g_source_remove(watch_);
  }
  ~DialogDriver() { stop(); }

 private:
  Screen screen_;
  guint watch_ = 0;
  std::thread thread_;
};

}  // namespace wendral::plugins::testing
