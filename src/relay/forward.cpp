// Forwarding relayed requests to local servers and streaming their answers
// back as relay frames.
#include "relay/forward.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "gateway/encoding.hpp"
#include "local_mcp/headers.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/state.hpp"
#include "net/url.hpp"
#include "relay/bridge.hpp"

namespace wendral::relay {

using local_mcp::ServerRecord;

// Replaces the whole set under the lock, so `announced` sees either the old or the new
// announcement and not a half-filled set.
void SocketShared::set_announced(std::set<std::string> ids) {
  std::lock_guard lock(mu_);
  announced_.clear();
  for (auto& id : ids) announced_.insert(std::move(id));
}

// The request handler asks this once, before any other work, so a later `set_announced` does not
// by itself stop a request already past the check.
bool SocketShared::announced(std::string_view connection_id) const {
  std::lock_guard lock(mu_);
  return announced_.find(connection_id) != announced_.end();
}

// Reduces a path to a form fit for comparison. Empty, "." and ".." segments are dropped, and ".."
// does not remove its parent: "/a/../b//" becomes "/a/b". The result is not used to build the
// target URL, whose path comes from the stored record.
std::string normalize_path(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  // With j set to the size at the last segment, i ends one past it and the loop stops. An empty
  // path makes one round with an empty segment and yields "/".
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto seg = path.substr(i, j - i);
    if (!seg.empty() && seg != "." && seg != "..") {
      out += '/';
      out += seg;
    }
    i = j + 1;
  }
  return out.empty() ? std::string("/") : out;
}

// Adds to what `forwardable_header` already filters; `merge_forward_headers` drops a relayed
// header that either one refuses. Custom headers are not tested against this list.
bool relayed_header_refused(std::string_view name) {
  for (std::string_view n : {"forwarded", "x-real-ip", "true-client-ip", "proxy-connection", "expect"})
    if (ascii::iequals(name, n)) return true;
  return false;
}

HeaderPairs merge_forward_headers(const HeaderPairs& relayed, const HeaderPairs& custom) {
  // Names the relayed Connection header lists are hop-by-hop for that hop.
  std::vector<std::string> hop;
  // The names are collected in a pass of their own because Connection may come after a header it
  // lists. "close, X-Trace" adds close and x-trace, so a relayed X-Trace is dropped below.
  for (const auto& [n, v] : relayed) {
    if (!ascii::iequals(n, "connection")) continue;
    std::size_t i = 0;
    while (i <= v.size()) {
      auto j = v.find(',', i);
      if (j == std::string::npos) j = v.size();
      auto tok = gateway::trim_unicode(std::string_view(v).substr(i, j - i));
      if (!tok.empty()) hop.push_back(ascii::to_lower(tok));
      i = j + 1;
    }
  }
  HeaderPairs out;
  for (const auto& [n, v] : relayed) {
    if (!local_mcp::forwardable_header(n) || relayed_header_refused(n)) continue;
    bool listed = false;
    for (const auto& h : hop) listed = listed || ascii::iequals(n, h);
    if (!listed) out.emplace_back(n, v);
  }
  for (const auto& h : custom) {
    // The Authorization header is set from the stored credential when the request is built, so a
    // custom one is not taken.
    if (ascii::iequals(h.first, "authorization")) continue;
    // A custom header replaces every earlier one of its name in any case, including an earlier
    // custom one, so the last duplicate wins.
    std::erase_if(out, [&](const auto& p) { return ascii::iequals(p.first, h.first); });
    out.push_back(h);
  }
  return out;
}

// Failing to connect and timing out both count as unreachable; other errors that keep a response
// from opening are upstream errors.
std::string classify_upstream_error(const net::Error& e) {
  return e.is_connect() || e.is_timeout() ? "server_unreachable" : "upstream_error";
}

// These headers describe the connection between device and server or the framing on it. The body
// travels on in relay frames of its own, so they no longer apply.
bool returnable_response_header(std::string_view name) {
  for (std::string_view n : {"connection", "keep-alive", "upgrade", "trailer", "content-length", "transfer-encoding"})
    if (ascii::iequals(name, n)) return false;
  return true;
}

