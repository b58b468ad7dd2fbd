// The main thread of the GTK layer: posting work to it from any thread and
// asking it for a value.
#pragma once
#include <exception>
#include <functional>
#include <future>
#include <memory>

namespace wendral::platform {

// Marks the calling thread as the one that runs the main loop; work posted
// from now on runs there again (after an earlier close_main_thread).
void set_main_thread();
bool on_main_thread();

// Ends the process with a message naming `function` when a main thread is set
// and the caller is another thread. Through the macro below.
void check_main_thread(const char* function);

// Marks a function that may only run on the main thread. Checked in debug
// builds (and where WENDRAL_MAIN_THREAD_CHECKS is defined); nothing under
// NDEBUG.
#if !defined(NDEBUG) || defined(WENDRAL_MAIN_THREAD_CHECKS)
#define WENDRAL_ASSERT_MAIN_THREAD() ::wendral::platform::check_main_thread(__func__)
#else
#define WENDRAL_ASSERT_MAIN_THREAD() ((void)0)
#endif

// Runs work on the main loop (thread-safe). When the loop has ended, or ends
// before the work's turn comes, the work never runs and `on_cancel` (if any)
// runs instead, on the thread that posted or on the one that closed.
void post_main_fn(std::function<void()> work, std::function<void()> on_cancel = {});

// Runs work at once on the main thread, else posts it there.
void run_main(std::function<void()> work);

// The main loop has ended: work still waiting is cancelled, and work posted
// later is cancelled at once. Main thread.
void close_main_thread();

// Runs fn on the main thread and waits for its value, however long the loop
// takes to get to it: the answer is fn's, or `fallback` only once the work
// is cancelled (the loop ended without running it). An exception from fn
// reaches the caller.
template <class T>
T query_main(std::function<T()> fn, T fallback) {
  if (on_main_thread()) return fn();
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  post_main_fn(
      [p, fn = std::move(fn)] {
        try {
          p->set_value(fn());
        } catch (...) {
          p->set_exception(std::current_exception());
        }
      },
      [p, fallback = std::move(fallback)] { p->set_value(fallback); });
  return f.get();
}

}  // namespace wendral::platform
