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
// The annotation members kept, in the order they are written.
constexpr std::string_view kAnnotationNames[] = {"title", "readOnlyHint", "destructiveHint", "idempotentHint",
                                                 "openWorldHint"};

// The annotations re-encoded from their typed members, or nothing when one
// has the wrong type. A page's annotations usually are that encoding already
// (known members only, in this order, none null): then they move as they are.
std::optional<Json> typed_annotations(Json& a) {
  Json* found[std::size(kAnnotationNames)] = {};
  bool seen[std::size(kAnnotationNames)] = {};
  bool as_is = true;
  std::size_t last = 0, kept = 0;
  for (auto& [name, value] : a.get_ref<Json::object_t&>()) {
    std::size_t k = 0;
    while (k < std::size(kAnnotationNames) && name != kAnnotationNames[k]) ++k;
    if (k == std::size(kAnnotationNames)) {
      as_is = false;
      continue;
    }
    if (std::exchange(seen[k], true)) continue;  // the first of a name counts, as with find()
    if (value.is_null()) {
      as_is = false;
      continue;
    }
    if (kept > 0 && k <= last) as_is = false;
    found[k] = &value;
    last = k;
    ++kept;
    if (k == 0 ? !value.is_string() : !value.is_boolean()) return std::nullopt;
  }
  if (as_is) return std::move(a);
  Json typed = Json::object();
  auto& members = static_cast<std::vector<Json::object_t::value_type>&>(typed.get_ref<Json::object_t&>());
  members.reserve(kept);
  for (std::size_t k = 0; k < std::size(kAnnotationNames); ++k)
    if (found[k]) members.emplace_back(std::string(kAnnotationNames[k]), std::move(*found[k]));
  return typed;
}
}  // namespace

std::optional<ToolSummary> tool_summary_of(Json&& tool) {
  if (!tool.is_object()) return std::nullopt;
  // One pass over the members (each the first of its name, as find() gives).
  Json *name = nullptr, *description = nullptr, *schema = nullptr, *annotations = nullptr;
  for (auto& [key, value] : tool.get_ref<Json::object_t&>()) {
    Json** slot = key == "name"          ? &name
                  : key == "description" ? &description
                  : key == "inputSchema" ? &schema
                  : key == "annotations" ? &annotations
                                         : nullptr;
    if (slot && !*slot) *slot = &value;
  }
  if (!name || !name->is_string()) return std::nullopt;
  ToolSummary t;
  t.name = std::move(name->get_ref<std::string&>());
  if (description && description->is_string()) t.description = std::move(description->get_ref<std::string&>());
  if (schema && schema->is_object()) t.input_schema = std::move(*schema);
  if (annotations && annotations->is_object()) t.annotations = typed_annotations(*annotations);
  return t;
}

std::optional<ToolSummary> tool_summary_of(const Json& tool) { return tool_summary_of(Json(tool)); }

namespace {
using Attempt = Result<ProbeOutcome, ProbeFailure>;

// What tool_summary_of takes as a tool (an object with a string name).
bool is_tool(const Json& t) {
  if (!t.is_object()) return false;
  auto name = t.find("name");
  return name != t.end() && name->is_string();
}

// Moves a checked page's tools into the summaries and frees what is left of
// the page.
void take_tools(Json& tools, std::vector<ToolSummary>& out) {
  out.reserve(out.size() + tools.size());
  for (auto& t : tools) out.push_back(std::move(*tool_summary_of(std::move(t))));
  Json().swap(tools);
}
rt::awaitable<void> take_tools_task(Json* tools, std::vector<ToolSummary>* out) {
  take_tools(*tools, *out);
  co_return;
}

rt::awaitable<Attempt> list_tools(std::unique_ptr<mcp::ClientSession> session, Transport transport) {
  ProbeOutcome out;
  out.transport = transport;
  const Json& init = session->initialize_result();
  if (auto info = init.find("serverInfo"); info != init.end() && info->is_object()) {
    if (auto n = info->find("name"); n != info->end() && n->is_string()) out.server_name = n->get<std::string>();
    if (auto v = info->find("version"); v != info->end() && v->is_string()) out.server_version = v->get<std::string>();
  }
  std::optional<std::string> cursor;
  for (;;) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    std::string method = "tools/list";  // named: no temporary in a co_await (g++ 12 destroys those twice)
    auto page = co_await session->request(std::move(method), std::move(params));
    if (!page) co_return ProbeFailure::failed("tools/list failed: " + page.error().display());
    // The page is ours: its tools' schemas move into the summaries, uncopied.
    Json& result = page.value();
    auto tools = result.is_object() ? result.find("tools") : result.end();
    if (!result.is_object() || tools == result.end() || !tools->is_array())
      co_return ProbeFailure::failed("tools/list failed: Unexpected response type");
    for (const auto& t : *tools)
      if (!is_tool(t)) co_return ProbeFailure::failed("tools/list failed: Unexpected response type");
    auto next = result.find("nextCursor");
    if (next != result.end() && next->is_string() && !next->get<std::string>().empty()) {
      cursor = next->get<std::string>();
      take_tools(*tools, out.tools);
      continue;
    }
    // The last page: the session's DELETE goes out while its tools are taken
    // and the page is freed, which would otherwise wait for each other.
    auto ex = co_await boost::asio::this_coro::executor;
    auto group = boost::asio::experimental::make_parallel_group(
        boost::asio::co_spawn(ex, session->close(), boost::asio::deferred),
        boost::asio::co_spawn(ex, take_tools_task(&*tools, &out.tools), boost::asio::deferred));
    auto [order, closed, taken] = co_await group.async_wait(boost::asio::experimental::wait_for_all(), rt::use_awaitable);
    (void)order;
    if (closed) std::rethrow_exception(closed);
    if (taken) std::rethrow_exception(taken);
    co_return out;
  }
}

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

rt::awaitable<Result<ProbeOutcome, ProbeFailure>> probe_server(ProbeRequest req, ProbeTuning tuning) {
  auto order = candidate_order(req.choice, req.url);
  std::optional<ProbeFailure> last;
  auto ex = co_await boost::asio::this_coro::executor;
  for (Transport candidate : order) {
    auto abort = AbortSignal::make();
    boost::asio::steady_timer deadline(ex);
    deadline.expires_after(tuning.attempt_deadline);
    deadline.async_wait([abort](boost::system::error_code ec) {
      if (!ec) abort->fire();
    });
    Attempt r;
    if (candidate == Transport::streamable_http)
      r = co_await attempt_streamable(req, abort);
    else
      r = co_await attempt_sse(req, tuning, abort);
    deadline.cancel();
    if (r) co_return std::move(r.value());
    if (abort->fired())
      co_return ProbeFailure::unreachable(fmt::format(
          "no MCP response within {}",
          seconds_text(tuning.attempt_deadline)));
    if (r.error().kind != ProbeFailure::Kind::failed) co_return std::move(r.error());
    last = std::move(r.error());
  }
  co_return last.value_or(ProbeFailure::failed("no transport to try"));
}

}  // namespace wendral::local_mcp
