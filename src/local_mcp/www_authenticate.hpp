// WWW-Authenticate (RFC 9110, section 11.6.1): the challenges of a 401
// answer, each an auth scheme with either a token68 or a list of
// name=value parameters (token or quoted string). Several challenges may
// share one header value, separated by commas like the parameters.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/url.hpp"

namespace wendral::local_mcp {

struct AuthChallenge {
  std::string scheme;  // as sent
  std::optional<std::string> token68;
  // Names lower-cased, values unquoted, in order; a repeated name keeps its
  // first value.
  std::vector<std::pair<std::string, std::string>> params;

  const std::string* param(std::string_view lower_name) const;
  bool operator==(const AuthChallenge&) const = default;
};

// The challenges up to the first syntax error (what came before it counts).
std::vector<AuthChallenge> parse_www_authenticate(std::string_view value);

// What a sign-in reads from the first Bearer challenge: the protected-resource
// metadata URL (RFC 9728, resolved against the server URL; absent when it
// does not parse) and the requested scopes (split at white space).
struct BearerChallenge {
  std::optional<net::Url> resource_metadata;
  std::vector<std::string> scopes;
  std::optional<std::string> error;
};
BearerChallenge read_bearer_challenge(std::string_view value, const net::Url& server);

}  // namespace wendral::local_mcp
