// Relay frames: the compact C2S writer, the S2C reader and the ticket reply.
#include "relay/frames.hpp"

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "gateway/encoding.hpp"
#include "local_mcp/json_read.hpp"

namespace wendral::relay {
namespace {

// WebSocket text must be UTF-8: texts that came from elsewhere (a server's
// error, a header the client did not filter) are written lossily.
void put_text(std::string& out, std::string_view s) {
  if (gateway::is_utf8(s))
    json::append_string(out, s);
  else
    json::append_string(out, gateway::utf8_lossy(s));
}
// Writes the comma first, so it can only follow a member already in the object; open_frame
// guarantees one by writing type and v.
void put_member(std::string& out, std::string_view name, std::string_view value) {
  out += ',';
  json::append_string(out, name);
  out += ':';
  put_text(out, value);
}
// Leaves the object open: each caller appends its own members and the closing brace. The version
// is written here as a literal 1, so a change of kProtocolVersion has to be made here and in
// kKeepalivePing as well.
void open_frame(std::string& out, std::string_view type) {
  out += "{\"type\":";
  json::append_string(out, type);
  out += ",\"v\":1";
}
// An empty list still gives "connections":[], so the member is present even when nothing is
// hosted.
void put_connections(std::string& out, const std::vector<HostedConnection>& list) {
  out += ",\"connections\":[";
  for (std::size_t i = 0; i < list.size(); i++) {
    if (i) out += ',';
    out += "{\"connectionId\":";
    put_text(out, list[i].connection_id);
    out += ",\"token\":";
    put_text(out, list[i].token);
    out += '}';
  }
  out += ']';
}

// Visitor over C2S with one overload for each alternative; a new alternative without an overload
// does not compile. The text gathers in out, so one Writer serves one frame.
struct Writer {
  std::string out;
  void operator()(const c2s::Hello& f) {
    open_frame(out, "hello");
    put_member(out, "deviceId", f.device_id);
    put_connections(out, f.connections);
    out += ",\"app\":{\"version\":";
    put_text(out, f.app_version);
    // The first brace closes app, the second the frame.
    out += "}}";
  }
  void operator()(const c2s::ConnectionsUpdate& f) {
    open_frame(out, "connections_update");
    put_connections(out, f.connections);
    out += '}';
  }
  void operator()(const c2s::HttpResponse& f) {
    open_frame(out, "http_response");
    put_member(out, "requestId", f.request_id);
    out += fmt::format(",\"status\":{},\"headers\":[", f.status);
    // Headers go out as an array of [name, value] pairs, not as an object, so order and repeated
    // names such as two set-cookie entries survive.
    for (std::size_t i = 0; i < f.headers.size(); i++) {
      if (i) out += ',';
      out += '[';
      put_text(out, f.headers[i].first);
      out += ',';
      put_text(out, f.headers[i].second);
      out += ']';
    }
    out += "]}";
  }
  void operator()(const c2s::HttpBody& f) {
    open_frame(out, "http_body");
    put_member(out, "requestId", f.request_id);
    put_member(out, "data", f.data);
    out += '}';
  }
  void operator()(const c2s::HttpEnd& f) {
    open_frame(out, "http_end");
    put_member(out, "requestId", f.request_id);
    out += '}';
  }
  void operator()(const c2s::HttpError& f) {
    open_frame(out, "http_error");
    put_member(out, "requestId", f.request_id);
    put_member(out, "code", f.code);
    put_member(out, "message", f.message);
    out += '}';
  }
  void operator()(const c2s::Pong&) {
    open_frame(out, "pong");
    out += '}';
  }
};

}  // namespace

std::string encode_http_body(std::string_view request_id, std::string_view raw) {
  // Base64 is ASCII with nothing JSON escapes, so the data goes straight
  // into the frame: no copy of the encoding, no check or escape pass over it.
  std::string out;
  // One allocation is meant to hold the whole frame. The fixed text takes 51 characters, so 64
  // covers it, and base64 turns each started group of 3 bytes into 4 characters: 4 raw bytes give
  // (4+2)/3*4 = 8, and a full chunk of 262144 gives 349528. An id that needs escaping may still
  // make the string grow.
  out.reserve(64 + request_id.size() + (raw.size() + 2) / 3 * 4);
  open_frame(out, "http_body");
  put_member(out, "requestId", request_id);
  out += ",\"data\":\"";
  gateway::base64_append(out, raw);
  out += "\"}";
  return out;
}

namespace {

// Shown only in the error for an unknown type. It is not tied to the branches of parse_s2c, so a
// new kind has to be added in both places.
constexpr std::string_view kKinds = "http_request, cancel, ping, hello_ack, connection_revoked, pong";

std::string type_name(const Json& v) { return v.type_name(); }

// The members of one frame kind: each read once, with its JSON type checked.
class Members {
 public:
  // Keeps a reference to the list, and the list points into the parsed document; both must outlive
  // this object, as they do inside parse_s2c.
  explicit Members(const std::vector<std::pair<std::string, const Json*>>& all) : all_(all) {}

