// Posting work to the GTK main thread.
#include "platform/gtk/main_thread.hpp"

#include <thread>

#include <glib.h>

namespace wendral::platform {

namespace {
std::thread::id g_main_thread;
}  // namespace

void set_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_main_fn(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void run_main(std::function<void()> work) {
  if (on_main_thread())
    work();
  else
    post_main_fn(std::move(work));
}

}  // namespace wendral::platform
