// The relay socket's outgoing queue with its byte budget, and the request
// permits.
#include "relay/outgoing.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendral::relay {

namespace asio = boost::asio;

namespace detail {
// The list holds weak pointers, so a waiter that gave up simply expires. Expired entries are swept
// here, because otherwise aborted waits would pile up until the next wake_all.
std::shared_ptr<Wake> WakeList::add(asio::any_io_executor ex) {
  auto w = std::make_shared<Wake>(ex, 1);
  std::erase_if(waiters_, [](const std::weak_ptr<Wake>& x) { return x.expired(); });
  waiters_.push_back(w);
  return w;
}
// Wakes everyone and forgets them: each waiter tests its condition again and, if it fails,
// registers a new channel.
void WakeList::wake_all() {
  for (auto& weak : waiters_)
    if (auto w = weak.lock()) w->try_send(boost::system::error_code{});
  waiters_.clear();
}
}  // namespace detail

// An answer frame pushed here adds to bytes_ without a budget check, so the count may pass the
// budget; push_when_room then waits longer.
bool OutgoingQueue::push_now(OutgoingItem item, bool urgent) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (urgent) {
      urgent_.push_back(std::move(item));
    } else {
      bytes_ += item.text.size();
      frames_.push_back(std::move(item));
    }
  }
  // The slot holds one wake. A send that fails because it is full loses nothing, as pop looks at
  // both queues again after waking.
  writer_->try_send(boost::system::error_code{});
  return true;
}

asio::awaitable<bool> OutgoingQueue::push_when_room(std::string text, std::shared_ptr<local_mcp::AbortSignal> abort,
                                                    std::mutex* gate, std::atomic<bool>* queued_last) {
  for (;;) {
    std::shared_ptr<detail::Wake> wake;
    {
      // Lock order is gate, then mu_. Both are released at the end of this block, before the wait
      // below suspends.
      std::unique_lock g = gate ? std::unique_lock(*gate) : std::unique_lock<std::mutex>();
      if (abort && abort->fired()) co_return false;
      std::lock_guard lock(mu_);
      if (closed_) co_return false;
      // With a budget of 100 and 80 bytes queued, 20 more fit and 30 wait.
      if (fits_locked(text.size())) {
        bytes_ += text.size();
        frames_.push_back(OutgoingItem{std::move(text), OutgoingItem::Kind::frame});
        if (queued_last) queued_last->store(true);
        writer_->try_send(boost::system::error_code{});
        co_return true;
      }
      // Registered under the same lock as the failed check, so a pop in between cannot free room
      // unnoticed.
      wake = room_.add(ex_);
    }
    local_mcp::AbortSignal::Registration reg;
    if (abort) reg = abort->on_abort([w = std::weak_ptr(wake)] {
      if (auto s = w.lock()) s->try_send(boost::system::error_code{});
    });
    co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<std::optional<OutgoingItem>> OutgoingQueue::pop() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (closed_) co_return std::nullopt;
      if (!urgent_.empty()) {
        std::optional<OutgoingItem> v(std::move(urgent_.front()));
        urgent_.pop_front();
        co_return v;
      }
      if (!frames_.empty()) {
        std::optional<OutgoingItem> v(std::move(frames_.front()));
        frames_.pop_front();
        // Bytes stop counting when the writer takes the item, not when it has been sent.
        bytes_ -= v->text.size();
        room_.wake_all();
        co_return v;
      }
    }
    co_await writer_->async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

// Waiters wake, find closed_ set and return false or nothing.
void OutgoingQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  urgent_.clear();
  frames_.clear();
  bytes_ = 0;
  room_.wake_all();
  writer_->try_send(boost::system::error_code{});
}

std::size_t OutgoingQueue::queued_bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

asio::awaitable<RequestPermits::Permit> RequestPermits::acquire(bool stream, std::shared_ptr<local_mcp::AbortSignal> abort) {
  for (;;) {
    std::shared_ptr<detail::Wake> wake;
    {
      std::lock_guard lock(mu_);
      if (closed_ || (abort && abort->fired())) co_return Permit();
      // With 16 permits and 8 for streams, a ninth stream waits while a POST still gets one.
      if (used_ < total_ && (!stream || streams_ < stream_max_)) {
        used_++;
        if (stream) streams_++;
        co_return Permit(this, stream);
      }
      wake = waiters_.add(ex_);
    }
    local_mcp::AbortSignal::Registration reg;
    if (abort) reg = abort->on_abort([w = std::weak_ptr(wake)] {
      if (auto s = w.lock()) s->try_send(boost::system::error_code{});
    });
    co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

void RequestPermits::release(bool stream) {
  std::lock_guard lock(mu_);
  used_--;
  if (stream) streams_--;
  // All are woken, because a single chosen waiter might be a stream that still has to wait.
  waiters_.wake_all();
}

void RequestPermits::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  waiters_.wake_all();
}

int RequestPermits::in_use() const {
  std::lock_guard lock(mu_);
  return used_;
}

}  // namespace wendral::relay
