// Tests of the stop signal, back-off waits and stream registries.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "streams/registry.hpp"

using namespace wendral::streams;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {
// Runs a coroutine to completion on a private io_context.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
  // Nothing of the coroutine runs until io.run() below; the future then carries its result or its
  // exception.
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  // A run that ended for lack of work leaves the context stopped. Without the restart, the second
  // run on the same context would return at once and f.get() would block forever.
  io.restart();
  io.run();
  return f.get();
}
}  // namespace

TEST(StopSignal, SendWakesAWaitingReceiver) {
  asio::io_context io;
  auto [tx, rx] = stop_channel_new(io.get_executor());
  EXPECT_FALSE(rx.value());
  // tx is a structured binding, so the lambda captures it through an explicitly named reference.
  std::thread t([&, &tx = tx] {
    // The pause gives the receiver time to be waiting already, which is the case under test.
    std::this_thread::sleep_for(20ms);
    tx.send_stop();
  });
  auto wake = run(io, rx.changed());
  t.join();
  EXPECT_EQ(wake, StopWake::changed);
  EXPECT_TRUE(rx.value());
}

TEST(StopSignal, DroppedSenderReadsFalseAndClosed) {
  asio::io_context io;
  auto [tx, rx] = stop_channel_new(io.get_executor());
  tx.drop();
  // A lost sender is no stop: the value stays false, and only the wake result tells that the
  // channel closed.
  EXPECT_FALSE(rx.value());
  EXPECT_EQ(run(io, rx.changed()), StopWake::closed);
}

TEST(Backoff, StopRaisedBeforeTheWaitAnswersStoppedAtOnce) {
  asio::io_context io;
  auto [tx, rx] = stop_channel_new(io.get_executor());
  tx.send_stop();
  auto t0 = std::chrono::steady_clock::now();
  // The wait is 60 s, so the bound of 5 s below holds only if the earlier stop is noticed.
  EXPECT_EQ(run(io, backoff_wait(rx, 60s)), BackoffResult::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Backoff, ElapsesWithoutStopAndIsCutShortByOne) {
  asio::io_context io;
  auto [tx, rx] = stop_channel_new(io.get_executor());
  // The receiver stays usable after a wait that elapsed; the same one is cut short below.
  EXPECT_EQ(run(io, backoff_wait(rx, 1ms)), BackoffResult::elapsed);
  std::thread t([&, &tx = tx] {
    std::this_thread::sleep_for(20ms);
    tx.send_stop();
  });
  EXPECT_EQ(run(io, backoff_wait(rx, 60s)), BackoffResult::stopped);
  t.join();
}

TEST(Backoff, JitterBounds) {
  // A null pointer stands for having no random value, and the pause is then the middle of the
  // range.
  EXPECT_EQ(jitter_from(nullptr), 1000ms);
  // The value 500 gives the upper end, 1250 ms. Larger ones, up to the highest 64-bit value, must
  // still land within the bounds.
  for (std::uint64_t v : {0ull, 500ull, 501ull, ~0ull}) {
    auto p = jitter_from(&v);
    EXPECT_GE(p, 750ms);
    EXPECT_LE(p, 1250ms);
  }
  std::uint64_t v = 500;
  EXPECT_EQ(jitter_from(&v), 1250ms);
  for (int i = 0; i < 100; i++) {
    auto p = reconnect_jitter();
    EXPECT_GE(p, 750ms);
    EXPECT_LE(p, 1250ms);
  }
}

TEST(Registry, SecondInsertStopsTheFirstAndOldRemovalKeepsTheNew) {
  asio::io_context io;
  StreamRegistry reg;
  auto first = reg.insert("s1", io.get_executor());
  auto second = reg.insert("s1", io.get_executor());
  // Replacing an entry closes the old channel, so the first task wakes with closed and not with
  // changed.
  EXPECT_EQ(run(io, first.receiver.changed()), StopWake::closed);
  // The first task finishes and removes its own entry: the newer one stays.
  reg.remove("s1", first.generation);
  // The id matches but the generation is the older one, so the removal has no effect.
  EXPECT_EQ(reg.size(), 1u);
  EXPECT_FALSE(second.receiver.pending());
  reg.remove("s1", second.generation);
  EXPECT_EQ(reg.size(), 0u);
}

TEST(Registry, UnsubscribeSendsStopAndUnknownIdIsANoOp) {
  asio::io_context io;
  StreamRegistry reg;
  reg.unsubscribe("nobody");
  auto r = reg.insert("s", io.get_executor());
  reg.unsubscribe("s");
  EXPECT_EQ(reg.size(), 0u);
  // An unsubscribe is a real stop, seen as changed with the value true, even though the entry is
  // already gone.
  EXPECT_EQ(run(io, r.receiver.changed()), StopWake::changed);
  EXPECT_TRUE(r.receiver.value());
}

TEST(Registry, RegistriesAreSeparateKeySpacesAndStopAllStopsEverything) {
  asio::io_context io;
  ChatStreamRegistry chat;
  ThreadStreamRegistry threads;
  auto a = chat.insert("x", io.get_executor());
  auto b = threads.insert("x", io.get_executor());
  threads.unsubscribe("x");
  // Both registries hold the id "x", and only the thread stream's entry was stopped.
  EXPECT_FALSE(a.receiver.pending());
  EXPECT_TRUE(b.receiver.pending());
  auto c = chat.insert("y", io.get_executor());
  chat.stop_all();
  EXPECT_TRUE(a.receiver.pending());
  EXPECT_TRUE(c.receiver.pending());
  // stop_all also empties the registry; it does not wait for the tasks to remove their own
  // entries.
  EXPECT_EQ(chat.size(), 0u);
}