HeaderPairs response_header_pairs(const net::HeaderList& headers) {
  HeaderPairs out;
  for (const auto& [n, v] : headers.items) {
    if (!returnable_response_header(n)) continue;
    bool ok = true;
    // One byte outside tab and printable ASCII drops the whole header instead of altering its
    // value; a UTF-8 accented letter is enough.
    for (unsigned char c : v) ok = ok && (c == '\t' || (c >= 0x20 && c <= 0x7E));
    if (ok) out.emplace_back(n, v);
  }
  return out;
}

namespace {

constexpr std::string_view kTarget = "wendral::relay";

// The frames of one request, in order; nothing more once it was aborted.
class Answer {
 public:
  // Keeps a reference to the context, which must outlive this object; it lives in the frame of
  // `relay_request_task`.
  Answer(RequestContext& ctx, std::string id) : ctx_(ctx), id_(std::move(id)) {}

  rt::awaitable<bool> send(C2S frame) {
    // HttpEnd and HttpError are the two frames that close an answer. Only with them does the queue
    // get `answered`, so a new closing frame type has to be added here.
    bool last = std::holds_alternative<c2s::HttpEnd>(frame) || std::holds_alternative<c2s::HttpError>(frame);
    co_return co_await send_text(encode_c2s(frame), last);
  }
  rt::awaitable<bool> send_text(std::string text, bool last) {
    co_return co_await ctx_.socket->out.push_when_room(std::move(text), ctx_.handle->abort, &ctx_.handle->gate,
                                                       last ? &ctx_.handle->answered : nullptr);
  }
  rt::awaitable<void> error(std::string code, std::string message) {
    C2S f = c2s::HttpError{id_, std::move(code), std::move(message)};
    co_await send(std::move(f));
  }
  rt::awaitable<void> upstream_error(std::string message) { co_await error("upstream_error", std::move(message)); }
  // The body in pieces of at most kBodyChunk raw bytes; false when aborted.
  rt::awaitable<bool> body(std::string_view bytes) {
    // substr shortens the last piece, so two and a half chunks make three frames. An empty body
    // sends nothing and returns true.
    for (std::size_t i = 0; i < bytes.size(); i += kBodyChunk) {
      if (!co_await send_text(encode_http_body(id_, bytes.substr(i, kBodyChunk)), false)) co_return false;
    }
    co_return true;
  }
  const std::string& id() const { return id_; }
  bool aborted() const { return ctx_.handle->abort->fired(); }

