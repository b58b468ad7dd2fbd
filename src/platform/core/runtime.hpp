// The shared asynchronous runtime: one multi-thread Asio pool for every
// asynchronous command, stream and socket (C++20 coroutines), and a separate
// blocking pool for file I/O, scans, child processes and extraction.
// Both are created on first use. Never hold a lock across a co_await.
#pragma once
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendral::rt {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

boost::asio::thread_pool& runtime_pool();
boost::asio::thread_pool& blocking_pool();

inline boost::asio::any_io_executor executor() { return runtime_pool().get_executor(); }

// Called with any exception that escapes a detached task; crash reporting
// installs its recorder here. The default logs it.
using UncaughtHandler = void (*)(std::exception_ptr);
void set_uncaught_handler(UncaughtHandler handler);
void report_uncaught(std::exception_ptr e);

// Starts a detached task on the shared runtime.
//
// Careful with lambdas: `spawn([x]() -> awaitable<void> {...}())` starts a
// coroutine whose captures live in a temporary closure that is gone before
// the task runs. Pass the lambda itself (the overload below keeps it alive
// for the task), or use a coroutine function taking its data by value.
inline void spawn(awaitable<void> task) {
  boost::asio::co_spawn(executor(), std::move(task), [](std::exception_ptr e) {
    if (e) report_uncaught(e);
  });
}

// Starts f() as a detached task; f (and its captures) lives as long as it.
template <class F>
  requires std::is_invocable_r_v<awaitable<void>, F&>
inline void spawn(F f) {
  boost::asio::co_spawn(executor(), std::move(f), [](std::exception_ptr e) {
    if (e) report_uncaught(e);
  });
}

// Runs f on the blocking pool and resumes the caller with its result (or its
// exception) on the caller's executor.
template <class F>
awaitable<std::invoke_result_t<F>> blocking(F f) {
  using R = std::invoke_result_t<F>;
  co_return co_await boost::asio::co_spawn(
      blocking_pool(), [fn = std::move(f)]() mutable -> awaitable<R> { co_return fn(); },
      use_awaitable);
}

// Suspends the caller for d.
template <class Duration>
awaitable<void> sleep_for(Duration d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(use_awaitable);
}

}  // namespace wendral::rt
