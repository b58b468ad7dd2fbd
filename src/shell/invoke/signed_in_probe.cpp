// The driver's signed-in probe: stored credential, probe, one refresh and
// retry after a 401.
#include "shell/invoke/signed_in_probe.hpp"

#include "local_mcp/credentials.hpp"
#include "local_mcp/probe.hpp"

namespace wendral::shell {

namespace {
using local_mcp::BearerSource;

// Turns a server id into a tool count or a failure text. signed_in_probe settles the bearer first,
// then fetches the record, and passes both to probe_with, which builds one request from them. A
// refused credential either marks the server and ends the call, or yields a fresh bearer for a
// second pass over the same record.
rt::awaitable<Result<local_mcp::ProbeOutcome, local_mcp::ProbeFailure>> probe_with(local_mcp::LocalMcpState& state,
                                                                                  const local_mcp::ServerRecord& r,
                                                                                  const BearerSource& b) {
  std::optional<std::string> token;
  // With kind none the optional stays empty, which keeps "no credential" distinct from an empty
  // token.
  if (b.kind != BearerSource::Kind::none) token = b.token;
  auto choice = r.transport == local_mcp::Transport::sse ? local_mcp::TransportChoice::sse
                                                         : local_mcp::TransportChoice::streamable_http;
  local_mcp::ProbeRequest req{state.http_client(), r.url, token, r.headers, choice};
  local_mcp::ProbeTuning tuning = state.config().probe;
  auto out = co_await local_mcp::probe_server(std::move(req), std::move(tuning));
  co_return out;
}
}  // namespace

rt::awaitable<Result<Json, std::string>> signed_in_probe(local_mcp::LocalMcpState& state, std::string id) {
  co_await state.ensure_servers_loaded();
  auto bearer = co_await local_mcp::relay_bearer(state, id);
  if (!bearer) {
    co_await local_mcp::mark_needs_sign_in(state, id, bearer.error());
    co_return err(bearer.error());
  }
  // Looked up after the bearer wait, because the server can disappear while this coroutine is
  // suspended.
  auto record = state.server_by_id(id);
  if (!record) co_return err(std::string("server removed"));
  auto outcome = co_await probe_with(state, *record, bearer.value());
  bool retried = false;
  const std::string rejected = "the server rejected its credential (401)";
  if (!outcome && outcome.error().kind == local_mcp::ProbeFailure::Kind::sign_in_required) {
    // Other kinds, none included, are not refreshed, so their first 401 is final.
    if (bearer.value().kind != BearerSource::Kind::oauth) {
      co_await local_mcp::mark_needs_sign_in(state, id, rejected);
      co_return err(rejected);
    }
    auto fresh = co_await local_mcp::refresh_after_401(state, id, bearer.value());
    if (!fresh) {
      co_await local_mcp::mark_needs_sign_in(state, id, fresh.error());
      co_return err(fresh.error());
    }
    retried = true;
    outcome = co_await probe_with(state, *record, fresh.value());
    // A second 401 is final too: one call makes at most two probes and one refresh.
    if (!outcome && outcome.error().kind == local_mcp::ProbeFailure::Kind::sign_in_required) {
      co_await local_mcp::mark_needs_sign_in(state, id, rejected);
      co_return err(rejected);
    }
  }
  // Failures of other kinds, from either probe, leave the sign-in mark alone.
  if (!outcome) co_return err(outcome.error().display());
  Json answer = Json::object();
  answer["tools"] = outcome.value().tools.size();
  // A 401, a refresh and then 3 listed tools give tools 3, retried true.
  answer["retried"] = retried;
  co_return answer;
}

}  // namespace wendral::shell
