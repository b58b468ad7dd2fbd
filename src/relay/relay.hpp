// The device relay: one WebSocket from the device to the cloud's relay, for
// the connected local servers of one organisation. `Relay` is the relay part
// of the local MCP state: the slot of the running relay task, starting it
// for an organisation, telling it that the hosted connections changed, and
// stopping it. The task asks the cloud for a ticket, connects, announces its
// connections, serves relayed requests (forward.hpp), keeps the socket alive
// and reconnects with back-off; everything it goes through shows in the
// state's RelayStatus.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/abort_signal.hpp"
#include "local_mcp/cloud_api.hpp"
#include "local_mcp/connect.hpp"
#include "local_mcp/state.hpp"
#include "relay/bridge.hpp"
#include "relay/connect_url.hpp"
#include "relay/credentials.hpp"
#include "relay/frames.hpp"
#include "streams/stop_signal.hpp"

namespace wendral::relay {

using Nanos = std::chrono::nanoseconds;

// CLOCK_BOOTTIME: unlike the monotonic clock it keeps counting while the
// machine sleeps, so a wake from sleep shows as a gap between two ticks.
Nanos boot_clock_now();

// The relay's limits, clock and randomness. Every limit is a whole number of
// `second`s; tests shrink `second` and replace the clock and the factor.
struct RelayTuning {
  std::chrono::milliseconds second{1000};
  std::function<Nanos()> now;              // null: boot_clock_now
  std::function<double()> backoff_factor;  // null: relay_backoff_factor
  std::size_t outgoing_budget = 4u << 20;  // bytes of answer frames queued per socket
  int permits = 16;
  int stream_permits = 8;  // of them, at most this many GET streams
  std::string ca_file;     // extra trusted CA for wss (loopback-cloud builds only)
  RelayHostRule hosts = default_relay_host_rule();
  std::string user_agent = "wendral-desktop";
  std::string app_version;  // empty: this build's version
};

// What the relay needs of the rest of the client.
struct RelayEnv {
  std::shared_ptr<local_mcp::LocalMcpState> state;
  // The cloud API with the user's session (local_mcp_api_call).
  std::function<rt::awaitable<Result<Json, local_mcp::ApiError>>(std::string method, std::string path,
                                                                 std::optional<Json> body)>
      api;
  // The elected device id; empty while none is elected.
  std::function<std::string()> device_id;
  RelayCredentials credentials;  // empty: the stored records' own
  std::shared_ptr<Bridge> bridge;  // null: one over the state's HTTP client
  RelayTuning tuning;
};

class Relay : public local_mcp::RelayControl, public std::enable_shared_from_this<Relay> {
 public:
  explicit Relay(RelayEnv env);
  ~Relay() override;

  // Starts the relay for `org_id`; one for that organisation already running
  // only announces its connections again; one of another organisation is
  // stopped first.
  void start(std::string org_id);
  // The running relay announces its connections again; nothing without one.
  void notify_connections_changed() override;
  // Stops the running relay, if any, and resets the status (connected
  // false, no since; the relay address and last error stay).
  void stop();

  // What connecting and removing servers call.
  void start_relay(std::string org_id) override { start(std::move(org_id)); }
  void stop_relay() override { stop(); }
  rt::awaitable<void> close_bridge_session_for(std::string server_id) override;

  std::optional<std::string> running_org() const;
  // How many relay tasks are alive (stopped ones count until they end).
  int live_tasks() const { return live_->load(); }
  const RelayEnv& env() const { return env_; }

 private:
  struct Handle;
  RelayEnv env_;
  mutable std::mutex slot_mu_;
  std::unique_ptr<Handle> slot_;
  std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
};

// The start-up rule: the organisation of the first server that has a cloud
// connection, when that server also has an organisation; nothing otherwise.
std::optional<std::string> startup_relay_org(const std::vector<local_mcp::ServerRecord>& servers);
// Loads the list once and starts the relay by that rule.
rt::awaitable<void> relay_startup(std::shared_ptr<Relay> relay);

}  // namespace wendral::relay
