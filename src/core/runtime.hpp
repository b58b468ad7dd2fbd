// The shared asynchronous runtime: one multi-thread Asio pool for every
// asynchronous command, stream and socket (C++20 coroutines), and a separate
// blocking pool for file I/O, scans, child processes and extraction.
// Both are created on first use. Never hold a lock across a co_await.
#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendral::rt {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

boost::asio::thread_pool& runtime_pool();  // sized by usable_cores(), at least 2 threads

// The cores the calling thread may run on (its affinity mask), which a
// process started under taskset or a cgroup's cpuset sees fewer of than the
// machine has.
unsigned usable_cores();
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
requires std::is_invocable_r_v<awaitable<void>, F&> inline void spawn(F f) {
  boost::asio::co_spawn(executor(), std::move(f), [](std::exception_ptr e) {
    if (e) report_uncaught(e);
  });
}

namespace detail {
template <class R>
using BlockingSlot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

// The work object is owned here and reached by pointer from the pool
// thread. No class-type value crosses the suspension as a coroutine argument
// or a temporary of the co_await expression: g++ 12 destroys such values twice.
template <class R, class W>
awaitable<R> run_blocking(W* raw) {
  std::unique_ptr<W> work(raw);
  auto token = boost::asio::as_tuple(use_awaitable);
  auto outcome = co_await boost::asio::async_initiate<decltype(token), void(std::exception_ptr, BlockingSlot<R>)>(
      [](auto handler, W* w) {
        auto home = boost::asio::get_associated_executor(handler, executor());
        boost::asio::post(blocking_pool(), [h = std::move(handler), w, home]() mutable {
          std::exception_ptr error;
          BlockingSlot<R> result{};
          try {
            if constexpr (std::is_void_v<R>) {
              (*w)();
              result = true;
            } else {
              result.emplace((*w)());
            }
          } catch (...) {
            error = std::current_exception();
          }
          boost::asio::post(
              home, [h = std::move(h), error, r = std::move(result)]() mutable { std::move(h)(error, std::move(r)); });
        });
      },
      token, work.get());
  if (std::get<0>(outcome)) std::rethrow_exception(std::get<0>(outcome));
  if constexpr (!std::is_void_v<R>) co_return std::move(*std::get<1>(outcome));
}
}  // namespace detail

// Runs f on the blocking pool and resumes the caller with its result (or its
// exception) on the caller's executor. Name a capturing lambda before
// awaiting this (`auto work = [...]{...}; co_await blocking(std::move(work));`):
// g++ 12 destroys a lambda temporary of a co_await expression twice.
template <class F>
awaitable<std::invoke_result_t<std::decay_t<F>&>> blocking(F&& f) {
  using W = std::decay_t<F>;
  return detail::run_blocking<std::invoke_result_t<W&>, W>(new W(std::forward<F>(f)));
}

// Suspends the caller for d.
template <class Duration>
awaitable<void> sleep_for(Duration d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(use_awaitable);
}

}  // namespace wendral::rt
