// OAuth wire records: registration request and answer, token answer,
// protected-resource and authorization-server documents, the redirect's
// query, the loopback answer and discovery URL lists.
#include "local_mcp/oauth_records.hpp"

#include <openssl/crypto.h>

#include <set>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/json_writer.hpp"
#include "core/percent.hpp"
#include "local_mcp/json_read.hpp"

namespace wendral::local_mcp {

namespace {

// Reads one JSON object of an answer; a top-level name among `watched`
// given twice makes it unreadable.
Result<Json, std::string> read_answer_object(std::string_view body, std::initializer_list<std::string_view> watched,
                                             bool any_twice) {
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> twice;
  JsonReadOptions o;
  o.on_name = [&](const JsonNameSeen& n) {
    // Depth 1 means members of the outermost object; repeats inside nested values are ignored.
    // Once a repeat is found the hook stops looking, so the error names the first one.
    if (n.depth != 1 || twice) return;
    bool counts = any_twice;
    for (auto w : watched) counts = counts || n.name == w;
    // The order of the two tests matters: a name that does not count is never inserted. For a name
    // that does, emplace reports false on its second appearance.
    if (counts && !seen.emplace(n.name).second) twice = std::string(n.name);
  };
  std::string why;
  auto j = read_json(body, o, &why);
  // Malformed text is reported ahead of a repeated name, and a repeated name ahead of a wrong
  // top-level type.
  if (!j) return err("malformed JSON: " + why);
  if (twice) return err(fmt::format("member `{}` is given twice", *twice));
  if (!j->is_object()) return err(std::string("the answer is not a JSON object"));
  return std::move(*j);
}

// A missing member and a null one both give nullopt with `why` untouched, while a wrong type gives
// nullopt with `why` set. Callers must start with an empty `why` and test it after each call, or a
// type error would pass for an absent member.
std::optional<std::string> opt_text(const Json& o, std::string_view key, std::string* why) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *why = fmt::format("`{}` is not a string", key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Follows the same `why` contract as opt_text. A single non-string element rejects the whole
// array, and an empty array gives an empty vector, which is distinct from nullopt.
std::optional<std::vector<std::string>> opt_texts(const Json& o, std::string_view key, std::string* why) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) {
    *why = fmt::format("`{}` is not an array", key);
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (!e.is_string()) {
      *why = fmt::format("`{}` holds a value that is not a string", key);
      return std::nullopt;
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

// application/x-www-form-urlencoded: "+" is a space, then percent escapes
// (an escaped "+" stays a plus sign).
std::string form_decode(std::string_view s) {
  // Plus signs are replaced before the escapes are decoded. "a+b%2Bc" becomes "a b%2Bc" and then
  // "a b+c"; the other order would turn the escaped plus into a space too.
  std::string spaced(s);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return percent_decode(spaced);
}

// Iterates as unsigned char so that bytes from 0x80 up give valid indexes into `hex`. Byte 0xE9
// splits into 14 and 9 and is written as "%E9".
void form_encode_into(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

// Must stay above the two page constants in this source file: page() reads it while they are being
// initialised, and initialisation here runs in order of definition.
const std::string kPageHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Wendral</title><style>body{font-family:-apple-system,"
    "system-ui,sans-serif;display:flex;align-items:center;justify-content:center;height:100vh;margin:0;color:#111;"
    "background:#fafafa}div{text-align:center}h1{font-size:18px;font-weight:600;margin:0 0 8px}p{margin:0;color:#666;"
    "font-size:14px}</style></head><body><div><h1>";

// Both texts are inserted as they are, without HTML escaping, so they must already be valid
// markup.
std::string page(std::string_view heading, std::string_view paragraph) {
  return kPageHead + std::string(heading) + "</h1><p>" + std::string(paragraph) + "</p></div></body></html>";
}

}  // namespace

const std::string kSignInFailurePage = page("Sign-in did not complete", "Return to Wendral and try again.");
const std::string kSignInSuccessPage = page("Signed in", "You can close this window and return to Wendral.");

std::string write_registration_request(const ClientRegistrationRequest& r) {
  Json j = Json::object();
  j["client_name"] = r.client_name;
  j["redirect_uris"] = r.redirect_uris;
  j["grant_types"] = r.grant_types;
  j["token_endpoint_auth_method"] = r.token_endpoint_auth_method;
  j["response_types"] = r.response_types;
  if (r.scope) j["scope"] = *r.scope;
  if (r.application_type) j["application_type"] = *r.application_type;
  return json::dump(j);
}

// client_id and redirect_uris are required, and a null value counts as missing. A present but
// empty redirect_uris array is accepted. The first problem found is returned as the reason.
Result<ClientRegistrationResponse, std::string> read_registration_response(std::string_view body) {
  auto j = read_answer_object(body, {"client_id", "redirect_uris", "client_secret", "client_name"}, false);
  if (!j) return err(j.error());
  const Json& o = j.value();
  ClientRegistrationResponse r;
  std::string why;
  auto id = opt_text(o, "client_id", &why);
  if (!why.empty()) return err(why);
  if (!id) return err(std::string("missing field `client_id`"));
  r.client_id = *id;
  auto uris = opt_texts(o, "redirect_uris", &why);
  if (!why.empty()) return err(why);
  if (!o.contains("redirect_uris") || !uris) return err(std::string("missing field `redirect_uris`"));
  r.redirect_uris = *uris;
  r.client_secret = opt_text(o, "client_secret", &why);
  if (!why.empty()) return err(why);
  r.client_name = opt_text(o, "client_name", &why);
  if (!why.empty()) return err(why);
  // Members without a field of their own are kept with their JSON value in `extra`. Their names
  // are not watched for repeats, so a repeated unknown name does not fail the answer.
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.key() != "client_id" && it.key() != "redirect_uris" && it.key() != "client_secret" &&
        it.key() != "client_name")
      r.extra[it.key()] = it.value();
  return r;
}

// Converts the parsed answer to the stored form. The `type` enum is not carried over; token_type
// holds the same information as text.
StoredTokens TokenAnswer::stored() const {
  StoredTokens t;
  t.access_token = access_token;
  t.token_type = token_type;
  // The clamp comes before the cast because a value above INT64_MAX would otherwise turn negative.
  // An answer of 3600 passes through unchanged.
  if (expires_in) t.expires_in = static_cast<std::int64_t>(std::min<std::uint64_t>(*expires_in, INT64_MAX));
  t.refresh_token = refresh_token;
  if (scopes) {
    std::string joined;
    // The separator is chosen by whether anything was joined yet, so {"read", "write"} gives "read
    // write". An empty list stores an empty scope string, whereas absent scopes leave the field
    // unset.
    for (const auto& s : *scopes) joined += (joined.empty() ? "" : " ") + s;
    t.scope = joined;
  }
  return t;
}

Result<TokenAnswer, std::string> read_token_response(std::string_view body) {
  auto j = read_answer_object(body, {"access_token", "token_type", "expires_in", "refresh_token", "scope"}, false);
  if (!j) return err(j.error());
  const Json& o = j.value();
  TokenAnswer t;
  std::string why;
  auto access = opt_text(o, "access_token", &why);
  if (!why.empty()) return err(why);
  if (!access) return err(std::string("missing field `access_token`"));
  t.access_token = *access;
  auto type = opt_text(o, "token_type", &why);
  if (!why.empty()) return err(why);
  if (!type) return err(std::string("missing field `token_type`"));
  // Folding is used just for the comparison. "Bearer" and "BEARER" are both stored as "bearer",
  // while an unrecognised type keeps its original spelling.
  std::string folded = ascii::to_lower(*type);
  if (folded == "bearer") {
    t.type = TokenType::bearer;
    t.token_type = "bearer";
  } else if (folded == "mac") {
    t.type = TokenType::mac;
    t.token_type = "mac";
  } else {
    t.type = TokenType::extension;
    t.token_type = *type;
  }
  if (auto e = o.find("expires_in"); e != o.end() && !e->is_null()) {
    // Negative numbers, fractions and quoted numbers such as "3600" fail the whole answer; null
    // was already treated as absent above.
    if (!e->is_number_unsigned()) return err(std::string("`expires_in` is not an unsigned integer"));
    t.expires_in = e->get<std::uint64_t>();
  }
  t.refresh_token = opt_text(o, "refresh_token", &why);
  if (!why.empty()) return err(why);
  auto scope = opt_text(o, "scope", &why);
  if (!why.empty()) return err(why);
  if (scope) {
    std::vector<std::string> list;
    std::size_t i = 0;
    // Empty parts are dropped, so "a  b " gives "a", "", "b", "" and ends as {"a", "b"}. After a
    // trailing space `i` equals the length, which substr accepts and answers with an empty part.
    for (;;) {
      std::size_t sp = scope->find(' ', i);
      std::string part = scope->substr(i, sp == std::string::npos ? std::string::npos : sp - i);
      if (!part.empty()) list.push_back(part);
      if (sp == std::string::npos) break;
      i = sp + 1;
    }
    t.scopes = std::move(list);
  }
  return t;
}

// Repeats are kept: a server named in both members is listed twice.
std::vector<std::string> ProtectedResourceMetadata::advertised() const {
  std::vector<std::string> out;
  if (authorization_server) out.push_back(*authorization_server);
  if (authorization_servers)
    for (const auto& s : *authorization_servers) out.push_back(s);
  return out;
}

// The watch list is empty because the true flag makes each top-level name count. All three fields
// are optional, so `{}` reads successfully and then advertises nothing.
Result<ProtectedResourceMetadata, std::string> read_protected_resource(std::string_view body) {
  auto j = read_answer_object(body, {}, true);
  if (!j) return err(j.error());
  const Json& o = j.value();
  ProtectedResourceMetadata m;
  std::string why;
  m.authorization_servers = opt_texts(o, "authorization_servers", &why);
  if (!why.empty()) return err(why);
  m.authorization_server = opt_text(o, "authorization_server", &why);
  if (!why.empty()) return err(why);
  m.scopes_supported = opt_texts(o, "scopes_supported", &why);
  if (!why.empty()) return err(why);
  return m;
}

// Goes to read_json directly with default options, so the repeated-name check of
// read_answer_object does not apply. metadata_from_json decides whether the shape is acceptable.
// Callers still have to check for empty endpoints, as discover_fallback_metadata does.
Result<AuthServerMetadata, std::string> read_authorization_server_metadata(std::string_view body) {
  std::string why;
  auto j = read_json(body, {}, &why);
  if (!j) return err("malformed JSON: " + why);
  auto m = metadata_from_json(*j, &why);
  if (!m) return err(why);
  return std::move(*m);
}

// The size test must come first, because CRYPTO_memcmp reads the same number of bytes from both
// sides. Texts of different length return at once; the constant-time part covers the contents.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Names are compared after decoding. For "a=1&b=x%20y" and name "b", the first pair ends at index
// 3, the scan resumes at 4, and the result is "x y". A pair without "=" yields an empty string, so
// a bare name can be told apart from a missing one.
std::optional<std::string> callback_param(std::string_view query, std::string_view name) {
  std::size_t i = 0;
  // The bound includes the length because `i` lands there after a trailing "&" and for an empty
  // query. The pair is then empty and is skipped.
  while (i <= query.size()) {
    std::size_t amp = query.find('&', i);
    std::string_view pair = query.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string key = form_decode(pair.substr(0, eq));
      if (key == name) return form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    i = amp + 1;
  }
  return std::nullopt;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Testing `out` is enough to detect the first pair, since each pair writes at least its "="
    // even when name and value are both empty.
    if (!out.empty()) out.push_back('&');
    form_encode_into(out, k);
    out.push_back('=');
    form_encode_into(out, v);
  }
  return out;
}

// Content-Length is the body's size in bytes, not characters. `status` is inserted verbatim and
// needs both code and reason, such as "200 OK".
std::string callback_response_text(std::string_view status, std::string_view body) {
  std::string out = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n"
      "Cache-Control: no-store\r\n\r\n",
      status, body.size());
  out.append(body);
  return out;
}

void push_candidate_url(std::vector<net::Url>& list, const net::Url& base, std::string_view path) {
  net::Url u = base;
  u.query.reset();
  u.fragment.reset();
  // The path is resolved as a reference against the base, so scheme, host and port carry over. If
  // that fails, the list is left as it was.
  auto with_path = net::parse_url(path, &u);
  if (!with_path) return;
  net::Url c = std::move(with_path.value());
  // Cleared a second time because `path` may itself contain "?" or "#".
  c.query.reset();
  c.fragment.reset();
  // Repeats are judged on the serialised URL, so "/a" and "/a/" remain two entries.
  std::string text = c.href();
  for (const auto& e : list)
    if (e.href() == text) return;
  list.push_back(std::move(c));
}

}  // namespace wendral::local_mcp
