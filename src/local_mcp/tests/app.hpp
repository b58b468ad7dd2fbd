// An application handle for tests of the local MCP state: it records the
// events sent (to every window or to one) and runs main-thread work at once.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ipc.hpp"
#include "core/json.hpp"
#include "core/state.hpp"

namespace wendral::local_mcp::testing {

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, const Json&) override {
    std::lock_guard l(mu);
    sent.emplace_back("*", std::string(event));
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard l(mu);
    sent.emplace_back(std::string(label), std::string(event));
    last = payload;
  }
  void post_main(std::function<void()> w) override { w(); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  StateManager& states() override { return states_; }
  void exit(int) override {}
  void restart() override {}
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> sent;
  Json last;

 private:
  StateManager states_;
};

}  // namespace wendral::local_mcp::testing