 private:
  RequestContext& ctx_;
  std::string id_;
};

// A failed credential: the server needs a new sign-in, the relay hears why.
rt::awaitable<void> auth_expired(RequestContext& ctx, Answer& a, const std::string& server_id, std::string message) {
  // The mark is awaited before the error frame goes out. It gets the message as an lvalue because
  // the next line moves the text away.
  co_await ctx.credentials.mark_needs_sign_in(server_id, message);
  co_await a.error("auth_expired", std::move(message));
}

// Hands the request to the bridge and turns its complete reply into head, body and end frames. An
// unauthorized result is final here: unlike the direct path, no token renewal follows.
rt::awaitable<void> answer_bridged(RequestContext& ctx, Answer& a, const ServerRecord& rec, std::string method,
                                   const HeaderPairs& relayed, std::optional<std::string> body,
                                   const Bearer& bearer) {
  BridgeRequest br;
  br.server_id = rec.id;
  br.server_url = rec.url;
  // Custom and relayed headers go to the bridge separately, not merged by `merge_forward_headers`.
  br.custom_headers = rec.headers;
  if (bearer.kind != Bearer::Kind::none) br.bearer = bearer.token;
  br.method = std::move(method);
  br.headers = relayed;
  br.body = std::move(body);
  auto r = co_await ctx.bridge->dispatch(std::move(br));
  // An abort may have come during the wait. It is tested before the result, so an aborted request
  // neither sends a frame nor marks the server.
  if (a.aborted()) co_return;
  if (!r) {
    const BridgeError& e = r.error();
    switch (e.kind) {
      case BridgeError::Kind::unreachable: co_await a.error("server_unreachable", e.message); break;
      case BridgeError::Kind::unauthorized: co_await auth_expired(ctx, a, rec.id, e.message); break;
      case BridgeError::Kind::failed: co_await a.upstream_error(e.message); break;
    }
    co_return;
  }
  BridgeReply reply = std::move(r.value());
  C2S head = c2s::HttpResponse{a.id(), reply.status, std::move(reply.headers)};
  if (!co_await a.send(std::move(head))) co_return;
  if (!co_await a.body(reply.body)) co_return;
  C2S end = c2s::HttpEnd{a.id()};
  co_await a.send(std::move(end));
}

// Checks come before credentials and network use: server, URL, path, query, method and body are
// settled first. Each refusal sends one error frame and returns, and each wait is followed by an
// abort test or a send that reports the abort.
rt::awaitable<void> relay_handle_request(RequestContext& ctx, s2c::HttpRequest& req) {
  Answer a(ctx, req.request_id);
  // 1. Only servers of this relay's organisation whose connection was
  // announced on this socket are served.
  auto found = ctx.state->server_by_connection(req.connection_id);
  // An unknown connection, another organisation, a missing relay token and an unannounced
  // connection share one message, so the relay cannot tell them apart.
  if (!found || !found->org_id || *found->org_id != ctx.socket->org_id || !found->relay_token ||
      !ctx.socket->announced(req.connection_id)) {
    co_await a.upstream_error("no local server for this connection");
    co_return;
  }
  // The request works from this one record to its end, even across the waits below.
  const ServerRecord rec = std::move(*found);
  // 2-3. The stored URL.
  auto parsed = net::parse_url(rec.url);
  if (!parsed) {
    co_await a.upstream_error(fmt::format("bad server url: {}", parsed.error()));
    co_return;
  }
  net::Url server = std::move(parsed.value());
  if (!server.has_host() || (server.scheme != "http" && server.scheme != "https")) {
    co_await a.upstream_error("server url has no http(s) origin");
    co_return;
  }
  // 4-5. The path rule.
  std::string_view full = req.path;
  auto q = full.find('?');
  std::string_view path = full.substr(0, q);
  std::optional<std::string_view> query;
  if (q != std::string_view::npos) query = full.substr(q + 1);
  std::string expected = normalize_path(server.pathname());
  std::string got = normalize_path(path);
  // "/mcp" stands for the endpoint whatever the stored path is. With a stored path of /api/mcp,
  // both "/mcp" and "/api/mcp/" pass and "/api" is refused; the target keeps the stored path
  // either way.
  if (got != "/mcp" && got != expected) {
    co_await a.upstream_error(fmt::format("path `{}` is not the MCP endpoint (expected {})", path, expected));
    co_return;
  }
  // 6. The target: the stored URL, the relayed query after the stored one,
  // no fragment. Parsed again so the query is encoded as the URL rules say.
  server.fragment.reset();
  if (query && !query->empty()) {
    std::string joined = server.query && !server.query->empty() ? *server.query + "&" + std::string(*query)
                                                                 : std::string(*query);
    // With the fragment and the old query gone, href() ends at the path and the appended text
    // becomes the entire query. A stored key=1 and a relayed a=2 give key=1&a=2.
    server.query.reset();
    auto again = net::parse_url(server.href() + "?" + joined);
    if (!again) {
      co_await a.upstream_error(fmt::format("bad server url: {}", again.error()));
      co_return;
    }
    server = std::move(again.value());
  }
  // 7. The method.
  std::string method = req.method;
  // Lower-case methods are accepted and sent in upper case, while the refusal below quotes the
  // method as it was relayed.
  for (char& c : method) c = ascii::upper(c);
  if (method != "GET" && method != "POST" && method != "DELETE") {
    co_await a.upstream_error(
        fmt::format("method {} is not allowed on a local MCP server (GET, POST, DELETE only)", req.method));
    co_return;
  }
  // 8. The body.
  std::optional<std::string> body;
  if (req.body) {
    std::string why;
    // Decoding comes before the credential is fetched, so a malformed body does not cause a token
    // lookup.
    auto bytes = gateway::base64_decode(*req.body, &why);
    if (!bytes) {
      co_await a.upstream_error(fmt::format("bad request body encoding: {}", why));
      co_return;
    }
    body.emplace(bytes->begin(), bytes->end());
  }
  // 9-10. Headers and the credential.
  HeaderPairs headers = merge_forward_headers(req.headers, rec.headers);
  auto bearer_r = co_await ctx.credentials.bearer(rec.id);
  if (a.aborted()) co_return;
  if (!bearer_r) {
    co_await auth_expired(ctx, a, rec.id, bearer_r.error());
    co_return;
  }
  Bearer bearer = std::move(bearer_r.value());
  // 11. Legacy servers are answered by the local bridge.
  if (rec.transport == local_mcp::Transport::sse) {
    // The bridge gets the relayed headers unfiltered, since the merged set above serves the direct
    // path only.
    co_await answer_bridged(ctx, a, rec, std::move(method), req.headers, std::move(body), bearer);
    co_return;
  }
  // 12-14. Send; one renewal of an OAuth token after a 401.
  bool retried = false;
  // Runs at most twice: only a successful renewal leads to another round, and `retried` makes a
  // second 401 final.
  for (;;) {
    // The request is moved into `http_open`, so each round builds a new one from copies of the
    // method, URL, headers and body.
    net::Request r;
    r.method = method;
    r.url = server;
    for (const auto& [n, v] : headers) r.headers.add(n, v);
    if (bearer.kind != Bearer::Kind::none) r.headers.set("Authorization", "Bearer " + bearer.token);
    r.body = body;
    // The token is copied before r is moved away, so the abort callback can still cancel the
    // request in flight.
    net::CancelToken cancel = r.cancel;
    auto reg = ctx.handle->abort->on_abort([cancel] { cancel.cancel(); });
    auto opened = co_await local_mcp::http_open(ctx.state->http_client(), std::move(r));
    // Tested before the error because the abort itself cancels the request; the resulting failure
    // must not be reported as the server's.
    if (a.aborted()) co_return;
    if (!opened) {
      co_await a.error(classify_upstream_error(opened.error()), opened.error().message);
      co_return;
    }
    net::ResponseStream stream = std::move(opened.value());
    if (stream.status() == 401) {
      // The 401 answer is given up before the renewal, and none of it reaches the relay.
      stream.cancel();
      // Only an OAuth token can be renewed. A pasted token, or no credential at all, goes straight
      // to the sign-in mark.
      if (bearer.kind != Bearer::Kind::oauth || retried) {
        co_await auth_expired(ctx, a, rec.id, "the server rejected its credential (401)");
        co_return;
      }
      retried = true;
      auto renewed = co_await ctx.credentials.refresh_after_401(rec.id, bearer);
      if (a.aborted()) co_return;
      if (!renewed) {
        co_await auth_expired(ctx, a, rec.id, renewed.error());
        co_return;
      }
      bearer = std::move(renewed.value());
      continue;
    }
    // 15. The answer, chunk by chunk as it arrives.
    C2S head = c2s::HttpResponse{a.id(), static_cast<std::uint16_t>(stream.status()),
                                 response_header_pairs(stream.headers())};
    if (!co_await a.send(std::move(head))) co_return;
    for (;;) {
      auto chunk = co_await local_mcp::http_next_chunk(stream);
      if (a.aborted()) co_return;
      if (!chunk) {
        // The response head has already been sent at this point, so the relay gets HttpError in
        // place of HttpEnd after a partial body.
        co_await a.upstream_error(fmt::format("body read failed: {}", chunk.error().message));
        co_return;
      }
      // A successful read with no chunk is the end of the body, as opposed to a failed read above.
      if (!chunk.value()) break;
      if (!co_await a.body(*chunk.value())) co_return;
    }
    C2S end = c2s::HttpEnd{a.id()};
    co_await a.send(std::move(end));
    co_return;
  }
}

}  // namespace

// Takes both arguments by value so they live in this coroutine's frame; `relay_handle_request`
// holds references to them across its waits.
rt::awaitable<void> relay_request_task(RequestContext ctx, s2c::HttpRequest request) {
  // The destructor sets `done` on every way out, including the return without a permit and an
  // exception.
  struct Done {
    RequestHandle& h;
    ~Done() { h.done.store(true); }
  } done{*ctx.handle};
  // The method is still as relayed here, hence the comparison in any case. GET is requested as a
  // stream permit, everything else as an ordinary one.
  bool stream = ascii::iequals(request.method, "GET");
  // The permit is held until the answer is finished. Being declared after `done`, it is destroyed
  // first, so the flag is set once the permit object is gone.
  auto permit = co_await ctx.socket->permits.acquire(stream, ctx.handle->abort);
  if (!permit) co_return;
  co_await relay_handle_request(ctx, request);
}

}  // namespace wendral::relay
