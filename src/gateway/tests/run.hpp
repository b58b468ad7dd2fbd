// Runs an awaitable on the shared runtime and waits for its result.
#pragma once
#include <future>

#include "core/runtime.hpp"

namespace wendral::gateway::testing {

template <class T>
T run(boost::asio::awaitable<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  boost::asio::co_spawn(rt::executor(), std::move(task), [&p](std::exception_ptr e, T v) {
    if (e)
      p.set_exception(e);
    else
      p.set_value(std::move(v));
  });
  return f.get();
}

}  // namespace wendral::gateway::testing
