// The shell's own commands, and the order in which start-up registers the
// managed states of every subsystem's bodies.
#include <atomic>

#include "shell/bindings/bindings.hpp"
#include "shell/commands.hpp"
#include "shell/windows.hpp"

namespace wendral::shell {
namespace {
std::atomic<const std::string*> g_device_id{nullptr};
}

std::string elected_device_id() {
  const std::string* id = g_device_id.load(std::memory_order_acquire);
  return id ? *id : std::string();
}

std::string elect_device_id(const std::string& candidate) {
  // An empty candidate never becomes the id: it would leave every reader
  // "not ready" for the life of the process.
  if (!candidate.empty() && !g_device_id.load(std::memory_order_acquire)) {
    auto* mine = new std::string(candidate);
    const std::string* expected = nullptr;
    if (!g_device_id.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) delete mine;
  }
  return elected_device_id();
}

RecordCheck button_rect_check() {
  return struct_check("ButtonRect", {{"right", ArgKind::number},
                                     {"top", ArgKind::number},
                                     {"width", ArgKind::number},
                                     {"height", ArgKind::number}});
}

void manage_command_states(StateContext& ctx) {
  manage_gateway_states(ctx);
  manage_views_states(ctx);
  manage_files_states(ctx);
  manage_streams_states(ctx);
  manage_local_mcp_states(ctx);
  manage_masking_states(ctx);
}

void bind_shell_commands(CommandTable& t) {
  t.add(sync_binding("deep_link_scheme", {}, [](Call&) { return Reply::ok("wendral"); }));
  t.add(sync_binding("device_id_elect", {arg::text("candidate")},
                     [](Call& c) { return Reply::ok(elect_device_id(c.args.text("candidate"))); }));
  t.add(sync_binding("hide_menubar_window", {}, [](Call& c) {
    if (c.app) hide_menubar_window(*c.app);
    return Reply::ok();
  }));
  t.add(sync_binding("host_os", {}, [](Call&) { return Reply::ok("linux"); }));
  t.add(sync_binding("ipc_raw_body_probe", {arg::request()},
                     [](Call& c) { return Reply::ok(c.inv.payload.is_raw()); }));
  t.add(async_binding("present_main_window", {}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    if (c->app) bring_main_to_front(c->app);
    co_return Reply::ok();
  }));
  t.add(sync_binding("updater_is_enabled", {}, [](Call&) { return Reply::ok(true); }));
  // On Linux the rectangle is used by nothing; only its form is checked.
  t.add(sync_binding("window_maximize_button_rect",
                     {arg::window(), arg::opt_record("rect", "ButtonRect", button_rect_check())},
                     [](Call&) { return Reply::ok(); }));
}

}  // namespace wendral::shell
