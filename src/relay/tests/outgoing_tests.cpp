// The socket's outgoing byte budget and the request permits, driven on a
// private io_context: poll() runs every task that can run, so a task still
// suspended afterwards is one that waits (a work guard keeps the context
// from stopping whenever no task is left).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <iterator>
#include <list>

#include "relay/outgoing.hpp"

using namespace wendral;
using namespace wendral::relay;
namespace asio = boost::asio;

namespace {

template <class F>
void spawn(asio::io_context& io, F f) {
  asio::co_spawn(io, std::move(f), asio::detached);
}

}  // namespace

TEST(OutgoingQueue, AnswerFramesWaitForRoomInTheBudget) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  OutgoingQueue q(io.get_executor(), 100);
  std::vector<std::string> done;  // what each push reported, in order
  auto push = [&](std::string text, std::shared_ptr<local_mcp::AbortSignal> abort = nullptr) {
    spawn(io, [&q, &done, text, abort]() -> asio::awaitable<void> {
      bool ok = co_await q.push_when_room(text, abort, nullptr);
      done.push_back(text.substr(0, 1) + (ok ? "+" : "-"));
    });
  };
  std::vector<std::string> popped;
  auto pop = [&] {
    spawn(io, [&]() -> asio::awaitable<void> {
      auto item = co_await q.pop();
      popped.push_back(item ? item->text.substr(0, 1) : "closed");
    });
  };

  push(std::string(60, 'a'));
  push(std::string(60, 'b'));  // 120 > 100: waits
  io.poll();
  EXPECT_EQ(done, (std::vector<std::string>{"a+"}));
  EXPECT_EQ(q.queued_bytes(), 60u);

  // Keepalive and pongs never wait for the budget and go first.
  ASSERT_TRUE(q.push_now({"ping", OutgoingItem::Kind::ping}, true));
  EXPECT_EQ(q.queued_bytes(), 60u);
  pop();
  io.poll();
  EXPECT_EQ(popped, (std::vector<std::string>{"p"}));
  EXPECT_EQ(done.size(), 1u) << "an urgent item leaves the budget as it was";

  pop();
  io.poll();
  EXPECT_EQ(popped.back(), "a");
  EXPECT_EQ(done, (std::vector<std::string>{"a+", "b+"}));
  EXPECT_EQ(q.queued_bytes(), 60u);

  // An item larger than the whole budget waits for an empty queue, not
  // for ever.
  push(std::string(250, 'c'));
  io.poll();
  EXPECT_EQ(done.size(), 2u);
  pop();
  io.poll();
  EXPECT_EQ(done.back(), "c+");
  EXPECT_EQ(q.queued_bytes(), 250u);

  // A waiting task whose request is aborted gives up; closing the queue
  // ends every other wait and the writer's.
  auto abort = local_mcp::AbortSignal::make();
  push(std::string(10, 'd'), abort);
  push(std::string(10, 'e'));
  io.poll();
  EXPECT_EQ(done.size(), 3u);
  abort->fire();
  io.poll();
  EXPECT_EQ(done.back(), "d-");
  q.close();
  io.poll();
  EXPECT_EQ(done.back(), "e-");
  EXPECT_EQ(q.queued_bytes(), 0u);
  pop();
  io.poll();
  EXPECT_EQ(popped.back(), "closed");
  EXPECT_FALSE(q.push_now({"late"}));
}

TEST(RequestPermits, StreamsHoldOnlyTheirShareAndWaitersWake) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  RequestPermits permits(io.get_executor(), 4, 2);
  std::list<RequestPermits::Permit> held;  // permits have no assignment
  std::vector<std::string> got;
  auto take = [&](bool stream, std::string name, std::shared_ptr<local_mcp::AbortSignal> abort = nullptr) {
    spawn(io, [&, stream, name, abort]() -> asio::awaitable<void> {
      auto p = co_await permits.acquire(stream, abort);
      got.push_back(name + (p ? "+" : "-"));
      if (p) held.emplace_back(std::move(p));
    });
  };

  take(true, "s1");
  take(true, "s2");
  take(true, "s3");  // a third stream waits with two permits free
  io.poll();
  EXPECT_EQ(got, (std::vector<std::string>{"s1+", "s2+"}));
  take(false, "p1");  // requests are not starved by the streams
  take(false, "p2");
  take(false, "p3");  // all four in use
  io.poll();
  EXPECT_EQ(got, (std::vector<std::string>{"s1+", "s2+", "p1+", "p2+"}));
  EXPECT_EQ(permits.in_use(), 4);

  // A request's permit back: the waiting request gets it, the stream still
  // waits for a stream's.
  held.erase(std::next(held.begin(), 2));  // p1
  io.poll();
  EXPECT_EQ(got.back(), "p3+");
  EXPECT_EQ(got.size(), 5u);
  held.erase(held.begin());  // s1
  io.poll();
  EXPECT_EQ(got.back(), "s3+");
  EXPECT_EQ(permits.in_use(), 4);

  auto abort = local_mcp::AbortSignal::make();
  take(false, "a", abort);
  take(false, "b");
  io.poll();
  EXPECT_EQ(got.size(), 6u);
  abort->fire();
  io.poll();
  EXPECT_EQ(got.back(), "a-");
  permits.close();
  io.poll();
  EXPECT_EQ(got.back(), "b-");
  held.clear();
  EXPECT_EQ(permits.in_use(), 0);
}