  // Three outcomes: an error for a name given twice, a null pointer for an absent one, else the
  // value. Callers test the error first and then the pointer, because absence is an error for some
  // members and allowed for others.
  Result<const Json*, std::string> find(std::string_view name) const {
    const Json* hit = nullptr;
    for (const auto& [k, v] : all_) {
      if (k != name) continue;
      // The scan goes on after the first hit, since stopping there would hide a second one.
      if (hit) return err(fmt::format("duplicate field `{}`", name));
      hit = v;
    }
    return hit;
  }
  // For required members: absent and non-string values, null included, are errors. An empty string
  // passes, so its meaning is left to the caller.
  Result<std::string, std::string> text(std::string_view name) const {
    auto f = find(name);
    if (!f) return err(f.error());
    if (!f.value()) return err(fmt::format("missing field `{}`", name));
    if (!f.value()->is_string())
      return err(fmt::format("invalid type: {} for `{}`, expected a string", type_name(*f.value()), name));
    return f.value()->get<std::string>();
  }
  Result<HeaderPairs, std::string> headers(std::string_view name) const {
    auto f = find(name);
    if (!f) return err(f.error());
    HeaderPairs out;
    // A missing list counts as no headers; an explicit null does not, and fails the array check
    // below.
    if (!f.value()) return out;
    const Json& v = *f.value();
    if (!v.is_array()) return err(fmt::format("invalid type: {} for `{}`, expected a sequence", type_name(v), name));
    for (const Json& e : v) {
      // One bad entry refuses the whole frame rather than dropping that header, so a request is
      // not forwarded with part of its headers. The size test comes before e[0] and e[1] are read.
      if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string())
        return err(fmt::format("invalid entry in `{}`: expected a [name, value] pair of strings", name));
      out.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    }
    return out;
  }

 private:
  const std::vector<std::pair<std::string, const Json*>>& all_;
};

}  // namespace

// The text is moved out of the local writer, so a large body frame is not copied on return.
std::string encode_c2s(const C2S& frame) {
  Writer w;
  std::visit(w, frame);
  return std::move(w.out);
}

