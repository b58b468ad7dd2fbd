// LocalMcpState: the one managed state of the local MCP feature: the server
// list with its first load, the store behind it, the local MCP HTTP client,
// the relay's status, the sign-ins in progress, and the time limits tests
// shorten. Locks are held only for a copy or an update, never across a wait:
// writers change the list, take a numbered snapshot, let go, then save.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/ipc.hpp"
#include "core/runtime.hpp"
#include "local_mcp/async_mutex.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/loopback_listener.hpp"
#include "local_mcp/oauth_client.hpp"
#include "local_mcp/oauth_fallback.hpp"
#include "local_mcp/probe.hpp"
#include "local_mcp/records.hpp"
#include "local_mcp/store.hpp"
#include "streams/stop_signal.hpp"

namespace wendral::local_mcp {

struct RelayStatus {
  bool connected = false;
  std::optional<std::string> relay_url;
  std::optional<std::string> since;
  std::optional<std::string> last_error;
};
// {"connected": bool, "relayUrl"?, "since"?, "lastError"?}
Json relay_status_reply(const RelayStatus& s);

// Opens a URL in the user's browser (the sign-in's seam); an error text on
// failure.
using UrlOpener = std::function<rt::awaitable<std::optional<std::string>>(std::string url)>;

// The sign-in's limits and clock; tests shorten and replace them.
struct SignInTuning {
  net::Millis callback_wait{300'000};  // from opening the browser to the redirect
  ListenerTuning listener;
  FallbackTuning fallback;
  UnixClock clock;  // null: the system clock
};

struct LocalMcpConfig {
  std::filesystem::path data_dir;  // empty: unknown
  std::shared_ptr<gateway::StoreKeyProvider> keys;  // null: the process-wide provider
  LocalHttpTuning http;
  ProbeTuning probe;
  SignInTuning sign_in;
  UrlOpener open_url;  // null: the system opener
};

class LocalMcpState {
 public:
  // Builds the HTTP client; throws std::runtime_error("build local-mcp http
  // client: ...") when it cannot be built. `app` receives "local-mcp:changed".
  LocalMcpState(LocalMcpConfig config, std::shared_ptr<AppHandle> app);

  const LocalMcpConfig& config() const { return config_; }
  const net::Client& http_client() const { return http_; }

  // The first load of the list, once per process, whatever its outcome.
  rt::awaitable<void> ensure_servers_loaded();
  // Copies, taken under the read lock.
  std::vector<ServerRecord> servers() const;
  std::optional<ServerRecord> server_by_id(std::string_view id) const;
  std::optional<ServerRecord> server_by_connection(std::string_view connection_id) const;

  // Runs `change` on the list under the write lock; when it answers true the
  // list is saved (blocking pool) and announced. Answers whether it saved.
  rt::awaitable<bool> update(std::function<bool(std::vector<ServerRecord>&)> change);

  // Marks the connected servers of `org` online or offline (ready, online
  // and offline records only); saves only when a status changed.
  rt::awaitable<void> set_org_servers_online(std::string org, bool online);

  RelayStatus read_relay_status() const;
  void write_relay_status(const std::function<void(RelayStatus&)>& change);

  // Sign-ins in progress, by server id (plain lock, never held across a wait).
  std::map<std::string, streams::StopSender>& authorizing_locked(std::unique_lock<std::mutex>& lock);

  // The lock that serialises token refreshes of one server (created on first
  // use, kept for the life of the process). The relay's requests and the
  // refresh helpers take it; it may be held across the refresh request.
  std::shared_ptr<AsyncMutex> refresh_lock(std::string_view server_id);

  // Bumped by every saved change of the list: the relay announces its
  // connections again when it moves.
  std::uint64_t change_counter() const { return changes_.load(); }
  // Moves the counter without a change of the list (a server marked as
  // needing sign-in after it was removed still tells the relay).
  void note_connections_changed() { changes_.fetch_add(1); }
  // The sign-in's clock: seconds since 1970.
  std::int64_t unix_now() const { return config_.sign_in.clock ? config_.sign_in.clock() : system_unix_now(); }
  // How often the store was read (tests: ten first calls load once).
  int loads() const { return loads_.load(); }

 private:
  void announce(const Json& views);

  LocalMcpConfig config_;
  // Weak: the application holds this state, so a strong handle back would keep both alive.
  std::weak_ptr<AppHandle> app_;
  net::Client http_;
  ServerStore store_;

  mutable std::shared_mutex servers_mu_;
  std::vector<ServerRecord> servers_;
  std::uint64_t snapshot_seq_ = 0;  // under servers_mu_
  std::atomic<bool> loaded_{false};
  std::mutex load_mu_;
  std::atomic<int> loads_{0};
  std::atomic<std::uint64_t> changes_{0};

  mutable std::shared_mutex relay_mu_;
  RelayStatus relay_;

  std::mutex authorizing_mu_;
  std::map<std::string, streams::StopSender> authorizing_;

  std::mutex refresh_locks_mu_;
  std::map<std::string, std::shared_ptr<AsyncMutex>, std::less<>> refresh_locks_;
};

// Sets the stop flag when a receiver still listens; nothing otherwise.
void signal_cancel(streams::StopSender& sender);

// A URL as it may appear in a log line: user information and query removed.
std::string log_safe_url(std::string_view url);

}  // namespace wendral::local_mcp
