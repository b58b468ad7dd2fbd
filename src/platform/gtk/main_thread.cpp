// Posting work to the GTK main thread, and cancelling what is left of it when
// the main loop has ended.
#include "platform/gtk/main_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <glib.h>

namespace wendral::platform {

namespace {
std::thread::id g_main_thread;

// One piece of posted work; its idle source owns it.
struct Posted {
  std::function<void()> work;
  std::function<void()> on_cancel;
  guint source = 0;
};

// What waits for the loop, so that close_main_thread can cancel it.
std::mutex g_mu;
bool g_closed = false;
std::unordered_set<Posted*> g_waiting;

gboolean run_posted(gpointer p) {
  auto* item = static_cast<Posted*>(p);
  {
    std::lock_guard lock(g_mu);
    g_waiting.erase(item);
  }
  auto work = std::move(item->work);
  item->on_cancel = nullptr;  // it ran: nothing to cancel
  work();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer p) {
  auto* item = static_cast<Posted*>(p);
  {
    std::lock_guard lock(g_mu);
    g_waiting.erase(item);
  }
  // Removed without running (the loop's context went away).
  if (item->on_cancel) item->on_cancel();
  delete item;
}
}  // namespace

void set_main_thread() {
  g_main_thread = std::this_thread::get_id();
  std::lock_guard lock(g_mu);
  g_closed = false;
}
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void check_main_thread(const char* function) {
  // Before the loop's thread is known there is nothing to hold calls to.
  if (g_main_thread == std::thread::id() || on_main_thread()) return;
  std::fprintf(stderr, "wendral: %s runs on the main thread only\n", function);
  std::fflush(stderr);
  std::abort();
}

void post_main_fn(std::function<void()> work, std::function<void()> on_cancel) {
  auto* item = new Posted{std::move(work), std::move(on_cancel)};
  std::unique_lock lock(g_mu);
  if (g_closed) {
    lock.unlock();
    if (item->on_cancel) item->on_cancel();
    delete item;
    return;
  }
  g_waiting.insert(item);
  // Attached under the lock: close_main_thread sees either no item or one
  // with its source.
  item->source = g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, item, drop_posted);
}

void run_main(std::function<void()> work) {
  if (on_main_thread())
    work();
  else
    post_main_fn(std::move(work));
}

void close_main_thread() {
  std::vector<guint> sources;
  {
    std::lock_guard lock(g_mu);
    g_closed = true;
    for (auto* item : g_waiting) sources.push_back(item->source);
  }
  // Each removal cancels its work through drop_posted.
  for (guint s : sources) g_source_remove(s);
}

}  // namespace wendral::platform
