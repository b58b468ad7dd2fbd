// The dispatcher: the command table, argument reading before each body, and
// one answer per matched call.
#include "shell/dispatcher.hpp"

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {
namespace {
std::atomic<BodyFailureHook> g_failure_hook{nullptr};

void answer(Responder& r, Reply reply) {
  switch (reply.kind) {
    case Answer::Kind::ok_json: r.ok(reply.value); break;
    case Answer::Kind::ok_bytes: r.ok_bytes(std::move(reply.bytes)); break;
    case Answer::Kind::error: r.error(reply.value); break;
  }
}

void body_failed(Responder& r, std::string_view command, std::exception_ptr e) {
  // Answer first: the page must never wait on a failed body.
  r.error(Json(body_failure_text(command, e)));
  log::error("wendral::shell::dispatcher", "dispatcher: command {} failed: {}", command,
             body_failure_text(command, e));
  if (auto hook = g_failure_hook.load()) hook(command, e);
}
}  // namespace

std::string body_failure_text(std::string_view command, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("command {} failed: {}", command, ex.what());
  } catch (...) {
    return fmt::format("command {} failed", command);
  }
}

void set_body_failure_hook(BodyFailureHook hook) { g_failure_hook.store(hook); }

Binding sync_binding(std::string name, std::vector<ArgSpec> args, SyncBody body) {
  Binding b;
  b.name = std::move(name);
  b.mode = Mode::sync;
  b.args = std::move(args);
  b.sync_body = std::move(body);
  return b;
}
Binding async_binding(std::string name, std::vector<ArgSpec> args, AsyncBody body) {
  Binding b;
  b.name = std::move(name);
  b.mode = Mode::async;
  b.args = std::move(args);
  b.async_body = std::move(body);
  return b;
}
Binding raw_binding(std::string name, std::vector<ArgSpec> args, AsyncBody body) {
  Binding b = async_binding(std::move(name), std::move(args), std::move(body));
  b.raw = true;
  return b;
}

void CommandTable::add(Binding b) {
  if (b.name.empty() || b.name.size() > kMaxName) throw std::logic_error("bad command name: " + b.name);
  if (find(b.name)) throw std::logic_error("command bound twice: " + b.name);
  if ((b.mode == Mode::sync && !b.sync_body) || (b.mode == Mode::async && !b.async_body))
    throw std::logic_error("command without a body: " + b.name);
  const Binding* added = owned_.emplace_back(std::make_unique<Binding>(std::move(b))).get();
  by_length_[added->name.size()].push_back(added);
  all_.push_back(added);
}

const Binding* CommandTable::find(std::string_view name) const {
  if (name.size() > kMaxName) return nullptr;
  for (const Binding* b : by_length_[name.size()])
    if (b->name == name) return b;
  return nullptr;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    bind_shell_commands(t);
    bind_gateway_commands(t);
    bind_streams_commands(t);
    bind_files_commands(t);
    bind_views_commands(t);
    bind_masking_commands(t);
    bind_local_mcp_commands(t);
    return t;
  }();
  return table;
}

namespace {
rt::awaitable<void> run_async(const Binding* b, std::shared_ptr<Call> call, const StateManager* states) {
  Responder responder = call->inv.responder;
  std::exception_ptr failure;
  try {
    call->args = read_args(b->args, call->inv, states);
    Reply reply = co_await b->async_body(call);
    answer(responder, std::move(reply));
  } catch (const ArgFailure& f) {
    responder.error(f.error);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) body_failed(responder, b->name, failure);
}
}  // namespace

bool Dispatcher::invoke(Invocation inv) const {
  const Binding* b = table_.find(inv.command);
  if (!b) return false;
  const StateManager* states = app_ ? &app_->states() : nullptr;
  if (b->mode == Mode::sync) {
    Call call{std::move(inv), app_, {}};
    Responder responder = call.inv.responder;
    try {
      call.args = read_args(b->args, call.inv, states);
      answer(responder, b->sync_body(call));
    } catch (const ArgFailure& f) {
      responder.error(f.error);
    } catch (...) {
      body_failed(responder, b->name, std::current_exception());
    }
    return true;
  }
  auto call = std::make_shared<Call>(Call{std::move(inv), app_, {}});
  rt::spawn(run_async(b, std::move(call), states));
  return true;
}

}  // namespace wendral::shell
