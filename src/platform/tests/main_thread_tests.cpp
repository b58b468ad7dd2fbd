// Asking the main loop for a value from another thread: the answer is the
// work's own however late the loop gets to it, the fallback only once the
// loop has ended without running the work, and never both.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/signal.hpp"

using namespace std::chrono_literals;

namespace wendral::platform {
namespace {

// Runs this thread's main context until `done` holds.
template <class Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

class MainThread : public ::testing::Test {
 protected:
  void SetUp() override { set_main_thread(); }
  void TearDown() override {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

TEST_F(MainThread, AnswersTheWorksValueHoweverLateTheLoopRunsIt) {
  std::atomic<int> ran{0};
  auto answer = std::async(std::launch::async, [&] {
    return query_main<std::string>([&] { return ran++, std::string("made"); }, "fallback");
  });
  // The loop is busy for longer than any time limit a caller might have
  // been given (an earlier form gave up after 5 s, and the work still ran).
  std::this_thread::sleep_for(5500ms);
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "answered before the work ran";
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), "made");
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(MainThread, ExceptionOfTheWorkReachesTheCaller) {
  auto answer = std::async(std::launch::async, [] {
    return query_main<int>([]() -> int { throw std::runtime_error("no window"); }, -1);
  });
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_THROW(
      {
        try {
          answer.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no window");
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(MainThread, WhenTheLoopEndsWaitingAndLaterWorkIsCancelled) {
  std::atomic<int> ran{0}, cancelled{0};
  auto waiting = std::async(std::launch::async, [&] { return query_main<int>([&] { return ++ran; }, -1); });
  // The query is queued (not run: nothing iterates) when the loop ends.
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_TRUE(g_main_context_pending(nullptr));
  // A plain post with its own cancel path, queued behind the query.
  std::thread([&] { post_main_fn([&] { ++ran; }, [&] { ++cancelled; }); }).join();
  close_main_thread();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the caller was left waiting";
  EXPECT_EQ(waiting.get(), -1);
  EXPECT_EQ(cancelled.load(), 1);

  // Asked after the end: the fallback at once, the work never runs.
  auto late = std::async(std::launch::async, [&] { return query_main<int>([&] { return ++ran; }, -2); });
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(late.get(), -2);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran.load(), 0);

  // A loop that runs again (a new run in this process) takes work again.
  set_main_thread();
  auto again = std::async(std::launch::async, [&] { return query_main<int>([&] { return ++ran; }, -3); });
  ASSERT_TRUE(pump_until([&] { return again.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_EQ(again.get(), 1);
}

TEST_F(MainThread, OnTheMainThreadTheWorkRunsAtOnce) {
  int ran = 0;
  EXPECT_EQ(query_main<int>([&] { return ++ran; }, -1), 1);
  run_main([&] { ++ran; });
  EXPECT_EQ(ran, 2);
}

// Counts "activate" emissions of a GIO action (a GObject with a signal, no
// display needed).
void count_activation(GSimpleAction*, GVariant*, gpointer data) { ++*static_cast<int*>(data); }

TEST(SignalConnection, DisconnectsOnDropAndOutlivesItsObject) {
  int count = 0;
  GSimpleAction* action = g_simple_action_new("go", nullptr);
  {
    SignalConnection c(action, "activate", G_CALLBACK(count_activation), &count);
    g_action_activate(G_ACTION(action), nullptr);
    EXPECT_EQ(count, 1);
    // Moved twice: one connection, still live.
    SignalConnection moved(std::move(c));
    std::vector<SignalConnection> held;
    held.push_back(std::move(moved));
    EXPECT_FALSE(c.connected());
    g_action_activate(G_ACTION(action), nullptr);
    EXPECT_EQ(count, 2);
  }
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(count, 2) << "the handler ran after its connection was dropped";
  // The object goes first: dropping the connection later is harmless.
  SignalConnection late(action, "activate", G_CALLBACK(count_activation), &count);
  g_object_unref(action);
  late.reset();
  EXPECT_FALSE(late.connected());
}

TEST(MainThreadCheck, OtherThreadsEndTheProcessWithTheFunctionsName) {
  set_main_thread();
  WENDRAL_ASSERT_MAIN_THREAD();  // the main thread passes
  EXPECT_DEATH(std::thread([] { WENDRAL_ASSERT_MAIN_THREAD(); }).join(), "runs on the main thread only");
}

}  // namespace
}  // namespace wendral::platform
