// Server records: their fixed-order JSON form, the strict reader, the page's
// view and the UTC timestamp text.
#include "local_mcp/records.hpp"

#include <chrono>

#include <fmt/format.h>

namespace wendral::local_mcp {

// These texts are part of the stored form; transport_from_text must accept each of them, or saved
// lists become unreadable.
std::string_view transport_text(Transport t) { return t == Transport::sse ? "sse" : "streamable_http"; }

std::optional<Transport> transport_from_text(std::string_view s) {
  if (s == "streamable_http") return Transport::streamable_http;
  if (s == "sse") return Transport::sse;
  return std::nullopt;
}

namespace {
// `text` goes into the stored record and the page's view and is parsed back; `log` is for output
// only.
struct StatusName {
  ServerStatus status;
  std::string_view text, log;
};
// The rows must stand in the numeric order of ServerStatus, because the lookups below index by the
// enum's value: offline is 3 and so takes the fourth row. A new status needs its row at the same
// position.
constexpr StatusName kStatuses[] = {
    {ServerStatus::needs_auth, "needs_auth", "NeedsAuth"}, {ServerStatus::ready, "ready", "Ready"},
    {ServerStatus::online, "online", "Online"},           {ServerStatus::offline, "offline", "Offline"},
    {ServerStatus::error, "error", "Error"},
};
}  // namespace

std::string_view status_text(ServerStatus s) { return kStatuses[static_cast<int>(s)].text; }
std::string_view status_log_name(ServerStatus s) { return kStatuses[static_cast<int>(s)].log; }
// Matches the stored text exactly, so the log name "Ready" is not recognised while "ready" is.
std::optional<ServerStatus> status_from_text(std::string_view s) {
  for (const auto& n : kStatuses)
    if (n.text == s) return n.status;
  return std::nullopt;
}

// ---- writing ----------------------------------------------------------------

namespace {
// An absent value becomes an explicit null, which keeps the key in the output; opt_text of the
// reader turns the null back into absent.
Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json opt_texts(const std::optional<std::vector<std::string>>& v) { return v ? Json(*v) : Json(nullptr); }

// Members already written win over an extra of the same name, so carried-over data cannot replace
// a typed field.
void append_extra(Json& out, const Json& extra) {
  for (auto it = extra.begin(); it != extra.end(); ++it)
    if (!out.contains(it.key())) out[it.key()] = it.value();
}

// Optional members are written as null when absent, unlike in tokens_to_json, and the carried-over
// members follow after the named ones.
Json metadata_to_json(const AuthServerMetadata& m) {
  Json j = Json::object();
  j["authorization_endpoint"] = m.authorization_endpoint;
  j["token_endpoint"] = m.token_endpoint;
  j["registration_endpoint"] = opt_text(m.registration_endpoint);
  j["issuer"] = opt_text(m.issuer);
  j["jwks_uri"] = opt_text(m.jwks_uri);
  j["scopes_supported"] = opt_texts(m.scopes_supported);
  j["response_types_supported"] = opt_texts(m.response_types_supported);
  j["code_challenge_methods_supported"] = opt_texts(m.code_challenge_methods_supported);
  append_extra(j, m.extra);
  return j;
}

// Absent optional members are left out here, not written as null. An "expires_in" that was null
// when read is therefore gone after the next save.
Json tokens_to_json(const StoredTokens& t) {
  Json j = Json::object();
  j["access_token"] = t.access_token;
  j["token_type"] = t.token_type;
  if (t.expires_in) j["expires_in"] = *t.expires_in;
  if (t.refresh_token) j["refresh_token"] = *t.refresh_token;
  if (t.scope) j["scope"] = *t.scope;
  append_extra(j, t.extra);
  return j;
}

Json credentials_to_json(const OAuthCredentials& c) {
  Json j = Json::object();
  j["client_id"] = c.client_id;
  j["token_response"] = c.token_response ? tokens_to_json(*c.token_response) : Json(nullptr);
  j["granted_scopes"] = c.granted_scopes;
  j["token_received_at"] = c.token_received_at ? Json(*c.token_received_at) : Json(nullptr);
  j["issuer"] = opt_text(c.issuer);
  return j;
}

// Writes just the members that belong to the current kind; a value left in a field of another kind
// is not saved.
Json auth_to_json(const AuthState& a) {
  Json j = Json::object();
  switch (a.kind) {
    case AuthState::Kind::none: j["kind"] = "none"; break;
    case AuthState::Kind::static_token:
      j["kind"] = "static";
      j["token"] = a.token;
      break;
    case AuthState::Kind::oauth:
      // The stored spelling is "o_auth", and read_auth accepts no other; the page's view says
      // "oauth" instead.
      j["kind"] = "o_auth";
      j["www_authenticate"] = opt_text(a.www_authenticate);
      j["metadata"] = a.metadata ? metadata_to_json(*a.metadata) : Json(nullptr);
      j["credentials"] = a.credentials ? credentials_to_json(*a.credentials) : Json(nullptr);
      break;
  }
  return j;
}
}  // namespace

namespace {
// Works depth first: each nested container is emptied before its parent is cleared, so the
// parent's clear() meets only empty containers and scalars. `depth` is the number of further
// levels to enter. Starting from 64 it bounds the recursion to 65 nested calls, however deep the
// JSON is.
void release_below(Json& v, int depth) {
  if (v.is_object()) {
    auto& members = v.get_ref<Json::object_t&>();
    if (depth > 0)
      for (auto& m : members)
        if (m.second.is_structured()) release_below(m.second, depth - 1);
    members.clear();
  } else if (v.is_array()) {
    auto& items = v.get_ref<Json::array_t&>();
    if (depth > 0)
      for (auto& i : items)
        if (i.is_structured()) release_below(i, depth - 1);
    items.clear();
  }
}
}  // namespace

// `v` keeps its type and ends up as an empty object or array; scalars are left alone. The
// ToolSummary destructor also calls this after a move, when the optional still holds a value but
// the Json in it is null, so nothing happens.
void release_json(Json& v) {
  // At the depth limit a container is cleared with its members whole: the
  // library's own (non-recursive) destructor takes those apart.
  if (v.is_structured()) release_below(v, 64);
}

// Used for both the stored record and the page's view, so a member added here appears in both.
// Absent members are left out.
Json tool_to_json(const ToolSummary& t) {
  Json j = Json::object();
  j["name"] = t.name;
  if (t.description) j["description"] = *t.description;
  if (t.input_schema) j["inputSchema"] = *t.input_schema;
  if (t.annotations) j["annotations"] = *t.annotations;
  return j;
}

// A list of pairs keeps the order of the headers and any repeated names, which an object keyed by
// name would lose. An existing "headers" member is replaced.
void write_header_pairs(Json& object, const HeaderPairs& pairs) {
  Json a = Json::array();
  for (const auto& [n, v] : pairs) a.push_back(Json::array({n, v}));
  object["headers"] = std::move(a);
}

// The order of the assignments is the order of the keys in the output; the reader looks keys up by
// name and does not depend on it. The result holds the token, the header values and the relay
// token, so it is the storage form, and server_view_of builds the one for the page.
Json record_to_json(const ServerRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["url"] = r.url;
  j["auth"] = auth_to_json(r.auth);
  j["transport"] = transport_text(r.transport);
  write_header_pairs(j, r.headers);
  j["relay_token"] = opt_text(r.relay_token);
  j["connection_id"] = opt_text(r.connection_id);
  j["org_id"] = opt_text(r.org_id);
  j["account_label"] = opt_text(r.account_label);
  j["external_account_id"] = opt_text(r.external_account_id);
  j["server_name"] = opt_text(r.server_name);
  j["server_version"] = opt_text(r.server_version);
  Json tools = Json::array();
  for (const auto& t : r.tools) tools.push_back(tool_to_json(t));
  j["tools"] = std::move(tools);
  j["status"] = status_text(r.status);
  j["last_error"] = opt_text(r.last_error);
  j["added_at"] = r.added_at;
  return j;
}

Json records_to_json(const std::vector<ServerRecord>& list) {
  Json a = Json::array();
  for (const auto& r : list) a.push_back(record_to_json(r));
  return a;
}

// ---- reading ----------------------------------------------------------------

namespace {
// Field readers: false (with the reason) on a wrong type; absent or null
// leave the target as it is.
class FieldReader {
 public:
  // Keeps a reference to the object and a view of `what`, so both must outlive the reader. `error`
  // may be null; the reason is then dropped.
  FieldReader(const Json& obj, std::string_view what, std::string* error) : obj_(obj), what_(what), error_(error) {}

