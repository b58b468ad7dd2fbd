// A window-less application and windows that record what was asked of them.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/ipc.hpp"
#include "core/state.hpp"

namespace wendral::shell::test {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void show() override { note("show"); visible = true; }
  void hide() override { note("hide"); visible = false; }
  void unminimize() override { note("unminimize"); }
  void set_focus() override { note("focus"); }
  bool is_visible() const override { return visible; }
  void set_decorations(bool on) override { note(on ? "decorations:on" : "decorations:off"); }
  void set_position(Position p) override {
    note("position:" + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)));
  }
  double scale_factor() const override { return scale; }
  std::vector<MonitorInfo> monitors() const override { return monitor_list; }
  std::optional<Position> cursor_position() const override { return cursor; }
  std::optional<MonitorInfo> current_monitor() const override { return current; }
  void close() override { note("close"); }

  std::vector<std::string> taken() {
    std::lock_guard lock(mu_);
    auto out = ops_;
    ops_.clear();
    return out;
  }

  bool visible = false;
  double scale = 1.0;
  std::vector<MonitorInfo> monitor_list;
  std::optional<MonitorInfo> current;
  std::optional<Position> cursor;

 private:
  void note(std::string op) {
    std::lock_guard lock(mu_);
    ops_.push_back(std::move(op));
  }
  std::string label_;
  std::mutex mu_;
  std::vector<std::string> ops_;
};

class FakeApp : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(event), payload);
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  void post_main(std::function<void()> work) override {
    std::lock_guard lock(mu_);
    posted.push_back(std::move(work));
  }
  std::shared_ptr<Window> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  StateManager& states() override { return states_; }
  void exit(int code) override { exit_code = code; }
  void restart() override {}

  // Runs the work posted to the main thread so far.
  std::size_t run_posted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mu_);
      work.swap(posted);
    }
    for (auto& w : work) w();
    return work.size();
  }
  std::vector<std::pair<std::string, Json>> take_events() {
    std::lock_guard lock(mu_);
    auto out = events;
    events.clear();
    return out;
  }

  std::map<std::string, std::shared_ptr<Window>> windows;
  std::optional<int> exit_code;

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::function<void()>> posted;
  StateManager states_;
};

}  // namespace wendral::shell::test
