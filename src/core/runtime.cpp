// The shared asynchronous runtime and its blocking pool.
#include "core/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/log.hpp"

namespace wendral::rt {
namespace {
std::atomic<UncaughtHandler> g_uncaught{nullptr};
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

boost::asio::thread_pool& runtime_pool() {
  // One thread per core the process may use (not per core of the machine):
  // more would only take turns on the same cores, and each step of a chain
  // of awaits would wake another sleeping thread. Two at least, so a handler
  // that blocks briefly does not stall every other task.
  static boost::asio::thread_pool pool(std::max(2u, usable_cores()));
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
