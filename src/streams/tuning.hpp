// Pauses, clocks and budgets of the cloud streams; injected so tests of long
// reconnection sequences take milliseconds.
#pragma once
#include <chrono>
#include <functional>

#include "streams/stop_signal.hpp"

namespace wendral::streams {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct StreamTuning {
  std::function<Millis()> pause = [] { return reconnect_jitter(); };
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  Millis thread_lifetime{900'000};  // agent-inbox thread subscription
  unsigned thread_attempts = 60;
  unsigned failure_limit = 12;  // thread, space and inbox streams
  unsigned oversize_limit = 3;
};

}  // namespace wendral::streams
