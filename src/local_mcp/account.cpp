// Server access tokens and external account ids.
#include "local_mcp/account.hpp"

#include <vector>

#include "gateway/encoding.hpp"
#include "local_mcp/json_read.hpp"
#include "net/url.hpp"

namespace wendral::local_mcp {

// Reads the bearer token out of a stored server record and builds the "subject@host" account id.
// An OAuth record yields a token once both its credentials and their token response are present.
// For the id, the token is split as a JSON Web Token, its middle part decoded and "sub" read from
// it; a failure at any of these steps yields nothing rather than an error, so an opaque token
// falls back to the server name.
std::optional<std::string> server_access_token(const ServerRecord& r) {
  if (r.auth.kind == AuthState::Kind::static_token) return r.auth.token;
  if (r.auth.kind == AuthState::Kind::oauth && r.auth.credentials && r.auth.credentials->token_response)
    return r.auth.credentials->token_response->access_token;
  return std::nullopt;
}

namespace {
// Maps the URL alphabet onto the standard one so the gateway's decoder can be reused. '+' and '/'
// are refused first, since after the mapping they would pass for '-' and '_'.
std::optional<std::string> base64url_decode(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  std::string std64;
  std64.reserve(s.size() + 3);
  for (char c : s) {
    if (c == '+' || c == '/') return std::nullopt;
    std64.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  // One leftover character carries 6 bits, less than a byte, so no input encodes to that length;
  // two or three are padded, "YWI" becoming "YWI=".
  if (std64.size() % 4 == 1) return std::nullopt;
  while (std64.size() % 4) std64.push_back('=');
  std::string why;
  auto raw = gateway::base64_decode(std64, &why);
  if (!raw) return std::nullopt;
  return std::string(raw->begin(), raw->end());
}

std::optional<std::string> jwt_subject(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  // Exactly two dots are required.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  std::string why;
  auto claims = read_json(*payload, {}, &why);
  if (!claims || !claims->is_object()) return std::nullopt;
  auto sub = claims->find("sub");
  if (sub == claims->end()) return std::nullopt;
  if (sub->is_string()) {
    auto s = sub->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  // A numeric subject keeps its JSON spelling: 42 becomes "42".
  if (sub->is_number()) return sub->dump();
  return std::nullopt;
}
}  // namespace

std::string external_account_id(const std::optional<std::string>& token, std::string_view server_name,
                                std::string_view url) {
  std::optional<std::string> subject;
  if (token) subject = jwt_subject(*token);
  if (!subject) {
    auto trimmed = gateway::trim_unicode(server_name);
    subject = trimmed.empty() ? std::string("anonymous") : std::string(trimmed);
  }
  std::string host = "local";
  auto parsed = net::parse_url(url);
  if (parsed && parsed->has_host()) {
    host = parsed->host;
    // Subject "42" on host "h" with port 8443 gives "42@h:8443".
    if (parsed->port) host += ":" + std::to_string(*parsed->port);
  }
  return *subject + "@" + host;
}

}  // namespace wendral::local_mcp