  // Has to come first in each chain of reads: find() on a non-object yields nothing, so an array
  // would otherwise be reported as lacking a key.
  bool is_object() {
    if (obj_.is_object()) return true;
    return fail(fmt::format("{} is not an object", what_));
  }
  // The pointer leads into the object read. Null pointer means absent; an explicit JSON null gives
  // a valid pointer, which is why callers test is_null() as well.
  const Json* find(std::string_view key) const {
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }
  // The required form: absent fails, and so does null, since it is not a string. An empty text is
  // accepted.
  bool text(std::string_view key, std::string& out) {
    const Json* v = find(key);
    if (!v) return fail(fmt::format("{} lacks `{}`", what_, key));
    if (!v->is_string()) return fail(fmt::format("{} `{}` is not a text", what_, key));
    out = v->get<std::string>();
    return true;
  }
  // An empty text is kept as a present value, distinct from absent or null.
  bool opt_text(std::string_view key, std::optional<std::string>& out) {
    const Json* v = find(key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return fail(fmt::format("{} `{}` is not a text", what_, key));
    out = v->get<std::string>();
    return true;
  }
  bool opt_int(std::string_view key, std::optional<std::int64_t>& out) {
    const Json* v = find(key);
    if (!v || v->is_null()) return true;
    // Unsigned numbers are tested first because the library's is_number_integer() is true for them
    // too, and a plain conversion would wrap large ones to negative. 9223372036854775807 is
    // accepted, 9223372036854775808 is refused as too large. A float such as 3600.0 reaches the
    // last check and is refused.
    if (v->is_number_unsigned()) {
      if (v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return fail(fmt::format("{} `{}` is too large", what_, key));
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
      return true;
    }
    if (!v->is_number_integer()) return fail(fmt::format("{} `{}` is not an integer", what_, key));
    out = v->get<std::int64_t>();
    return true;
  }
  // Appends to `out` without clearing it, and a bad element leaves the earlier ones there. Callers
  // pass an empty list and discard it on failure.
  bool texts(const Json& v, std::string_view key, std::vector<std::string>& out) {
    if (!v.is_array()) return fail(fmt::format("{} `{}` is not a list", what_, key));
    for (const auto& e : v) {
      if (!e.is_string()) return fail(fmt::format("{} `{}` holds a non-text", what_, key));
      out.push_back(e.get<std::string>());
    }
    return true;
  }
  bool opt_texts(std::string_view key, std::optional<std::vector<std::string>>& out) {
    const Json* v = find(key);
    if (!v || v->is_null()) return true;
    // Read into a local list first, so `out` changes only when every element is a text.
    std::vector<std::string> list;
    if (!texts(*v, key, list)) return false;
    out = std::move(list);
    return true;
  }
  // The constant false lets a caller report and leave in one statement. A later call overwrites
  // the earlier reason.
  bool fail(std::string why) {
    if (error_) *error_ = std::move(why);
    return false;
  }
  std::string* error() { return error_; }
  const Json& obj() const { return obj_; }

 private:
  const Json& obj_;
  std::string_view what_;
  std::string* error_;
};

// Collects the members that have no typed field, for append_extra to write back. With
// "token_endpoint" named, {"token_endpoint": "x", "foo": 1} gives {"foo": 1}.
Json extra_members(const Json& obj, std::initializer_list<std::string_view> named) {
  Json extra = Json::object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (auto n : named) known = known || it.key() == n;
    if (!known) extra[it.key()] = it.value();
  }
  return extra;
}

std::optional<AuthServerMetadata> read_metadata(const Json& j, std::string* error) {
  FieldReader r(j, "auth metadata", error);
  AuthServerMetadata m;
  // The chain stops at the first failing read, so `error` tells of the first problem in this
  // order.
  if (!r.is_object() || !r.text("authorization_endpoint", m.authorization_endpoint) ||
      !r.text("token_endpoint", m.token_endpoint) || !r.opt_text("registration_endpoint", m.registration_endpoint) ||
      !r.opt_text("issuer", m.issuer) || !r.opt_text("jwks_uri", m.jwks_uri) ||
      !r.opt_texts("scopes_supported", m.scopes_supported) ||
      !r.opt_texts("response_types_supported", m.response_types_supported) ||
      !r.opt_texts("code_challenge_methods_supported", m.code_challenge_methods_supported))
    return std::nullopt;
  // This list must name the same keys as the reads above. A key missing here would be kept twice,
  // once typed and once as an extra.
  m.extra = extra_members(j, {"authorization_endpoint", "token_endpoint", "registration_endpoint", "issuer", "jwks_uri",
                              "scopes_supported", "response_types_supported", "code_challenge_methods_supported"});
  return m;
}

// Both access_token and token_type are required; the rest may be absent or null.
std::optional<StoredTokens> read_tokens(const Json& j, std::string* error) {
  FieldReader r(j, "token response", error);
  StoredTokens t;
  if (!r.is_object() || !r.text("access_token", t.access_token) || !r.text("token_type", t.token_type) ||
      !r.opt_int("expires_in", t.expires_in) || !r.opt_text("refresh_token", t.refresh_token) ||
      !r.opt_text("scope", t.scope))
    return std::nullopt;
  t.extra = extra_members(j, {"access_token", "token_type", "expires_in", "refresh_token", "scope"});
  return t;
}

std::optional<OAuthCredentials> read_credentials(const Json& j, std::string* error) {
  FieldReader r(j, "credentials", error);
  OAuthCredentials c;
  if (!r.is_object() || !r.text("client_id", c.client_id) || !r.opt_int("token_received_at", c.token_received_at) ||
      !r.opt_text("issuer", c.issuer))
    return std::nullopt;
  if (const Json* t = r.find("token_response"); t && !t->is_null()) {
    // The nested reader has already put its own reason into `error`, so the failure is passed up
    // without another fail() that would overwrite it.
    c.token_response = read_tokens(*t, error);
    if (!c.token_response) return std::nullopt;
  }
  if (const Json* s = r.find("granted_scopes"); s && !s->is_null())
    if (!r.texts(*s, "granted_scopes", c.granted_scopes)) return std::nullopt;
  return c;
}

// `kind` decides which members are looked at. Members belonging to another kind are ignored and so
// vanish with the next save.
std::optional<AuthState> read_auth(const Json& j, std::string* error) {
  FieldReader r(j, "auth", error);
  std::string kind;
  if (!r.is_object() || !r.text("kind", kind)) return std::nullopt;
  if (kind == "none") return AuthState::none();
  if (kind == "static") {
    std::string token;
    if (!r.text("token", token)) return std::nullopt;
    return AuthState::static_token(std::move(token));
  }
  if (kind != "o_auth") {
    r.fail(fmt::format("unknown auth kind `{}`", kind));
    return std::nullopt;
  }
  // Starts with no challenge text; the next read fills it when the member is present.
  AuthState a = AuthState::oauth(std::nullopt);
  if (!r.opt_text("www_authenticate", a.www_authenticate)) return std::nullopt;
  if (const Json* m = r.find("metadata"); m && !m->is_null()) {
    a.metadata = read_metadata(*m, error);
    if (!a.metadata) return std::nullopt;
  }
  if (const Json* c = r.find("credentials"); c && !c->is_null()) {
    a.credentials = read_credentials(*c, error);
    if (!a.credentials) return std::nullopt;
  }
  return a;
}

// The schema and the annotations are taken as whatever JSON they are, without a type check. Other
// members of the tool are not kept.
std::optional<ToolSummary> read_tool(const Json& j, std::string* error) {
  FieldReader r(j, "tool", error);
  ToolSummary t;
  if (!r.is_object() || !r.text("name", t.name) || !r.opt_text("description", t.description)) return std::nullopt;
  if (const Json* s = r.find("inputSchema"); s && !s->is_null()) t.input_schema = *s;
  if (const Json* a = r.find("annotations"); a && !a->is_null()) t.annotations = *a;
  return t;
}
}  // namespace

std::optional<AuthServerMetadata> metadata_from_json(const Json& j, std::string* error) {
  return read_metadata(j, error);
}

// Fills a local record and returns it only when every part was readable. Unknown members are
// dropped, in contrast to those of the metadata and the tokens, which are carried along as extras.
std::optional<ServerRecord> record_from_json(const Json& j, std::string* error) {
  FieldReader r(j, "server record", error);
  ServerRecord s;
  if (!r.is_object() || !r.text("id", s.id) || !r.text("name", s.name) || !r.text("url", s.url)) return std::nullopt;
  // Required, and a null is not treated as absent: it reaches read_auth, which reports that it is
  // not an object.
  const Json* auth = r.find("auth");
  if (!auth) {
    r.fail("server record lacks `auth`");
    return std::nullopt;
  }
  auto a = read_auth(*auth, error);
  if (!a) return std::nullopt;
  s.auth = std::move(*a);
  // Absent or null keeps the default, streamable_http; a value that is present but unknown fails
  // the record.
  if (const Json* t = r.find("transport"); t && !t->is_null()) {
    auto tr = t->is_string() ? transport_from_text(t->get<std::string>()) : std::nullopt;
    if (!tr) {
      // dump() is used because the offending value may be a number or an object, not just a text.
      r.fail(fmt::format("unknown transport {}", t->dump()));
      return std::nullopt;
    }
    s.transport = *tr;
  }
  if (const Json* h = r.find("headers"); h && !h->is_null()) {
    if (!h->is_array()) {
      r.fail("server record `headers` is not a list");
      return std::nullopt;
    }
    for (const auto& p : *h) {
      // The order of the tests matters: the elements may be indexed only once the value is known
      // to be an array of exactly two.
      if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string()) {
        r.fail("a header pair is not two texts");
        return std::nullopt;
      }
      s.headers.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    }
  }
  if (!r.opt_text("relay_token", s.relay_token) || !r.opt_text("connection_id", s.connection_id) ||
      !r.opt_text("org_id", s.org_id) || !r.opt_text("account_label", s.account_label) ||
      !r.opt_text("external_account_id", s.external_account_id) || !r.opt_text("server_name", s.server_name) ||
      !r.opt_text("server_version", s.server_version) || !r.opt_text("last_error", s.last_error))
    return std::nullopt;
  if (const Json* tools = r.find("tools"); tools && !tools->is_null()) {
    if (!tools->is_array()) {
      r.fail("server record `tools` is not a list");
      return std::nullopt;
    }
    // A single unreadable tool fails the whole record, and through records_from_json the whole
    // list.
    for (const auto& t : *tools) {
      auto tool = read_tool(t, error);
      if (!tool) return std::nullopt;
      s.tools.push_back(std::move(*tool));
    }
  }
  std::string status;
  if (!r.text("status", status)) return std::nullopt;
  auto st = status_from_text(status);
  if (!st) {
    r.fail(fmt::format("unknown status `{}`", status));
    return std::nullopt;
  }
  s.status = *st;
  // Any text is accepted; it is not checked to be a timestamp.
  if (!r.text("added_at", s.added_at)) return std::nullopt;
  return s;
}

// All or nothing: the first bad record discards those already read. An empty array is a success
// with an empty list, which callers must tell apart from no value.
std::optional<std::vector<ServerRecord>> records_from_json(const Json& j, std::string* error) {
  if (!j.is_array()) {
    if (error) *error = "the server list is not a list";
    return std::nullopt;
  }
  std::vector<ServerRecord> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    auto r = record_from_json(e, error);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

// ---- view -------------------------------------------------------------------

Json server_view_of(const ServerRecord& r) {
  // Built field by field and not by trimming the stored form, so a new record field stays hidden
  // from the page until it is added here. The token, the OAuth data, the relay token and
  // external_account_id are left out. Keys are in camel case, unlike the stored ones.
  Json j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["slug"] = "custom-mcp";
  j["url"] = r.url;
  j["authKind"] = r.auth.kind == AuthState::Kind::none           ? "none"
                  : r.auth.kind == AuthState::Kind::static_token ? "static"
                                                                 : "oauth";
  j["transport"] = transport_text(r.transport);
  // Only the number of headers is shown, because their values may be secrets.
  j["headersCount"] = r.headers.size();
  j["status"] = status_text(r.status);
  // Absent optional values are left out here, whereas record_to_json writes them as null.
  if (r.connection_id) j["connectionId"] = *r.connection_id;
  if (r.org_id) j["orgId"] = *r.org_id;
  if (r.account_label) j["accountLabel"] = *r.account_label;
  if (r.server_name) j["serverName"] = *r.server_name;
  if (r.server_version) j["serverVersion"] = *r.server_version;
  Json tools = Json::array();
  for (const auto& t : r.tools) tools.push_back(tool_to_json(t));
  j["tools"] = std::move(tools);
  if (r.last_error) j["lastError"] = *r.last_error;
  j["addedAt"] = r.added_at;
  return j;
}

Json server_views_of(const std::vector<ServerRecord>& list) {
  Json a = Json::array();
  for (const auto& r : list) a.push_back(server_view_of(r));
  return a;
}

// ---- timestamps -------------------------------------------------------------

std::string rfc3339_of(std::int64_t seconds) {
  // Integer division rounds toward zero, so the day and era arithmetic below holds only for values
  // that are not negative.
  if (seconds < 0) seconds = 0;
  std::int64_t days = seconds / 86400, t = seconds % 86400;
  // Civil from days over 400-year eras (March-based months).
  std::int64_t z = days + 719468;
  // An era is 400 years, 146097 days, after which the calendar repeats. For 951782400 seconds,
  // days is 11016, z is 730484, era is 4 and doe is 146096, the last day of its era.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year within the era, 0 to 399. In
  // the example it is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400,
  // one too many.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  // Day of the year counted from 1 March, 0 to 365, which puts the leap day at the very end. In
  // the example it is 146096 - 145731 = 365.
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0 to February as 11; five months from March on have 153 days. The
  // example gives 1827 / 153 = 11, and the next line gives day 365 - 337 + 1 = 29.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year. The example goes from 1999 to 2000 and yields 2000-02-29.
  if (m <= 2) y += 1;
  // `%` and `/` bind equally and run left to right, so t % 3600 / 60 is the minute: t = 3661 gives
  // 01:01:01.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, t / 3600, t % 3600 / 60, t % 60);
}

// The cast to whole seconds cuts off the fraction, so times within the same second give the same
// text.
std::string now_rfc3339() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return rfc3339_of(s.count());
}

}  // namespace wendral::local_mcp
