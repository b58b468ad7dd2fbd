// Browser sign-in: the sign-in registry, the flow from the server URL to
// stored credentials, and local_mcp_authorize.
#include "local_mcp/sign_in.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "local_mcp/account.hpp"
#include "local_mcp/connect.hpp"
#include "local_mcp/oauth_client.hpp"
#include "local_mcp/oauth_fallback.hpp"
#include "local_mcp/oauth_records.hpp"
#include "local_mcp/oauth_rules.hpp"
#include "local_mcp/probe.hpp"
#include "local_mcp/www_authenticate.hpp"

namespace wendral::local_mcp {

namespace {
// Takes a user from "sign-in needed" to stored credentials for one server. local_mcp_authorize
// checks the record, claims the server's place in the registry through begin_sign_in, and runs
// browser_sign_in, which keeps no record itself but hands back credentials and metadata or a
// sentence. The claim is given up before either result is written through LocalMcpState::update.
// After a success the server is probed with the new token before the record changes, and the relay
// is touched only around that update. The record is looked up again after each long wait, because
// it may have been removed meanwhile.
constexpr std::string_view kSignInLog = "wendral::local_mcp::sign_in";
constexpr std::string_view kDiscoveryFailed = "could not discover the server's sign-in settings: {}";

std::string host_or_mark(const net::Url& u) { return u.has_host() && !u.host.empty() ? u.host : "?"; }

// An absent list counts the same as a list without S256: both answer false. The comparison is
// exact, so "s256" does not match.
bool offers_s256(const AuthServerMetadata& m) {
  if (!m.code_challenge_methods_supported) return false;
  for (const auto& method : *m.code_challenge_methods_supported)
    if (method == "S256") return true;
  return false;
}

// The outcome of the wait for the browser.
struct Waited {
  enum class Kind { cancelled, timed_out, callback } kind = Kind::callback;
  Result<CallbackParams, std::string> callback;
};

// `cancel` and `listener` are references, so the caller must keep both alive until this finishes;
// browser_sign_in holds them in its own frame while it waits.
rt::awaitable<Waited> wait_for_browser(streams::StopReceiver& cancel, LoopbackListener& listener,
                                       std::string expected_state, net::Millis limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor);
  deadline.expires_after(limit);
  // The first of the three to finish decides and the other two are cancelled. The variant's index
  // follows the order written here: 0 for the cancel signal, 1 for the deadline, 2 for the
  // callback. Reordering the operands means changing the tests below too.
  auto r = co_await (cancel.changed() || deadline.async_wait(rt::use_awaitable) ||
                     listener.accept_callback(std::move(expected_state)));
  if (r.index() == 0) co_return Waited{Waited::Kind::cancelled, {}};
  if (r.index() == 1) co_return Waited{Waited::Kind::timed_out, {}};
  co_return Waited{Waited::Kind::callback, std::move(std::get<2>(r))};
}
}  // namespace

// The registry keeps the sending end, so that a cancel can reach the running flow, and the caller
// gets the receiving end. Whoever gets a receiver must erase the entry afterwards, or later
// attempts for this server are turned away as still in progress.
std::optional<streams::StopReceiver> begin_sign_in(LocalMcpState& state, const std::string& server_id) {
  std::unique_lock<std::mutex> lock;
  // authorizing_locked fills `lock`, which then stays held to the end of the function. The look-up
  // and the insertion are therefore one step, and two simultaneous calls cannot both register.
  auto& map = state.authorizing_locked(lock);
  if (map.count(server_id)) return std::nullopt;
  auto pair = streams::stop_channel_new(rt::executor());
  map.emplace(server_id, std::move(pair.sender));
  return std::move(pair.receiver);
}