Result<S2C, std::string> parse_s2c(std::string_view text) {
  // A name given twice is refused by the reader itself (any member, not only
  // the ones a kind knows: the value kept would otherwise be a guess).
  std::string why;
  local_mcp::JsonReadOptions opts;
  opts.max_depth = 64;
  opts.reject_duplicate_names = true;
  auto root = local_mcp::read_json(text, opts, &why);
  // The reader's own reason is preferred; the fixed text covers a failure that left none.
  if (!root) return err(why.empty() ? std::string("malformed JSON") : why);
  if (!root->is_object())
    return err(fmt::format("invalid type: {}, expected internally tagged enum S2C", root->type_name()));

  // Holds pointers to the values inside root, not copies, so root must stay alive and unchanged
  // until the frame is built.
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = root->begin(); it != root->end(); ++it) members.emplace_back(it.key(), &it.value());
  Members m(members);
  auto type = m.find("type");
  if (!type) return err(type.error());
  if (!type.value()) return err(std::string("missing field `type`"));
  if (!type.value()->is_string())
    return err(fmt::format("invalid type: {} for `type`, expected a string", type_name(*type.value())));
  // The kind is read before any other member, so type may stand anywhere in the object. Members
  // that the chosen branch does not ask for are skipped without an error.
  const std::string kind = type.value()->get<std::string>();

  if (kind == "http_request") {
    s2c::HttpRequest r;
    auto id = m.text("requestId");
    if (!id) return err(id.error());
    auto conn = m.text("connectionId");
    if (!conn) return err(conn.error());
    auto method = m.text("method");
    if (!method) return err(method.error());
    auto path = m.text("path");
    if (!path) return err(path.error());
    auto headers = m.headers("headers");
    if (!headers) return err(headers.error());
    auto body = m.find("body");
    if (!body) return err(body.error());
    // Absent and null both leave r.body unset, while "" sets it to an empty string, so no body and
    // an empty body stay apart. The base64 is not decoded here.
    if (body.value() && !body.value()->is_null()) {
      if (!body.value()->is_string())
        return err(fmt::format("invalid type: {} for `body`, expected a string or null", type_name(*body.value())));
      r.body = body.value()->get<std::string>();
    }
    // The members are moved in only after each one has been read, so an error return never carries
    // a half-filled request.
    r.request_id = std::move(id.value());
    r.connection_id = std::move(conn.value());
    r.method = std::move(method.value());
    r.path = std::move(path.value());
    r.headers = std::move(headers.value());
    return S2C(std::move(r));
  }
  if (kind == "cancel") {
    auto id = m.text("requestId");
    if (!id) return err(id.error());
    return S2C(s2c::Cancel{std::move(id.value())});
  }
  // Neither ping nor pong reads a further member, so extra ones, such as v, do no harm.
  if (kind == "ping") return S2C(s2c::Ping{});
  if (kind == "pong") return S2C(s2c::Pong{});
  if (kind == "hello_ack") {
    auto hosted = m.find("hosted");
    if (!hosted) return err(hosted.error());
    s2c::HelloAck a;
    // Without hosted the acknowledgement still counts, with an empty list. A value that is not an
    // array, null included, is an error.
    if (const Json* h = hosted.value()) {
      if (!h->is_array()) return err(fmt::format("invalid type: {} for `hosted`, expected a sequence", type_name(*h)));
      for (const Json& e : *h) {
        if (!e.is_string()) return err(std::string("invalid entry in `hosted`: expected a string"));
        a.hosted.push_back(e.get<std::string>());
      }
    }
    return S2C(std::move(a));
  }
  if (kind == "connection_revoked") {
    auto id = m.text("connectionId");
    if (!id) return err(id.error());
    return S2C(s2c::ConnectionRevoked{std::move(id.value())});
  }
  // An unknown kind is an error value, not an exception. The socket's reader logs it and reads on,
  // so a newer relay can send kinds this client does not know.
  return err(fmt::format("unknown variant `{}`, expected one of {}", kind, kKinds));
}

// Needs both the id and the token; a record with only one of them is treated as not hosted and is
// left out of the announcement.
std::optional<HostedConnection> hosted_connection_of(const local_mcp::ServerRecord& r) {
  if (!r.connection_id || !r.relay_token) return std::nullopt;
  return HostedConnection{*r.connection_id, *r.relay_token};
}

Result<TicketReply, std::string> read_ticket_reply(const Json& value) {
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected an object", value.type_name()));
  TicketReply t;
  // Pairs each member name with the field it fills, so both get the same checks. The ticket is
  // tested first: when both are missing, the error names ticket.
  for (auto [name, out] : {std::pair{"ticket", &t.ticket}, std::pair{"relayUrl", &t.relay_url}}) {
    auto it = value.find(name);
    if (it == value.end()) return err(fmt::format("missing field `{}`", name));
    if (!it->is_string()) return err(fmt::format("invalid type: {} for `{}`, expected a string", it->type_name(), name));
    *out = it->get<std::string>();
  }
  return t;
}

}  // namespace wendral::relay
