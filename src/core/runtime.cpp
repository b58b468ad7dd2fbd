// The shared asynchronous runtime and its blocking pool.
#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/log.hpp"

namespace wendral::rt {
namespace {
std::atomic<UncaughtHandler> g_uncaught{nullptr};
}

boost::asio::thread_pool& runtime_pool() {
  static boost::asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

boost::asio::thread_pool& blocking_pool() {
  // Blocking work waits on disks, pipes, child processes and prompts, not the
  // CPU. Never destroyed: its destructor would wait at exit for work that may
  // not end (a keyring prompt nobody answers), so a quitting client would hang.
  static auto* pool = new boost::asio::thread_pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *pool;
}

void set_uncaught_handler(UncaughtHandler handler) { g_uncaught.store(handler); }

void report_uncaught(std::exception_ptr e) {
  if (auto h = g_uncaught.load()) {
    h(e);
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error("wendral::runtime", "runtime: task failed: {}", ex.what());
  } catch (...) {
    log::error("wendral::runtime", "runtime: task failed: unknown exception");
  }
}

}  // namespace wendral::rt