// Every step that fails returns its sentence at once, so the order of steps is also the order in
// which problems are reported. No server record is changed here.
rt::awaitable<SignInResult> browser_sign_in(LocalMcpState& state, std::string server_url,
                                            std::optional<std::string> www_authenticate,
                                            streams::StopReceiver cancel) {
  const SignInTuning& tuning = state.config().sign_in;
  auto parsed = net::parse_url(server_url);
  if (!parsed) co_return err("bad server url: " + parsed.error());
  net::Url server = parsed.value();

  auto opened = LoopbackListener::open(tuning.listener);
  if (!opened) co_return err("cannot open a loopback port for the sign-in redirect: " + opened.error());
  std::shared_ptr<LoopbackListener> listener = std::move(opened.value());
  std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener->port());

  auto created = OAuthClient::create(server_url);
  if (!created) co_return err("auth setup failed: " + created.error().text);
  OAuthClient client = std::move(created.value());
  client.set_http_client(state.http_client());
  client.set_clock(tuning.clock);
  auto slot = CredentialSlot::make();
  // The client writes what the code exchange yields into this store; the flow reads it back
  // through `slot` at the end.
  client.install_store(std::make_shared<ServerCredentialStore>(slot));

  // Discovery: the challenge's protected-resource document first, then the
  // server's well-known documents, then the program's own second look.
  std::optional<AuthServerMetadata> chosen;
  // Becomes true only when discover() returned guessed endpoints and the fallback search found
  // nothing either. The S256 test below applies just to metadata that was found, not guessed.
  bool guessed = false;
  if (www_authenticate) {
    auto challenge = read_bearer_challenge(*www_authenticate, server);
    client.add_scopes(challenge.scopes);
    // A document named by the challenge is binding: if it cannot be used the sign-in ends here,
    // and the well-known documents are not tried instead. Only a challenge without one, or no
    // challenge at all, leads on to discover().
    if (challenge.resource_metadata) {
      auto found = co_await client.discover_from(*challenge.resource_metadata);
      if (!found) co_return err(fmt::format(kDiscoveryFailed, found.error().text));
      chosen = std::move(found.value());
    }
  }
  if (!chosen) {
    auto found = co_await client.discover();
    if (!found) co_return err(fmt::format(kDiscoveryFailed, found.error().text));
    if (!found->guessed) {
      chosen = std::move(found->metadata);
    } else {
      chosen = co_await discover_fallback_metadata(server, www_authenticate, tuning.fallback);
      if (!chosen) {
        log::warn(kSignInLog, "local-mcp oauth: no OAuth metadata found for {}; using legacy endpoint guesses",
                  host_or_mark(server));
        chosen = std::move(found->metadata);
        guessed = true;
      }
    }
  }
  // The code travels through the browser and the loopback port: without
  // PKCE any local process that sees it could redeem it.
  if (!guessed && !offers_s256(*chosen)) co_return err(std::string(kNoS256));
  // Copied before `chosen` is moved into the client, because the caller stores the metadata beside
  // the credentials.
  AuthServerMetadata metadata = *chosen;
  client.set_metadata(std::move(*chosen));

  auto registered = co_await client.register_client("Wendral", redirect_uri);
  if (!registered) {
    const OAuthError& e = registered.error();
    // The refusal is recognised by its kind or, failing that, by the words "not supported" in its
    // text; other failures keep their own text.
    if (e.kind == OAuthError::Kind::registration_unsupported || e.text.find("not supported") != std::string::npos)
      co_return err(std::string("this server does not support dynamic client registration"));
    co_return err("client registration failed: " + e.text);
  }

  auto link = client.authorization_link();
  if (!link) co_return err("could not build the sign-in link: " + link.error().text);
  auto link_url = net::parse_url(link.value());
  std::optional<std::string> expected_state;
  // The state is read back from the finished link, so the value awaited is exactly the one the
  // browser will carry. A link without it is refused, since a redirect could not then be matched
  // to this attempt.
  if (link_url && link_url->query) expected_state = callback_param(*link_url->query, "state");
  if (!link_url || !expected_state) co_return err(std::string("sign-in link carries no state parameter"));
  if (auto refusal = sign_in_link_refusal(link_url.value())) co_return err(std::move(*refusal));

  if (!state.config().open_url) co_return err(std::string("no system opener is available (install xdg-utils)"));
  std::string to_open = link.value();
  // The opener answers with an error text on failure and with nothing on success.
  auto open_failed = co_await state.config().open_url(std::move(to_open));
  if (open_failed) co_return err(std::move(*open_failed));

  // A copy goes to the wait, because the original is needed again for the comparison after the
  // redirect.
  std::string wanted = *expected_state;
  Waited waited = co_await wait_for_browser(cancel, *listener, std::move(wanted), tuning.callback_wait);
  // Closed before the outcome is looked at, so cancel, timeout, failure and success all give the
  // port up here.
  listener->close();
  if (waited.kind == Waited::Kind::cancelled) co_return err(std::string("sign-in cancelled"));
  if (waited.kind == Waited::Kind::timed_out)
    co_return err(std::string("sign-in timed out — no response from the browser within 5 minutes"));
  if (!waited.callback) co_return err(std::move(waited.callback.error()));
  CallbackParams params = std::move(waited.callback.value());
  // This must come before the exchange: a code that arrived with another state is never sent on.
  // It also has to precede the moves out of `params` below.
  if (!same_secret(params.state, *expected_state))
    co_return err(std::string("sign-in response did not match this sign-in attempt (state mismatch)"));

  auto exchanged = co_await client.exchange_code(std::move(params.code), std::move(params.state), std::move(params.iss));
  if (!exchanged) co_return err("token exchange failed: " + exchanged.error().text);
  // The exchange itself only reports success or failure; the credentials arrive through the store
  // installed earlier.
  auto credentials = slot->read();
  if (!credentials) co_return err(std::string("token exchange stored no credentials"));
  co_return std::make_pair(std::move(*credentials), std::move(metadata));
}

