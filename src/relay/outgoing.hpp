// What one relay socket shares with its request tasks: the queue of frame
// texts that only the socket's writer drains, with a byte budget that makes
// request tasks wait for room (so a slow relay slows the local reads instead
// of piling answers up in memory), and the permits that bound how many
// relayed requests are handled at once.
#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "local_mcp/abort_signal.hpp"

namespace wendral::relay {

namespace detail {
using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
// Waiters woken together; each waits on its own one-slot channel.
class WakeList {
 public:
  std::shared_ptr<Wake> add(boost::asio::any_io_executor ex);
  void wake_all();  // call with the owner's lock held or not; never blocks
 private:
  std::vector<std::weak_ptr<Wake>> waiters_;
};
}  // namespace detail

struct OutgoingItem {
  enum class Kind { frame, ping, announce };
  std::string text;
  Kind kind = Kind::frame;
};

class OutgoingQueue {
 public:
  OutgoingQueue(boost::asio::any_io_executor ex, std::size_t budget) : ex_(ex), budget_(budget), writer_(std::make_shared<detail::Wake>(ex, 1)) {}

  // Never waits. `urgent` items (keepalive, pong, announcements) go ahead of
  // answer frames and ignore the budget. False once the queue is closed.
  bool push_now(OutgoingItem item, bool urgent = false);
  // Waits until the queued bytes leave room for `text` (an item larger than
  // the whole budget waits for an empty queue), then queues it, unless
  // `abort` fired meanwhile or the queue closed: then false. `gate` is
  // locked around the final check and push, so an abort that holds it
  // orders its own frame after everything the task queued; `queued_last`,
  // when given, is set under it once the item is queued (a request's last
  // frame), so such an abort also sees that nothing may follow.
  boost::asio::awaitable<bool> push_when_room(std::string text, std::shared_ptr<local_mcp::AbortSignal> abort,
                                              std::mutex* gate, std::atomic<bool>* queued_last = nullptr);
  // The writer's side: the next item, or nothing once closed.
  boost::asio::awaitable<std::optional<OutgoingItem>> pop();
  // Closes the queue, drops what it holds and wakes everyone.
  void close();
  std::size_t queued_bytes() const;
  std::size_t budget() const { return budget_; }

 private:
  bool fits_locked(std::size_t n) const { return bytes_ == 0 || bytes_ + n <= budget_; }
  boost::asio::any_io_executor ex_;
  const std::size_t budget_;
  mutable std::mutex mu_;
  std::deque<OutgoingItem> urgent_;
  std::deque<OutgoingItem> frames_;
  std::size_t bytes_ = 0;  // of frames_
  bool closed_ = false;
  std::shared_ptr<detail::Wake> writer_;
  detail::WakeList room_;
};

// Counting permits; long-lived GET streams may hold only part of them so
// that they never starve the POSTs that drive a session.
class RequestPermits {
 public:
  RequestPermits(boost::asio::any_io_executor ex, int total, int stream_max) : ex_(ex), total_(total), stream_max_(stream_max) {}

  class Permit {
   public:
    Permit() = default;
    Permit(RequestPermits* owner, bool stream) : owner_(owner), stream_(stream) {}
    Permit(Permit&& o) noexcept : owner_(o.owner_), stream_(o.stream_) { o.owner_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_) owner_->release(stream_);
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    RequestPermits* owner_ = nullptr;
    bool stream_ = false;
  };

  // A permit, or an empty one when `abort` fired or the permits closed.
  // The permits must outlive every permit handed out.
  boost::asio::awaitable<Permit> acquire(bool stream, std::shared_ptr<local_mcp::AbortSignal> abort);
  void close();
  int in_use() const;

 private:
  void release(bool stream);
  boost::asio::any_io_executor ex_;
  const int total_;
  const int stream_max_;
  mutable std::mutex mu_;
  int used_ = 0;
  int streams_ = 0;
  bool closed_ = false;
  detail::WakeList waiters_;
};

}  // namespace wendral::relay
