// An unbounded first-in-first-out queue between tasks of the shared runtime:
// any number of producers on any thread, one consumer that awaits the next
// item. Either side may close it; a closed queue hands out what it still
// holds, then nothing, and refuses new items.
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendral::local_mcp {

template <class T>
class AsyncQueue {
 public:
  explicit AsyncQueue(boost::asio::any_io_executor ex) : wake_(ex, 1) {}

  // False when the queue is closed.
  bool push(T item) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    wake_.try_send(boost::system::error_code{});
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    wake_.try_send(boost::system::error_code{});
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Closes and drops what is still queued.
  void close_and_clear() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      items_.clear();
    }
    wake_.try_send(boost::system::error_code{});
  }

  // The next item, or nothing once the queue is closed and empty.
  boost::asio::awaitable<std::optional<T>> pop() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (!items_.empty()) {
          std::optional<T> v(std::move(items_.front()));
          items_.pop_front();
          co_return v;
        }
        if (closed_) co_return std::nullopt;
      }
      co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

 private:
  mutable std::mutex mu_;
  std::deque<T> items_;
  bool closed_ = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

}  // namespace wendral::local_mcp