// The guards run before the claim, so a refusal by them leaves nothing in the registry. A server
// removed during the sign-in yields its own sentence, whether the browser part succeeded or not.
rt::awaitable<Result<Json, std::string>> local_mcp_authorize(LocalMcpState& state, std::string server_id,
                                                            std::shared_ptr<RelayControl> relay) {
  co_await state.ensure_servers_loaded();
  auto record = state.server_by_id(server_id);
  if (!record) co_return err(std::string("server not found"));
  if (record->auth.kind == AuthState::Kind::none) co_return err(std::string("this server does not require sign-in"));
  if (record->auth.kind == AuthState::Kind::static_token)
    co_return err(std::string("this server uses a pasted access token; remove and re-add it to change that"));
  std::optional<std::string> www_authenticate = record->auth.www_authenticate;

  auto cancel = begin_sign_in(state, server_id);
  if (!cancel) co_return err(std::string("a sign-in for this server is already in progress"));
  auto signed_in = co_await browser_sign_in(state, record->url, www_authenticate, std::move(*cancel));
  {
    // Erased on success and failure alike, so that a new attempt can start. The block ends the
    // lock's life before the next co_await; a std::mutex must not stay held across a suspension.
    std::unique_lock<std::mutex> lock;
    auto& map = state.authorizing_locked(lock);
    map.erase(server_id);
  }

  const std::string removed = "server was removed during sign-in";
  if (!signed_in) {
    std::string why = signed_in.error();
    log::warn(kSignInLog, "local-mcp: sign-in failed for {}: {}", server_id, why);
    bool found = false;
    // `found` is kept apart from the return value: it tells the code after the update whether the
    // server still existed, while the return value tells update whether to save.
    auto change = [&](std::vector<ServerRecord>& list) {
      for (auto& r : list)
        if (r.id == server_id) {
          found = true;
          r.status = ServerStatus::needs_auth;
          r.last_error = why;
          return true;
        }
      return false;
    };
    std::function<bool(std::vector<ServerRecord>&)> fn = change;
    co_await state.update(std::move(fn));
    if (!found) co_return err(removed);
    co_return err(std::move(why));
  }

  OAuthCredentials credentials = std::move(signed_in.value().first);
  AuthServerMetadata metadata = std::move(signed_in.value().second);
  // Read afresh because the browser wait can be long: the probe uses the address, headers and
  // transport of the record as it is now.
  auto copy = state.server_by_id(server_id);
  if (!copy) co_return err(removed);
  std::optional<std::string> token;
  if (credentials.token_response) token = credentials.token_response->access_token;
  TransportChoice choice =
      copy->transport == Transport::sse ? TransportChoice::sse : TransportChoice::streamable_http;
  ProbeRequest probe{state.http_client(), copy->url, token, copy->headers, choice};
  ProbeTuning probe_tuning = state.config().probe;
  // A failed probe does not undo the sign-in. The credentials are stored below in either case, and
  // only the status and the error text differ.
  auto outcome = co_await probe_server(std::move(probe), std::move(probe_tuning));
  // The next relayed request opens a bridge session with the new token.
  if (relay) co_await relay->close_bridge_session_for(server_id);

  bool found = false;
  Json view;
  std::optional<std::string> relay_org;
  // Runs inside update under the list's lock, so it finds the record once more rather than writing
  // back the older `copy`. Everything it captures by reference lives in this coroutine until the
  // update has finished.
  auto change = [&](std::vector<ServerRecord>& list) {
    for (auto& r : list) {
      if (r.id != server_id) continue;
      found = true;
      AuthState auth = AuthState::oauth(www_authenticate);
      auth.metadata = metadata;
      auth.credentials = credentials;
      r.auth = std::move(auth);
      if (!outcome) {
        r.status = ServerStatus::error;
        r.last_error = "signed in, but the server did not answer: " + outcome.error().display();
      } else {
        const ProbeOutcome& o = outcome.value();
        r.external_account_id = external_account_id(token, o.server_name, r.url);
        r.account_label = r.name;
        r.server_name = o.server_name;
        r.server_version = o.server_version;
        r.tools = o.tools;
        // A server with a connection id waits as offline until its relay reports it online; one
        // without is ready at once.
        r.status = r.connection_id ? ServerStatus::offline : ServerStatus::ready;
        r.last_error.reset();
      }
      // Only noted here and acted on after the update, so the relay starts when the new
      // credentials are already in the list.
      if (r.connection_id && r.org_id) relay_org = r.org_id;
      view = server_view_of(r);
      return true;
    }
    return false;
  };
  std::function<bool(std::vector<ServerRecord>&)> fn = change;
  co_await state.update(std::move(fn));
  if (!found) co_return err(removed);
  log::info(kSignInLog, "local-mcp: signed in to {} ({})", server_id, log_safe_url(copy->url));
  // A relay already running for this organisation only announces again.
  if (relay && relay_org) relay->start_relay(*relay_org);
  co_return view;
}

}  // namespace wendral::local_mcp
