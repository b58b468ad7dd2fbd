// A relay for tests of the local MCP commands: it records what it is told,
// in order ("start {org}", "notify", "stop", "close bridge {id}").
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "local_mcp/connect.hpp"

namespace wendral::local_mcp::testing {

class RecordingRelay : public RelayControl {
 public:
  void start_relay(std::string org) override { add("start " + org); }
  void notify_connections_changed() override { add("notify"); }
  void stop_relay() override { add("stop"); }
  rt::awaitable<void> close_bridge_session_for(std::string id) override {
    add("close bridge " + id);
    co_return;
  }
  std::vector<std::string> calls() {
    std::lock_guard l(mu_);
    return calls_;
  }

 private:
  void add(std::string c) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(c));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace wendral::local_mcp::testing
