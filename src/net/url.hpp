// URL parsing and serialisation by the WHATWG URL Standard: special and
// non-special schemes, host rules (IDNA to ASCII through ICU UTS #46,
// non-transitional), IPv4 and IPv6 hosts, percent-encode sets, path
// normalisation. The HTTP client builds what it sends from this parsed form,
// so whatever a caller checked is what goes on the wire.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace wendral::net {

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;  // percent-encoded as serialised
  std::string password;
  HostKind host_kind = HostKind::none;
  // Serialised host: lower-case ASCII domain, dotted IPv4, "[v6]", opaque
  // host text, or "" for an empty host. Meaningful unless host_kind is none.
  std::string host;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::vector<std::string> path;       // path segments (not opaque)
  std::optional<std::string> opaque_path;  // set for "mailto:x"-like URLs
  std::optional<std::string> query;        // without '?'
  std::optional<std::string> fragment;     // without '#'

  bool has_host() const { return host_kind != HostKind::none; }
  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  // The port, or the scheme's default port when none is written.
  std::optional<std::uint16_t> effective_port() const;

  std::string href() const;
  // href without the fragment: what a request line carries.
  std::string href_without_fragment() const;
  // "scheme://host[:port]" for tuple origins, "null" otherwise.
  std::string origin() const;
  std::string protocol() const { return scheme + ":"; }
  std::string hostname() const { return has_host() ? host : std::string(); }
  std::string host_and_port() const;  // the `host` getter
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

  // Scheme, host and port equal (same tuple origin).
  bool same_origin(const Url& other) const;

  bool operator==(const Url& other) const { return href() == other.href(); }
};

// A parsed URL, or a human-readable description of the failure ("relative
// URL without a base", "invalid domain character", ...).
using UrlParse = wendral::Result<Url, std::string>;

UrlParse parse_url(std::string_view input, const Url* base = nullptr);
UrlParse parse_url(std::string_view input, std::string_view base);

}  // namespace wendral::net
