// The stop signal between a registry entry and its stream task.
#include "streams/stop_signal.hpp"

#include <sys/random.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendral::streams {
namespace asio = boost::asio;

void detail::StopShared::wake_all_locked() {
  for (auto& w : waiters)
    if (auto ch = w.lock()) ch->try_send(boost::system::error_code{});
  // Callbacks fire once; they only flag cancellations, so running them under
  // the lock is safe and keeps a wake from racing their removal.
  auto fire = std::move(callbacks);
  callbacks.clear();
  for (auto& [id, fn] : fire) fn();
}

StopReceiver::WakeGuard::~WakeGuard() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  std::erase_if(s_->callbacks, [&](const auto& c) { return c.first == id_; });
}

StopReceiver::WakeGuard StopReceiver::on_wake(std::function<void()> fn) {
  std::unique_lock lock(s_->mu);
  if (s_->closed || s_->version != seen_) {
    lock.unlock();
    fn();
    return {};
  }
  auto id = s_->next_callback++;
  s_->callbacks.emplace_back(id, std::move(fn));
  return WakeGuard(s_, id);
}

void StopSender::send_stop() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  if (s_->receivers == 0) return;
  s_->value = true;
  s_->version++;
  s_->wake_all_locked();
}

void StopSender::drop() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    // One sender per channel: dropping it closes the channel.
    s_->closed = true;
    s_->wake_all_locked();
  }
  s_.reset();
}

StopReceiver::StopReceiver(std::shared_ptr<detail::StopShared> s, asio::any_io_executor ex)
    : s_(std::move(s)), wake_(std::make_shared<detail::Wake>(ex, 1)) {
  std::lock_guard lock(s_->mu);
  s_->receivers++;
  seen_ = s_->version;
  s_->waiters.push_back(wake_);
}

StopReceiver::~StopReceiver() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  s_->receivers--;
  std::erase_if(s_->waiters, [&](const std::weak_ptr<detail::Wake>& w) {
    auto p = w.lock();
    return !p || p == wake_;
  });
}

bool StopReceiver::value() const {
  std::lock_guard lock(s_->mu);
  return s_->value;
}

bool StopReceiver::pending() const {
  std::lock_guard lock(s_->mu);
  return s_->closed || s_->version != seen_;
}

asio::awaitable<StopWake> StopReceiver::changed() {
  for (;;) {
    {
      std::lock_guard lock(s_->mu);
      if (s_->version != seen_) {
        seen_ = s_->version;
        co_return StopWake::changed;
      }
      if (s_->closed) co_return StopWake::closed;
    }
    // A wake sent between the check above and this wait is buffered in the
    // channel (capacity 1), so it cannot be lost; a stale one just loops.
    boost::system::error_code ec;
    co_await wake_->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw boost::system::system_error(ec);  // cancelled by a race
  }
}

StopPair stop_channel_new(asio::any_io_executor ex) {
  auto s = std::make_shared<detail::StopShared>();
  return StopPair{StopSender(s), StopReceiver(s, std::move(ex))};
}

std::chrono::milliseconds jitter_from(const std::uint64_t* v) {
  if (!v) return std::chrono::milliseconds(1000);
  return std::chrono::milliseconds(750 + (*v % 501));
}

std::chrono::milliseconds reconnect_jitter() {
  unsigned char b[8];
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return jitter_from(nullptr);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | b[i];  // little-endian
  return jitter_from(&v);
}

asio::awaitable<BackoffResult> backoff_wait(StopReceiver& rx, std::chrono::milliseconds pause) {
  using namespace asio::experimental::awaitable_operators;
  if (rx.pending()) co_return BackoffResult::stopped;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(pause);
  boost::system::error_code ec;
  auto r = co_await (rx.changed() || timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  if (r.index() == 0) co_return BackoffResult::stopped;
  co_return rx.pending() ? BackoffResult::stopped : BackoffResult::elapsed;
}

}  // namespace wendral::streams
