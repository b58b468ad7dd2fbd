// Probing: candidate order, the attempts with their deadlines, the listing
// and the classification of failures.
#include "local_mcp/probe.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "local_mcp/abort_signal.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/streamable_http.hpp"
#include "net/url.hpp"

namespace wendral::local_mcp {

using mcp::InitError;
using mcp::TransportError;

// Trailing slashes are cut before the test, so a path of "/v1/sse/" still puts sse first. A URL
// that does not parse gets the default order here; attempt_streamable later turns the parse error
// into a failure.
std::vector<Transport> candidate_order(TransportChoice choice, std::string_view url) {
  if (choice == TransportChoice::streamable_http) return {Transport::streamable_http};
  if (choice == TransportChoice::sse) return {Transport::sse};
  auto parsed = net::parse_url(url);
  if (parsed) {
    std::string path = parsed->pathname();
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.ends_with("/sse")) return {Transport::sse, Transport::streamable_http};
  }
  return {Transport::streamable_http, Transport::sse};
}

// The result also steers probe_server: sign_in and unreachable end the probe, while failed lets
// the next transport be tried. An error without a cause counts as failed.
ProbeFailure classify_handshake_failure(const InitError& e) {
  if (e.cause) {
    const TransportError& c = *e.cause;
    if (c.kind == TransportError::Kind::auth_required) return ProbeFailure::sign_in(c.www_authenticate);
    if (c.kind == TransportError::Kind::connect || c.kind == TransportError::Kind::timeout)
      return ProbeFailure::unreachable(e.display());
  }
  return ProbeFailure::failed(e.display());
}


namespace {
using Attempt = Result<ProbeOutcome, ProbeFailure>;

// Owns the session, so it is destroyed on every way out; close() is awaited only after the last
// page has arrived.
rt::awaitable<Attempt> list_tools(std::unique_ptr<mcp::ClientSession> session, Transport transport) {
  ProbeOutcome out;
  out.transport = transport;
  // A reference into the session, so it is read while the session lives. A missing or wrongly
  // typed name or version leaves the text empty and does not fail the probe.
  const Json& init = session->initialize_result();
  if (auto info = init.find("serverInfo"); info != init.end() && info->is_object()) {
    if (auto n = info->find("name"); n != info->end() && n->is_string()) out.server_name = n->get<std::string>();
    if (auto v = info->find("version"); v != info->end() && v->is_string()) out.server_version = v->get<std::string>();
  }
  std::optional<std::string> cursor;
  for (;;) {
    // The first request carries no cursor. The moved-from cursor is assigned again below before it
    // is next read.
    auto page = co_await session->list_tools_page(std::move(cursor));
    if (!page) co_return ProbeFailure::failed("tools/list failed: " + page.error().display());
    ToolsPage& p = page.value();
    if (!p.shaped) co_return ProbeFailure::failed("tools/list failed: Unexpected response type");
    if (out.tools.empty()) out.tools = std::move(p.tools);
    else std::move(p.tools.begin(), p.tools.end(), std::back_inserter(out.tools));
    cursor = std::move(p.next_cursor);
    if (cursor) continue;
    co_await session->close();
    co_return out;
  }
}

// `req` is held by reference across the awaits; that works because probe_server keeps the request
// in its own frame until this attempt returns.
rt::awaitable<Attempt> attempt_streamable(const ProbeRequest& req, std::shared_ptr<AbortSignal> abort) {
  auto parsed = net::parse_url(req.url);
  if (!parsed) co_return ProbeFailure::failed("bad url: " + parsed.error());
  auto headers = streamable_header_map(req.headers);
  if (!headers) co_return ProbeFailure::failed(headers.error());
  StreamableConfig cfg{req.client, *parsed, req.token, std::move(headers.value()), abort};
  std::unique_ptr<mcp::ClientTransport> t = std::make_unique<StreamableHttpTransport>(std::move(cfg));
  auto session = co_await mcp::ClientSession::initialize(std::move(t));
  if (!session) co_return classify_handshake_failure(session.error());
  auto r = co_await list_tools(std::move(session.value()), Transport::streamable_http);
  co_return r;
}

// The connect step already yields a ProbeFailure, passed on as it is. A failed handshake is not
// classified as in attempt_streamable: it is plain failed, so a remaining candidate still gets its
// turn.
rt::awaitable<Attempt> attempt_sse(const ProbeRequest& req, const ProbeTuning& tuning,
                                   std::shared_ptr<AbortSignal> abort) {
  LegacyConfig cfg{req.client, req.url, req.token, req.headers, abort, tuning.endpoint_wait, tuning.post_timeout};
  auto connected = co_await legacy_sse_connect(std::move(cfg));
  if (!connected) co_return connected.error();
  std::unique_ptr<mcp::ClientTransport> t = std::move(connected.value());
  auto session = co_await mcp::ClientSession::initialize(std::move(t));
  if (!session) co_return ProbeFailure::failed("SSE initialize failed: " + session.error().display());
  auto r = co_await list_tools(std::move(session.value()), Transport::sse);
  co_return r;
}
}  // namespace

// The parameters are taken by value so that they live in the coroutine frame that the attempts
// refer to.
rt::awaitable<Result<ProbeOutcome, ProbeFailure>> probe_server(ProbeRequest req, ProbeTuning tuning) {
  auto order = candidate_order(req.choice, req.url);
  std::optional<ProbeFailure> last;
  auto ex = co_await boost::asio::this_coro::executor;
  for (Transport candidate : order) {
    // A new signal for each attempt; a shared one, once fired, would also abort the next
    // candidate.
    auto abort = AbortSignal::make();
    boost::asio::steady_timer deadline(ex);
    deadline.expires_after(tuning.attempt_deadline);
    // The handler shares ownership of the signal because it may run after the attempt is over.
    // Cancelling the timer completes it with an error code, and then nothing is fired.
    deadline.async_wait([abort](boost::system::error_code ec) {
      if (!ec) abort->fire();
    });
    Attempt r;
    if (candidate == Transport::streamable_http)
      r = co_await attempt_streamable(req, abort);
    else
      r = co_await attempt_sse(req, tuning, abort);
    deadline.cancel();
    // Success is tested first, so a result that arrives just as the deadline fires still counts.
    if (r) co_return std::move(r.value());
    // After the deadline the attempt's own error only reflects the abort, so it is replaced. This
    // also ends the whole probe: the other transport is not tried.
    if (abort->fired())
      co_return ProbeFailure::unreachable(fmt::format(
          "no MCP response within {}",
          seconds_text(tuning.attempt_deadline)));
    // For the order streamable_http, sse: a refused connection on the first returns unreachable at
    // once, whereas a plain failed moves on to sse, whose failure then replaces the first one.
    if (r.error().kind != ProbeFailure::Kind::failed) co_return std::move(r.error());
    last = std::move(r.error());
  }
  co_return last.value_or(ProbeFailure::failed("no transport to try"));
}

}  // namespace wendral::local_mcp
