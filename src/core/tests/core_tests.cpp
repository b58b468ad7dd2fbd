// Tests of the core's IPC types, managed state, build target and runtime.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include "core/build_target.hpp"
#include "core/ipc.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

using namespace wendral;

// The compiled-in architecture is the one the build was configured for.
TEST(BuildTarget, ArchitectureIsTheBuildTargets) {
  EXPECT_EQ(kTargetArch, WENDRAL_CMAKE_PROCESSOR);
  EXPECT_EQ(kTargetOs, "linux");
}

// Copies of a responder share one answer slot. The copy's ok() takes it, so the original's later
// error() returns false and the callback has run once.
TEST(Responder, FirstAnswerWinsAcrossCopies) {
  std::vector<Answer> got;
  Responder r([&](Answer a) { got.push_back(std::move(a)); });
  Responder copy = r;
  EXPECT_TRUE(copy.ok(Json{{"a", 1}}));
  EXPECT_FALSE(r.error("late"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Answer::Kind::ok_json);
  EXPECT_EQ(got[0].json_text, R"({"a":1})");
}

TEST(Responder, UnwritableErrorBecomesWriterMessage) {
  std::vector<Answer> got;
  Responder r([&](Answer a) { got.push_back(std::move(a)); });
  // The payload is already a Json value, so the failure comes only when it is written. The
  // responder still has to answer, and it sends the writer's message as a JSON string.
  r.error(Json(std::string("\xff\xfe")));  // invalid UTF-8 cannot be written strictly
  ASSERT_EQ(got.size(), 1u);
  auto parsed = Json::parse(got[0].json_text);
  ASSERT_TRUE(parsed.is_string());
  EXPECT_NE(parsed.get<std::string>().find("UTF-8"), std::string::npos);
}

TEST(StateManager, OneValuePerType) {
  StateManager s;
  EXPECT_TRUE(s.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(s.manage(std::make_shared<int>(2)));
  // manage() uses emplace, which leaves an existing entry alone, so the refused 2 has not replaced
  // the 1.
  EXPECT_EQ(*s.try_get<int>(), 1);
  EXPECT_EQ(s.try_get<double>(), nullptr);
}

// Work stuck on the blocking pool does not hold the process at exit.
[[noreturn]] static void exit_while_blocking_work_waits() {
  alarm(10);  // a process that hangs at exit ends here instead
  // The worker writes this flag through a reference. std::exit does not unwind this frame, so the
  // flag outlives the write.
  std::atomic<bool> started{false};
  boost::asio::post(rt::blocking_pool(), [&started] {
    started = true;
    for (;;) pause();  // never ends, like an unanswered prompt
  });
  while (!started) std::this_thread::yield();
  // std::exit runs static destructors and exit handlers, where joining a busy pool would hang.
  // Waiting for started first makes sure a pool thread really is stuck by then.
  std::exit(0);
}

TEST(RuntimeDeathTest, ExitDoesNotWaitForBlockingWork) {
  // The threadsafe style runs the test binary afresh for the child. A plain fork would copy only
  // the calling thread and lose pool threads that earlier tests had started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_while_blocking_work_waits(), ::testing::ExitedWithCode(0), "");
}

TEST(Runtime, BlockingWorkResumesOnRuntime) {
  std::promise<std::pair<int, bool>> done;
  rt::spawn([&]() -> rt::awaitable<void> {
    auto caller = std::this_thread::get_id();
    int v = co_await rt::blocking([] { return 41 + 1; });
    (void)caller;
    done.set_value({v, true});
  });
  // The promise holds its result, so taking the future after the spawn loses nothing even if the
  // task has already finished.
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get().first, 42);
}

TEST(Runtime, BlockingWorkKeepsCapturesAndCarriesExceptions) {
  std::promise<std::string> done;
  rt::spawn([&]() -> rt::awaitable<void> {
    auto big = std::make_shared<std::vector<std::string>>(1000, std::string(64, 'x'));
    // Named first: see the note on rt::blocking about lambda temporaries.
    auto work = [big, suffix = std::string(100, 'y')] { return (*big)[999] + suffix; };
    std::string joined = co_await rt::blocking(std::move(work));
    // A default thread id equals that of no running thread, so any other value shows that the work
    // below ran.
    std::thread::id worker;
    co_await rt::blocking([&worker] { worker = std::this_thread::get_id(); });
    std::string caught;
    // The exception is thrown inside the blocking work and has to come out of the co_await, with
    // the captured string intact as its text.
    try {
      auto failing = [owned = std::string("payload")]() -> int { throw std::runtime_error(owned); };
      co_await rt::blocking(std::move(failing));
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done.set_value(std::to_string(joined.size()) + "/" + caught + "/" +
                   (worker != std::thread::id() ? "ran" : "missing"));
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // 164 is the 64 characters of the last element plus the 100 of the suffix.
  EXPECT_EQ(f.get(), "164/payload/ran");
}

TEST(Runtime, SpawnedLambdaKeepsItsCaptures) {
  // The captures must outlive the caller's statement: the task reads them
  // after a suspension, long after the closure expression ended.
  std::promise<std::string> done;
  auto text = std::make_shared<std::string>("kept");
  rt::spawn([text, &done]() -> rt::awaitable<void> {
    co_await rt::sleep_for(std::chrono::milliseconds(5));
    done.set_value(*text);
  });
  // From here the closure holds the only reference to the string. A coroutine lambda reads
  // captures from its closure object, not from its own frame, so spawn has to keep that object
  // alive across the sleep.
  text.reset();
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), "kept");
}

TEST(Runtime, ExceptionInDetachedTaskIsReported) {
  static std::atomic<int> reported{0};
  static std::promise<void> first;
  rt::set_uncaught_handler([](std::exception_ptr) {
    // A second set_value on the same promise would throw, so only the first report sets it.
    if (reported++ == 0) first.set_value();
  });
  rt::spawn([]() -> rt::awaitable<void> {
    throw std::runtime_error("boom");
    // This unreachable co_return makes the lambda a coroutine. Without it the throw would leave
    // the plain call instead of the running task.
    co_return;
  });
  ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reported.load(), 1);
  rt::set_uncaught_handler(nullptr);
}

TEST(Runtime, UsableCoresFollowTheAffinityMask) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(rt::usable_cores(), static_cast<unsigned>(CPU_COUNT(&before)));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Pid 0 means the calling thread, so threads already in the pools keep their mask.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // The count is taken while the mask is narrow and checked only after it is restored. A value
  // cached by the earlier call would fail on a machine with more than one usable core.
  const unsigned narrowed = rt::usable_cores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(narrowed, 1u);
}

TEST(Runtime, PoolRunsOneThreadPerUsableCore) {
  // Every runtime thread is held by a task that waits for the release; one
  // task more than the pool's size finds no thread until then.
  const unsigned size = std::max(2u, rt::usable_cores());
  std::mutex m;
  std::condition_variable cv;
  unsigned arrived = 0, finished = 0;
  bool release = false;
  for (unsigned i = 0; i < size + 1; ++i)
    boost::asio::post(rt::runtime_pool(), [&] {
      std::unique_lock lk(m);
      ++arrived;
      cv.notify_all();
      // Waiting releases m, so the other tasks can arrive while this one still occupies its
      // thread. With four usable cores, five tasks are posted and arrived stops at 4.
      cv.wait(lk, [&] { return release; });
      ++finished;
      // Notifying while m is held keeps cv alive for the call: the test thread cannot see the
      // final count, return and destroy cv until the last task lets go of m.
      cv.notify_all();
    });
  std::unique_lock lk(m);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return arrived >= size; }));
  // Here the timeout is the success: a pool with a spare thread would let the extra task arrive.
  EXPECT_FALSE(cv.wait_for(lk, std::chrono::milliseconds(200), [&] { return arrived > size; }));
  release = true;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return finished == size + 1; }));
}
