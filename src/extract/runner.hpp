// The extraction runner: starts the extraction child (the copy of it that
// the program carries, else the running executable with the option), feeds
// it one document and collects its text, within a size limit before the
// start and a time limit after it. Whatever happens inside the
// child stays there: the caller learns only which of four things went wrong.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/ipc.hpp"
#include "core/result.hpp"
#include "extract/office.hpp"
#include "extract/option.hpp"

namespace wendral::extract {

struct ExtractError {
  enum class Kind { too_large, unreadable, timed_out, spawn_failed };
  Kind kind = Kind::unreadable;
  std::uint64_t size = 0;  // too_large: the document's bytes
  bool operator==(const ExtractError&) const = default;
};

std::string extract_error_message(const ExtractError& e);

struct RunnerTuning {
  // The program to start; empty means the child this program carries, or
  // the running executable with the option where that copy cannot start.
  std::string executable;
  // False: the running executable with the option, never the carried copy.
  bool embedded_child = true;
  std::chrono::nanoseconds time_limit = std::chrono::seconds(30);
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(1);
  // The most text collected; past it the child is killed (an archive that
  // inflates without end, or a child gone wrong).
  std::uint64_t max_output = kMaxInflatedBytes;
  // Called just before a child is started.
  std::function<void()> on_spawn;
  // Called with the child's process id once it is started.
  std::function<void(pid_t)> on_started;
};

// Blocking: run it on the blocking pool. The text arrives with each
// ill-formed UTF-8 sequence replaced by U+FFFD.
Result<std::string, ExtractError> run_extract_child(Bytes bytes, const RunnerTuning& tuning = {});

}  // namespace wendral::extract
