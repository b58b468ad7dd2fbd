// GatewayState: the one managed state through which the client reaches the
// cloud: the auth and API upstream clients (set once by gateway_init), the
// session's bearer and refresh tokens, the image client, the session-store
// settings and the sign-out hooks.
//
// Lock rule for every user: copy client, origin and token under the locks
// (upstreams first, then the token) and release them before any request.
// The locks are plain shared mutexes held only for a copy or a swap, never
// across a suspension point.
#pragma once
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "gateway/error.hpp"
#include "gateway/store_key.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "core/runtime.hpp"

namespace wendral::gateway {

using Millis = std::chrono::milliseconds;

#ifdef WENDRAL_LOOPBACK_CLOUD
inline constexpr bool kLoopbackCloudBuild = true;
#else
inline constexpr bool kLoopbackCloudBuild = false;
#endif

// Time limits; tests shorten them here.
struct GatewayTuning {
  Millis connect_timeout{10'000};
  Millis read_idle_timeout{120'000};
  Millis request_timeout{30'000};         // gateway_call
  Millis image_timeout{30'000};           // fetch_image
  Millis token_exchange_timeout{20'000};  // claude_auth_complete
  // The most of one answer body read for the page (gateway_request, uploads,
  // gate decisions): the largest the page can use. A longer body fails as a
  // network error naming the limit, so a hostile or broken answer cannot
  // exhaust memory. Images and event streams have caps of their own.
  std::size_t max_answer_bytes = std::size_t(64) << 20;
  // Requests to one cloud host share at most this many connections (over
  // HTTP/2 as streams of fewer); the rest queue for a free one, so a burst
  // of calls neither opens a connection each nor answers in one late batch.
  // Event streams are not bounded by it.
  long max_connections_per_host = 8;
};

// The outside service of the sign-in with Claude.
struct ClaudeEndpoints {
  std::string authorize_url = "https://claude.ai/cai/oauth/authorize";
  std::string redirect_uri = "https://platform.claude.com/oauth/code/callback";
  std::string token_url = "https://platform.claude.com/v1/oauth/token";
  std::string builtin_client_id = "5f0c3a1e-8d2b-4c7a-9e61-2b7d4f9a0c38";
};

// Opens a link in the user's browser; nothing on success, else the error text.
using UrlOpener = std::function<rt::awaitable<std::optional<std::string>>(std::string url)>;

// "wendral-desktop/<version> (<os>; <arch>)" of the build target, such as
// "wendral-desktop/0.1.375 (linux; x86_64)".
std::string user_agent();

struct GatewayConfig {
  // Production auth, production API, development auth, development API.
  std::array<std::string, 4> upstream_hosts{"auth.wendral.ai", "api.wendral.ai", "auth.dev.wendral.ai",
                                            "api.dev.wendral.ai"};
  // Production and development image hosts.
  std::array<std::string, 2> image_hosts{"images.wendral.ai", "images.dev.wendral.ai"};
  // Loopback hosts over http; honoured only in loopback-cloud builds.
  bool allow_loopback = kLoopbackCloudBuild;
  GatewayTuning tuning;
  ClaudeEndpoints claude;
  // The application data folder ("session.bin" lives here); empty when it
  // could not be determined.
  std::filesystem::path data_dir;
  std::shared_ptr<StoreKeyProvider> keys;  // null: the process-wide provider
  UrlOpener open_url;                      // the shell's opener; null: none available
  // Reads WENDRAL_CLAUDE_CLIENT_ID; tests replace it.
  std::function<std::optional<std::string>()> claude_client_id_env;
  // Passed to every HTTP client (test seams; never from the page).
  std::vector<std::string> resolve;
  std::string ca_file;
  std::string user_agent = gateway::user_agent();

  bool loopback_allowed() const { return kLoopbackCloudBuild && allow_loopback; }
};

struct UpstreamClient {
  std::string origin;  // as the page wrote it, trailing "/" removed
  net::Client client;
};

struct Upstreams {
  UpstreamClient auth;
  UpstreamClient api;
};

enum class GatewayHost { auth, api };

// What a request needs, copied out of the state.
struct UpstreamCopy {
  UpstreamClient upstream;
  std::optional<std::string> token;
};

// Callbacks run by sign-out (auth_token_clear): the masking vaults empty
// themselves, the stream registries stop every stream. Run outside the lock.
class SignOutHooks {
 public:
  using Hook = std::function<void()>;
  std::size_t add(Hook hook);
  void remove(std::size_t id);
  void run_all() const;

 private:
  mutable std::mutex mu_;
  std::size_t next_ = 1;
  std::map<std::size_t, Hook> hooks_;
};

class GatewayState {
 public:
  // Builds the image client; throws std::runtime_error("build pooled image
  // http client") when it cannot be built.
  explicit GatewayState(GatewayConfig config = {});

  const GatewayConfig& config() const { return config_; }
  SignOutHooks& sign_out_hooks() { return hooks_; }
  const net::Client& image_client() const { return image_client_; }

  // Copies of the guarded values (each under its own lock, released at once).
  std::optional<Upstreams> upstreams() const;
  std::optional<std::string> bearer_token() const;
  std::optional<std::string> refresh_token() const;
  void set_bearer_token(std::optional<std::string> token);
  void set_refresh_token(std::optional<std::string> token);

  // The upstream of `host` and the bearer token, copied under both read
  // locks (upstreams, then token); not_initialized before gateway_init.
  Result<UpstreamCopy> copy_for(GatewayHost host) const;

  // gateway_init's store step: compares or stores under the write lock.
  // `build` runs under the lock (building does no network traffic).
  Result<Unit> init_upstreams(const std::string& auth_origin, const std::string& api_origin,
                              const std::function<Result<Upstreams>()>& build);

  // Serialises the session-store commands (memory and file together), so a
  // sign-out that answered cannot be undone by an older persist.
  std::mutex& session_mutex() { return session_mu_; }
  std::shared_ptr<StoreKeyProvider> store_keys() const;

 private:
  GatewayConfig config_;
  net::Client image_client_;
  mutable std::shared_mutex upstreams_mu_;
  std::optional<Upstreams> upstreams_;
  mutable std::shared_mutex bearer_mu_;
  std::optional<std::string> bearer_;
  mutable std::shared_mutex refresh_mu_;
  std::optional<std::string> refresh_;
  SignOutHooks hooks_;
  std::mutex session_mu_;
};

// ---- upstream validation and clients --------------------------------------

// The nine capability words, joined with ",".
std::string client_caps_header();

bool is_loopback_host(const net::Url& url);

// Accepts an https URL of an allow-listed host (and, in loopback-cloud
// builds, an http or https loopback URL). Refuses user information and any
// authority the HTTP client could read differently.
Result<net::Url> validate_upstream_url(const GatewayConfig& config, std::string_view url);
Result<UpstreamClient> build_gateway_client(const GatewayConfig& config, std::string_view url,
                                            const std::optional<std::string>& device_id);
// The redirect policy of the upstream clients: at most 10 hops, https only
// (loopback http in loopback-cloud builds).
net::RedirectPolicy upstream_redirect_policy(const GatewayConfig& config);

std::string trim_trailing_slashes(std::string_view url);

// ---- commands --------------------------------------------------------------

rt::awaitable<Result<Json>> gateway_init(GatewayState& state, std::string auth_url, std::string api_url,
                                         std::optional<std::string> device_id);
// Refuses a token that cannot travel in a header (CR, LF, NUL, other controls).
Result<Json> gateway_set_auth(GatewayState& state, std::optional<std::string> token);
Json gateway_get_base_urls(const GatewayState& state);

}  // namespace wendral::gateway
