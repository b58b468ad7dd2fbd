// Stop signal: a watch channel of one boolean between a registry entry
// (StopSender) and the stream task (StopReceiver). Sending true or dropping
// the last sender both wake the receiver; tasks treat either as "stop now".
#pragma once
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace wendral::streams {

namespace detail {
using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
struct StopShared {
  std::mutex mu;
  bool value = false;
  std::uint64_t version = 0;
  bool closed = false;
  int receivers = 0;
  std::vector<std::weak_ptr<Wake>> waiters;
  std::uint64_t next_callback = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  void wake_all_locked();
};
}  // namespace detail

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopShared> s) : s_(std::move(s)) {}
  StopSender(StopSender&&) = default;
  StopSender& operator=(StopSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { drop(); }

  // Stores true and wakes the receiver; nothing happens when no receiver lives.
  void send_stop();
  // The last sender gone closes the channel.
  void drop();

 private:
  std::shared_ptr<detail::StopShared> s_;
};

enum class StopWake { changed, closed };

class StopReceiver {
 public:
  StopReceiver(std::shared_ptr<detail::StopShared> s, boost::asio::any_io_executor ex);
  StopReceiver(StopReceiver&&) = default;
  StopReceiver& operator=(StopReceiver&&) = default;
  ~StopReceiver();

  bool value() const;
  // True when a change or close happened that this receiver has not yet seen.
  bool pending() const;
  // Completes when the value changed since last seen, or the channel closed.
  // Cancellable (for racing against reads and timers).
  boost::asio::awaitable<StopWake> changed();

  // Runs `fn` once when a stop is sent or the channel closes (at once when
  // that already happened) for as long as the returned guard lives. Used to
  // cancel a network wait from the stop signal.
  class WakeGuard {
   public:
    WakeGuard() = default;
    WakeGuard(std::shared_ptr<detail::StopShared> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
    WakeGuard(WakeGuard&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) {}
    WakeGuard& operator=(WakeGuard&&) = delete;
    ~WakeGuard();

   private:
    std::shared_ptr<detail::StopShared> s_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] WakeGuard on_wake(std::function<void()> fn);

 private:
  std::shared_ptr<detail::StopShared> s_;
  std::shared_ptr<detail::Wake> wake_;
  std::uint64_t seen_ = 0;
};

struct StopPair {
  StopSender sender;
  StopReceiver receiver;
};
StopPair stop_channel_new(boost::asio::any_io_executor ex);

// 750..1250 ms from the OS random source; 1000 ms when it fails.
std::chrono::milliseconds reconnect_jitter();
// Testable core: the pause for a given random value, or none.
std::chrono::milliseconds jitter_from(const std::uint64_t* random_or_null);

enum class BackoffResult { stopped, elapsed };
// Races a pause against the stop signal; the stop is looked at first.
boost::asio::awaitable<BackoffResult> backoff_wait(StopReceiver& rx, std::chrono::milliseconds pause);

}  // namespace wendral::streams
