// LocalMcpState: first load, look-ups, ordered updates and saves, relay
// status, and the log form of server URLs.
#include "local_mcp/state.hpp"

#include "core/log.hpp"
#include "net/url.hpp"

namespace wendral::local_mcp {

namespace {
// Holds the list of servers in memory and keeps the stored copy and the application's windows in
// step with it. Readers get copies taken under a shared lock. Changes go through update, which
// edits the list under the exclusive lock, then saves a numbered snapshot on the blocking pool and
// announces the views from there. ensure_servers_loaded has to finish before the list means
// anything. Relay status, running sign-ins and refresh locks each have a mutex of their own, apart
// from the list's.
constexpr std::string_view kStateLog = "wendral::local_mcp";

net::Client build_client(const LocalHttpTuning& t) {
  try {
    return build_local_mcp_client(t);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("build local-mcp http client: ") + e.what());
  }
}
}  // namespace

// Optional fields are left out when unset, not sent as null.
Json relay_status_reply(const RelayStatus& s) {
  Json j = Json::object();
  j["connected"] = s.connected;
  if (s.relay_url) j["relayUrl"] = *s.relay_url;
  if (s.since) j["since"] = *s.since;
  if (s.last_error) j["lastError"] = *s.last_error;
  return j;
}

// http_ and store_ read config_, since the parameter has been moved from. Members are initialised
// in the order of their declaration, so config_ must stay declared ahead of them.
LocalMcpState::LocalMcpState(LocalMcpConfig config, std::shared_ptr<AppHandle> app)
    : config_(std::move(config)),
      app_(std::move(app)),
      http_(build_client(config_.http)),
      store_({config_.data_dir, config_.keys}) {}

rt::awaitable<void> LocalMcpState::ensure_servers_loaded() {
  if (loaded_.load()) co_return;
  // The file work runs on the blocking pool; callers that come while it runs
  // wait there for the load mutex and then find the list loaded.
  auto work = [this] {
    std::lock_guard once(load_mu_);
    // Tested again under the mutex: a caller that waited while another loaded must not load a
    // second time and overwrite later changes.
    if (loaded_.load()) return;
    loads_.fetch_add(1);
    auto loaded = store_.load();
    // Taken only after the file has been read, so look-ups are not held up by the disk.
    std::unique_lock lock(servers_mu_);
    if (loaded) {
      // A saved online or offline status describes an earlier run. With a connection id the server
      // starts as offline, without one as ready; other statuses, such as needs_auth, are kept.
      for (auto& r : loaded.value())
        if (r.status == ServerStatus::online || r.status == ServerStatus::offline)
          r.status = r.connection_id ? ServerStatus::offline : ServerStatus::ready;
      servers_ = std::move(loaded.value());
    } else {
      log::warn(kStateLog, "local-mcp store unavailable: {}", loaded.error().display());
    }
    // Set after a failed load too: the failure is logged once and later calls do not retry.
    loaded_.store(true);
  };
  co_await rt::blocking(std::move(work));
}

std::vector<ServerRecord> LocalMcpState::servers() const {
  std::shared_lock lock(servers_mu_);
  return servers_;
}

// The result is a copy, so editing it does not change the list.
std::optional<ServerRecord> LocalMcpState::server_by_id(std::string_view id) const {
  std::shared_lock lock(servers_mu_);
  for (const auto& r : servers_)
    if (r.id == id) return r;
  return std::nullopt;
}

std::optional<ServerRecord> LocalMcpState::server_by_connection(std::string_view connection_id) const {
  std::shared_lock lock(servers_mu_);
  for (const auto& r : servers_)
    if (r.connection_id && *r.connection_id == connection_id) return r;
  return std::nullopt;
}

void LocalMcpState::announce(const Json& views) {
  // The application's own windows only: never a view frame's page.
  auto app = app_.lock();
  if (!app) return;
  try {
    app->emit_to("main", "local-mcp:changed", views);
    app->emit_to("menubar", "local-mcp:changed", views);
  } catch (const std::exception& e) {
    log::warn(kStateLog, "local-mcp emit failed: {}", e.what());
  }
}

// `change` runs under the exclusive lock and must not call the look-ups here, which would wait for
// the same lock. It may answer false only if it left the list alone, because nothing is then saved
// or announced.
rt::awaitable<bool> LocalMcpState::update(std::function<bool(std::vector<ServerRecord>&)> change) {
  std::vector<ServerRecord> snapshot;
  std::uint64_t seq = 0;
  {
    std::unique_lock lock(servers_mu_);
    if (!change(servers_)) co_return false;
    snapshot = servers_;
    // Numbered under the same lock as the copy, so numbers follow the order of changes. Saves run
    // on pool threads and may start out of order; the number tells snapshot 7 from the newer 8.
    seq = ++snapshot_seq_;
  }
  changes_.fetch_add(1);
  // `snapshot` can be captured by reference because this coroutine stays suspended, with its
  // locals alive, until the work is done.
  auto work = [this, &snapshot, seq] {
    store_.save(seq, snapshot, [this](const Json& views) { announce(views); });
  };
  co_await rt::blocking(std::move(work));
  co_return true;
}

rt::awaitable<void> LocalMcpState::set_org_servers_online(std::string org, bool online) {
  auto change = [&org, online](std::vector<ServerRecord>& list) {
    bool changed = false;
    ServerStatus to = online ? ServerStatus::online : ServerStatus::offline;
    for (auto& r : list) {
      if (!r.connection_id || !r.org_id || *r.org_id != org) continue;
      // Only these three statuses follow the relay. A server in needs_auth or error keeps its
      // status, so a relay coming up does not hide the problem.
      if (r.status != ServerStatus::ready && r.status != ServerStatus::online && r.status != ServerStatus::offline)
        continue;
      if (r.status != to) {
        r.status = to;
        changed = true;
      }
    }
    return changed;
  };
  std::function<bool(std::vector<ServerRecord>&)> fn = change;
  co_await update(std::move(fn));
}

RelayStatus LocalMcpState::read_relay_status() const {
  std::shared_lock lock(relay_mu_);
  return relay_;
}

// `change` runs with the relay mutex held, so it must not call read_relay_status.
void LocalMcpState::write_relay_status(const std::function<void(RelayStatus&)>& change) {
  std::unique_lock lock(relay_mu_);
  change(relay_);
}

// The map may be used only while the caller's `lock` is held.
std::map<std::string, streams::StopSender>& LocalMcpState::authorizing_locked(std::unique_lock<std::mutex>& lock) {
  lock = std::unique_lock(authorizing_mu_);
  return authorizing_;
}

// The same id gets the same mutex, so its holders exclude each other. The lock here guards just
// the map and is released before the caller waits on the result.
std::shared_ptr<AsyncMutex> LocalMcpState::refresh_lock(std::string_view server_id) {
  std::lock_guard lock(refresh_locks_mu_);
  auto it = refresh_locks_.find(server_id);
  if (it == refresh_locks_.end()) it = refresh_locks_.emplace(std::string(server_id), AsyncMutex::make(rt::executor())).first;
  return it->second;
}

void signal_cancel(streams::StopSender& sender) { sender.send_stop(); }

// User name, password, query and fragment are removed, as they can carry secrets. Text that does
// not parse is replaced as a whole, not echoed.
std::string log_safe_url(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return "<unparsable url>";
  net::Url u = *parsed;
  u.username.clear();
  u.password.clear();
  u.query.reset();
  u.fragment.reset();
  return u.href();
}

}  // namespace wendral::local_mcp
