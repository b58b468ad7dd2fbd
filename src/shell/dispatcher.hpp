// The command table and the one dispatcher through which every named command
// reaches its body. Synchronous bodies run inside `invoke`; asynchronous
// ones run as detached tasks on the shared runtime. Every matched call is
// answered exactly once, whatever its body does.
#pragma once
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"
#include "core/runtime.hpp"
#include "shell/args.hpp"

namespace wendral::shell {

// What a body answers.
struct Reply {
  Answer::Kind kind = Answer::Kind::ok_json;
  Json value;
  Bytes bytes;
  static Reply ok(Json v = nullptr) { return {Answer::Kind::ok_json, std::move(v), {}}; }
  static Reply ok_bytes(Bytes b) { return {Answer::Kind::ok_bytes, nullptr, std::move(b)}; }
  static Reply error(Json e) { return {Answer::Kind::error, std::move(e), {}}; }
};

inline constexpr std::string_view kNotAvailable = "not available in this build";
// The body of a command whose subsystem is not part of this build.
inline Reply not_available() { return Reply::error(Json(std::string(kNotAvailable))); }

// One call on its way through a body: the invocation (moved in), the running
// application, and the arguments read from it.
struct Call {
  Invocation inv;
  std::shared_ptr<AppHandle> app;
  Args args;
  const std::string& command() const { return inv.command; }
};

using SyncBody = std::function<Reply(Call&)>;
using AsyncBody = std::function<rt::awaitable<Reply>(std::shared_ptr<Call>)>;

enum class Mode { sync, async };

struct Binding {
  std::string name;
  Mode mode = Mode::sync;
  bool raw = false;  // takes the whole request (raw-body command)
  std::vector<ArgSpec> args;
  SyncBody sync_body;
  AsyncBody async_body;
  std::string owner;  // the subsystem whose code is the body
};

Binding sync_binding(std::string name, std::vector<ArgSpec> args, SyncBody body);
Binding async_binding(std::string name, std::vector<ArgSpec> args, AsyncBody body);
Binding raw_binding(std::string name, std::vector<ArgSpec> args, AsyncBody body);

// Owns its bindings; the pointers it hands out stay valid for its lifetime
// and across moves, so the table moves but never copies.
class CommandTable {
 public:
  static constexpr std::size_t kMaxName = 32;
  CommandTable() = default;
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;
  CommandTable(CommandTable&&) noexcept = default;
  CommandTable& operator=(CommandTable&&) noexcept = default;
  ~CommandTable() = default;

  // Throws std::logic_error on a duplicate or over-long name.
  void add(Binding b);
  const Binding* find(std::string_view name) const;
  std::size_t size() const { return owned_.size(); }
  const std::vector<const Binding*>& all() const { return all_; }

 private:
  std::vector<std::unique_ptr<Binding>> owned_;
  std::array<std::vector<const Binding*>, kMaxName + 1> by_length_{};
  std::vector<const Binding*> all_;  // in the order added
};

// The one table of all commands, assembled once from the per-subsystem
// bindings files.
const CommandTable& command_table();

// Called with every exception that escapes a body (after the call has been
// answered with an error); crash reporting records it.
using BodyFailureHook = void (*)(std::string_view command, std::exception_ptr);
void set_body_failure_hook(BodyFailureHook hook);

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, std::shared_ptr<AppHandle> app)
      : table_(table), app_(std::move(app)) {}
  // True when the name is a command: the call is then answered (sync) or its
  // task started (async). False leaves the invocation unanswered.
  bool invoke(Invocation inv) const;
  const CommandTable& table() const { return table_; }

 private:
  const CommandTable& table_;
  std::shared_ptr<AppHandle> app_;
};

// The error sentence a call gets when its body throws.
std::string body_failure_text(std::string_view command, std::exception_ptr e);

}  // namespace wendral::shell
