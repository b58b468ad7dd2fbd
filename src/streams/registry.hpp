// Stream registries: the page's subId -> the stop signal of the task running
// under it. Entries carry a generation so a finishing task removes only its
// own entry, never a newer stream registered under the same subId.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "streams/stop_signal.hpp"
#include "streams/tuning.hpp"

namespace wendral::streams {

struct Registration {
  StopReceiver receiver;
  std::uint64_t generation;
};

class StreamRegistry {
 public:
  // Registers subId; an older entry under it is dropped, which stops its task.
  Registration insert(const std::string& sub_id, boost::asio::any_io_executor ex);
  // Removes the entry only when it is still the one `generation` inserted.
  void remove(const std::string& sub_id, std::uint64_t generation);
  // The unsubscribe command: takes the entry out and sends it the stop.
  void unsubscribe(const std::string& sub_id);
  // Stops every running stream (sign-out).
  void stop_all();
  std::size_t size() const;

  // Pauses, clocks and budgets of the streams registered here.
  StreamTuning tuning;

 private:
  struct Entry {
    std::uint64_t generation;
    StopSender sender;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::uint64_t next_generation_ = 1;
};

// The four managed states; distinct types so each is managed on its own.
struct ChatStreamRegistry : StreamRegistry {};
struct ThreadStreamRegistry : StreamRegistry {};
struct SpaceStreamRegistry : StreamRegistry {};
struct InboxStreamRegistry : StreamRegistry {};

}  // namespace wendral::streams
