// A mutex for tasks of the shared runtime: waiting for it suspends the task
// instead of blocking a thread, so it may be held across a network request.
// A task cancelled while it waits does not get the lock; the guard returns
// it when dropped, also when the task holding it is destroyed.
#pragma once
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace wendral::local_mcp {

class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  static std::shared_ptr<AsyncMutex> make(boost::asio::any_io_executor ex) {
    return std::shared_ptr<AsyncMutex>(new AsyncMutex(std::move(ex)));
  }

  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncMutex> m) : m_(std::move(m)) {}
    Guard(Guard&& o) noexcept = default;
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::move(o.m_);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto m = std::move(m_)) m->tokens_.try_send(boost::system::error_code{});
    }

   private:
    std::shared_ptr<AsyncMutex> m_;
  };

  // Waits for the lock; throws when the wait is cancelled.
  boost::asio::awaitable<Guard> lock() {
    auto [ec] = co_await tokens_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);
    co_return Guard(shared_from_this());
  }

 private:
  explicit AsyncMutex(boost::asio::any_io_executor ex) : tokens_(std::move(ex), 1) {
    tokens_.try_send(boost::system::error_code{});
  }
  // Holds one token while the mutex is free.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens_;
};

}  // namespace wendral::local_mcp
