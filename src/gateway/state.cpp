// The gateway's state: the upstream clients, the tokens, the image client
// and the sign-out hooks.
#include "gateway/state.hpp"

#include <fmt/format.h>

#include "core/build_target.hpp"

#include "gateway/encoding.hpp"
#include "gateway/image.hpp"

namespace wendral::gateway {

namespace {
// Holds the configured upstream clients and the current tokens, and decides which upstream URLs
// may be used at all. gateway_init validates both URLs, then builds both clients inside
// init_upstreams, which stores them once and refuses other origins later. Requests take a copy of
// client and token through copy_for, so they hold no lock while they run. Upstreams, bearer and
// refresh token each have their own reader-writer lock. The image client is built with the state
// itself, while the upstream clients wait for gateway_init.
constexpr std::array<std::string_view, 9> kCaps{"relay-files",       "dm-reply-by-conversation", "memory-proposals",
                                                "no-remote-images",  "no-remote-loads",          "report-v1",
                                                "report-v2",         "report-v2-chunked",        "report-v2-run-total"};

// The raw authority of `text` (after "scheme://", up to "/", "?", "#" or a
// backslash), or nothing when the text has no "//".
std::optional<std::string_view> raw_authority(std::string_view text) {
  auto p = text.find("//");
  auto colon = text.find(':');
  if (p == std::string_view::npos || colon == std::string_view::npos || p != colon + 1) return std::nullopt;
  std::string_view rest = text.substr(p + 2);
  auto end = rest.find_first_of("/?#");
  // Without a delimiter `end` is npos and the whole rest is the authority.
  return rest.substr(0, end);
}

// Works on the raw text because a URL parser may already have normalised these characters away.
// Nothing means no trick was found, or that there is no authority to look at.
std::optional<std::string> authority_trick(std::string_view text) {
  auto auth = raw_authority(text);
  if (!auth) return std::nullopt;
  // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters.
  for (unsigned char c : *auth) {
    if (c == '\\') return std::string("a backslash in the authority");
    if (c < 0x21 || c == 0x7F) return std::string("a control character or blank in the authority");
    if (c == '@') return std::string("user information in the authority");
  }
  return std::nullopt;
}
}  // namespace

// ---- sign-out hooks --------------------------------------------------------

std::size_t SignOutHooks::add(Hook hook) {
  std::lock_guard g(mu_);
  // Ids count up and are not reused after a removal, so a stale id cannot remove someone else's
  // hook.
  std::size_t id = next_++;
  hooks_.emplace(id, std::move(hook));
  return id;
}

void SignOutHooks::remove(std::size_t id) {
  std::lock_guard g(mu_);
  hooks_.erase(id);
}

// The hooks are copied under the lock and called outside it, so a hook may itself call add or
// remove without a deadlock. A hook removed while the run is under way can still be called from
// the copy.
void SignOutHooks::run_all() const {
  std::vector<Hook> copy;
  {
    std::lock_guard g(mu_);
    for (const auto& [id, h] : hooks_) copy.push_back(h);
  }
  for (const auto& h : copy) h();
}

// ---- state -----------------------------------------------------------------

std::string client_caps_header() {
  std::string out;
  for (auto w : kCaps) {
    if (!out.empty()) out += ',';
    out += w;
  }
  return out;
}

std::string user_agent() {
  return fmt::format("wendral-desktop/0.1.375 ({}; {})", kTargetOs, kTargetArch);
}

namespace {
// What the image and upstream clients share: our user agent, the connect
// limit, up to 8 idle connections a host kept for 90 s, requests bounded to
// the tuning's connections a host, and the resolver and CA overrides of the
// configuration.
net::ClientOptions pooled_client_options(const GatewayConfig& config) {
  // The redirect policy is left to the callers, because images and upstreams follow different
  // rules.
  net::ClientOptions o;
  o.user_agent = config.user_agent;
  o.connect_timeout = config.tuning.connect_timeout;
  o.pool_idle = std::chrono::seconds(90);
  o.max_idle_per_host = 8;
  o.max_connections_per_host = config.tuning.max_connections_per_host;
  o.resolve = config.resolve;
  o.ca_file = config.ca_file;
  return o;
}

net::Client build_image_client(const GatewayConfig& config) {
  net::ClientOptions o = pooled_client_options(config);
  o.redirect = image_redirect_policy(config);
  auto client = net::Client::build(std::move(o));
  // The state is built at registration, where a constructor can only throw.
  if (!client) throw std::runtime_error("build pooled image http client: " + client.error().message);
  return std::move(*client);
}
}  // namespace

// The image client is built from config_, since the parameter has already been moved from. This
// needs config_ to be declared before image_client_ in the class. Throws when the client cannot be
// built.
GatewayState::GatewayState(GatewayConfig config)
    : config_(std::move(config)), image_client_(build_image_client(config_)) {}

std::optional<Upstreams> GatewayState::upstreams() const {
  std::shared_lock g(upstreams_mu_);
  return upstreams_;
}

std::optional<std::string> GatewayState::bearer_token() const {
  std::shared_lock g(bearer_mu_);
  return bearer_;
}

std::optional<std::string> GatewayState::refresh_token() const {
  std::shared_lock g(refresh_mu_);
  return refresh_;
}

// The swap leaves the old value in the parameter, so its memory is freed after the lock is
// released.
void GatewayState::set_bearer_token(std::optional<std::string> token) {
  std::unique_lock g(bearer_mu_);
  bearer_.swap(token);
}

void GatewayState::set_refresh_token(std::optional<std::string> token) {
  std::unique_lock g(refresh_mu_);
  refresh_.swap(token);
}

// Takes the upstreams lock, then the bearer lock; code that needs both must keep this order. The
// token is the one current at this moment, and a later change does not reach a copy already handed
// out.
Result<UpstreamCopy> GatewayState::copy_for(GatewayHost host) const {
  std::shared_lock up(upstreams_mu_);
  if (!upstreams_) return GatewayError::not_initialized();
  // Any host value other than auth selects the API client.
  UpstreamCopy c{host == GatewayHost::auth ? upstreams_->auth : upstreams_->api, std::nullopt};
  {
    std::shared_lock tok(bearer_mu_);
    c.token = bearer_;
  }
  return c;
}

// The exclusive lock is held while `build` runs, so two concurrent calls cannot both build. For
// the same reason `build` must not call upstreams() or copy_for() on this state, which would
// deadlock.
Result<Unit> GatewayState::init_upstreams(const std::string& auth_origin, const std::string& api_origin,
                                          const std::function<Result<Upstreams>()>& build) {
  std::unique_lock g(upstreams_mu_);
  if (upstreams_) {
    // Repeating the same origins succeeds without building, so the clients of the first call stay,
    // including the device header they were given. The comparison is plain text and expects
    // origins already trimmed.
    if (upstreams_->auth.origin == auth_origin && upstreams_->api.origin == api_origin) return Unit{};
    return GatewayError::invalid_argument("gateway origin already configured; refusing to repoint");
  }
  auto built = build();
  // A failed build stores nothing, so a later call can try again, even with other origins.
  if (!built) return built.error();
  upstreams_ = std::move(built.value());
  return Unit{};
}

std::shared_ptr<StoreKeyProvider> GatewayState::store_keys() const {
  return config_.keys ? config_.keys : default_store_keys();
}

// ---- validation and clients --------------------------------------------------

bool is_loopback_host(const net::Url& url) {
  return url.host == "127.0.0.1" || url.host == "localhost" || url.host == "[::1]";
}

std::string trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

Result<net::Url> validate_upstream_url(const GatewayConfig& config, std::string_view text) {
  auto parsed = net::parse_url(text);
  if (!parsed) return GatewayError::invalid_argument(fmt::format("invalid upstream url '{}': {}", text, parsed.error()));
  // What we check must be what is sent: refuse authorities another parser
  // could read differently ("https://api.allowed\@evil/").
  if (auto trick = authority_trick(text))
    return GatewayError::invalid_argument(fmt::format("invalid upstream url '{}': {}", text, *trick));
  const net::Url& url = *parsed;
  if (url.has_credentials())
    return GatewayError::invalid_argument(fmt::format("invalid upstream url '{}': user information in the authority", text));
  if (!url.has_host() || url.host.empty())
    return GatewayError::invalid_argument(fmt::format("upstream url has no host: {}", text));
  // Set only when the configuration permits loopback and the host is one; it stands in for the
  // host list and also allows plain http below.
  bool loopback = config.loopback_allowed() && is_loopback_host(url);
  bool listed = false;
  for (const auto& h : config.upstream_hosts)
    if (url.host == h) listed = true;
  if (!listed && !loopback) return GatewayError::invalid_argument(fmt::format("upstream host not allowed: {}", url.host));
  if (url.scheme != "https" && !(loopback && url.scheme == "http"))
    return GatewayError::invalid_argument(fmt::format("upstream url must use https: {}", text));
  return url;
}

net::RedirectPolicy upstream_redirect_policy(const GatewayConfig& config) {
  // Copied into the lambda as a plain bool, so the policy does not depend on the configuration
  // object staying alive.
  bool loopback = config.loopback_allowed();
  return [loopback](const std::vector<net::Url>& chain, const net::Url& next, int) {
    // A chain of 10 URLs may still continue; 11 fails.
    if (chain.size() > 10) return net::RedirectDecision::fail("too many redirects");
    if (next.scheme == "https" || (loopback && next.scheme == "http" && is_loopback_host(next)))
      return net::RedirectDecision::follow();
    return net::RedirectDecision::fail("redirect to non-https url refused: " + next.href());
  };
}

Result<UpstreamClient> build_gateway_client(const GatewayConfig& config, std::string_view url,
                                            const std::optional<std::string>& device_id) {
  net::ClientOptions o = pooled_client_options(config);
  // A device id that cannot be a header value is left out, and the client is built without the
  // header rather than failing.
  if (device_id && is_valid_header_value(*device_id)) o.default_headers.add("x-wendral-device", *device_id);
  o.default_headers.add("x-wendral-client-caps", client_caps_header());
  // Set here and not in the shared options, so the image client does not get this limit from them.
  o.read_idle_timeout = config.tuning.read_idle_timeout;
  o.redirect = upstream_redirect_policy(config);
  auto client = net::Client::build(std::move(o));
  if (!client) return GatewayError::network(fmt::format("failed to build http client: {}", client.error().message));
  return UpstreamClient{trim_trailing_slashes(url), std::move(*client)};
}

// ---- commands --------------------------------------------------------------

rt::awaitable<Result<Json>> gateway_init(GatewayState& state, std::string auth_url, std::string api_url,
                                         std::optional<std::string> device_id) {
  // Both URLs are checked before the state is touched, so one bad URL leaves neither upstream
  // configured.
  auto a = validate_upstream_url(state.config(), auth_url);
  if (!a) co_return a.error();
  auto b = validate_upstream_url(state.config(), api_url);
  if (!b) co_return b.error();
  std::string auth_origin = trim_trailing_slashes(auth_url), api_origin = trim_trailing_slashes(api_url);
  // Capturing by reference is enough, because init_upstreams calls the function before it returns
  // and does not keep it. Both clients must be built before either is stored.
  auto r = state.init_upstreams(auth_origin, api_origin, [&]() -> Result<Upstreams> {
    auto auth = build_gateway_client(state.config(), auth_url, device_id);
    if (!auth) return auth.error();
    auto api = build_gateway_client(state.config(), api_url, device_id);
    if (!api) return api.error();
    return Upstreams{std::move(auth.value()), std::move(api.value())};
  });
  if (!r) co_return r.error();
  co_return Json(nullptr);
}

// Changes the bearer in memory only: the session file and the refresh token stay as they are. No
// token clears the bearer.
Result<Json> gateway_set_auth(GatewayState& state, std::optional<std::string> token) {
  if (token && !is_valid_token(*token))
    return GatewayError::invalid_argument("token holds a line break or another control character");
  state.set_bearer_token(std::move(token));
  return Json(nullptr);
}

Json gateway_get_base_urls(const GatewayState& state) {
  auto up = state.upstreams();
  // Null until gateway_init has succeeded; afterwards the trimmed origins, as init_upstreams
  // compares them.
  if (!up) return nullptr;
  Json j = Json::object();
  j["auth"] = up->auth.origin;
  j["api"] = up->api.origin;
  return j;
}

}  // namespace wendral::gateway
