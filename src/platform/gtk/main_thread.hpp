// The main thread of the GTK layer: posting work to it from any thread and
// asking it for a value.
#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace wendral::platform {

// Marks the calling thread as the one that runs the main loop.
void set_main_thread();
bool on_main_thread();

// Runs work on the main loop (thread-safe).
void post_main_fn(std::function<void()> work);

// Runs work at once on the main thread, else posts it there.
void run_main(std::function<void()> work);

// Runs fn on the main thread and waits for its value; the fallback when the
// loop does not answer in time (it is not running).
template <class T>
T query_main(std::function<T()> fn, T fallback) {
  if (on_main_thread()) return fn();
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  post_main_fn([p, fn = std::move(fn)] { p->set_value(fn()); });
  if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fallback;
  return f.get();
}

}  // namespace wendral::platform
