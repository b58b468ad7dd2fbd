// The address rules of the server sign-in: blocked ranges, the narrow
// authorization-server rule, the rule for every other fetch, and the rule
// for the link opened in the browser.
#include "local_mcp/oauth_rules.hpp"

#include <arpa/inet.h>

#include <string_view>

#include <fmt/format.h>

#include "core/ascii.hpp"

namespace wendral::local_mcp {

namespace {

// The cloud instance-metadata services reachable by name.
constexpr std::string_view kMetadataHosts[] = {"metadata", "instance-data", "metadata.google.internal"};

// Compares exactly, so the host must already have been through normalised_host: lower case and
// without a trailing dot.
bool is_metadata_name(std::string_view host) {
  for (auto m : kMetadataHosts)
    if (host == m) return true;
  return false;
}

// inet_pton accepts just the full four-part decimal form. Anything else gives nullopt and is
// handled by the callers as IPv6 or a name.
std::optional<Ipv4> parse_v4(const std::string& text) {
  Ipv4 a{};
  if (::inet_pton(AF_INET, text.c_str(), a.data()) != 1) return std::nullopt;
  return a;
}

std::optional<Ipv6> parse_v6(const std::string& text) {
  Ipv6 a{};
  if (::inet_pton(AF_INET6, text.c_str(), a.data()) != 1) return std::nullopt;
  return a;
}

// Recognises ::ffff:a.b.c.d, which is ten zero bytes followed by FF FF. The IPv4 address sits in
// the last four bytes.
bool is_mapped(const Ipv6& a) {
  for (int i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  return a[10] == 0xFF && a[11] == 0xFF;
}

Ipv4 mapped_part(const Ipv6& a) { return {a[12], a[13], a[14], a[15]}; }

bool is_v6_loopback(const Ipv6& a) {
  for (int i = 0; i < 15; ++i)
    if (a[i] != 0) return false;
  return a[15] == 1;
}

// The middle range runs from 172.16 to 172.31, hence the two bounds on the second octet.
bool ipv4_private(const Ipv4& a) {
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

std::string dotted(const Ipv4& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

// The suffix includes the dot, so "app.localhost" matches and "notlocalhost" does not.
bool is_localhost_name(std::string_view host) { return host == "localhost" || host.ends_with(".localhost"); }

// Loopback, private or blocked: what an IP literal (or a mapped one) is.
enum class Place { public_address, loopback, private_network, blocked };

// Answers nullopt for a name, since nothing is looked up. Blocked ranges are tested first so that
// they win over the other kinds. A mapped address is classified by its IPv4 part, and the
// recursion ends after one step because dotted text parses as IPv4.
std::optional<Place> place_of_literal(const std::string& host) {
  if (auto v4 = parse_v4(host)) {
    if (ipv4_blocked(*v4)) return Place::blocked;
    if ((*v4)[0] == 127) return Place::loopback;
    if (ipv4_private(*v4)) return Place::private_network;
    return Place::public_address;
  }
  if (auto v6 = parse_v6(host)) {
    if (ipv6_blocked(*v6)) return Place::blocked;
    if (is_mapped(*v6)) return place_of_literal(dotted(mapped_part(*v6)));
    if (is_v6_loopback(*v6)) return Place::loopback;
    return Place::public_address;
  }
  return std::nullopt;
}

// Decides on the text of the two hosts alone. `replaced` is true once a mapped IPv6 candidate has
// been rewritten as IPv4, which limits the recursion to one level.
bool allowed(const net::Url& server, const net::Url& candidate, bool replaced) {
  if (candidate.scheme != "https" && candidate.scheme != "http") return false;
  if (!server.has_host() || !candidate.has_host()) return false;
  std::string s = normalised_host(server), c = normalised_host(candidate);
  if (s.empty() || c.empty()) return false;
  if (is_metadata_name(c)) return false;
  if (auto v4 = parse_v4(c)) {
    if (ipv4_blocked(*v4)) return false;
    // Comes before the private-range test so that a server on a public address can still name
    // itself.
    if ((*v4)[0] == 127 || c == s) return true;
    if (!ipv4_private(*v4)) return false;
    auto sv4 = parse_v4(s);
    return sv4 && ipv4_private(*sv4) && (*sv4)[0] == (*v4)[0] && (*sv4)[1] == (*v4)[1];
  }
  if (auto v6 = parse_v6(c)) {
    if (ipv6_blocked(*v6)) return false;
    if (is_mapped(*v6)) {
      if (replaced) return false;
      net::Url as_v4 = candidate;
      as_v4.host_kind = net::HostKind::ipv4;
      as_v4.host = dotted(mapped_part(*v6));
      return allowed(server, as_v4, true);
    }
    if (is_v6_loopback(*v6)) return true;
    auto sv6 = parse_v6(s);
    // Compared as bytes, so two spellings of one IPv6 address count as equal.
    return sv6 && *sv6 == *v6;
  }
  return c == s;
}

}  // namespace

// Covers 0.x, broadcast, link-local 169.254.x, multicast 224 to 239 and the three documentation
// networks. Private and loopback ranges are left out on purpose of the callers, which judge them
// against the server.
bool ipv4_blocked(const Ipv4& a) {
  if (a[0] == 0) return true;
  if (a == Ipv4{255, 255, 255, 255}) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  if (a[0] >= 224 && a[0] <= 239) return true;
  if (a[0] == 192 && a[1] == 0 && a[2] == 2) return true;
  if (a[0] == 198 && a[1] == 51 && a[2] == 100) return true;
  if (a[0] == 203 && a[1] == 0 && a[2] == 113) return true;
  return false;
}

bool ipv6_blocked(const Ipv6& a) {
  if (a == Ipv6{}) return true;
  if (a[0] == 0xFF) return true;
  // The mask keeps the top two bits of the second byte, so fe80 through febf match and fec0 does
  // not.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;
  // Ignoring the lowest bit covers both fc and fd, the unique local range. Private IPv6 addresses
  // are thus blocked outright, unlike private IPv4 ones.
  if ((a[0] & 0xFE) == 0xFC) return true;
  if (is_mapped(a)) return ipv4_blocked(mapped_part(a));
  return false;
}

// Makes hosts comparable as plain text: "LocalHost." becomes "localhost" and "[::1]" becomes
// "::1". The brackets must go or inet_pton would reject the literal. The result can be empty,
// which callers have to test.
std::string normalised_host(const net::Url& url) {
  std::string h = url.hostname();
  while (!h.empty() && h.back() == '.') h.pop_back();
  ascii::lower_in_place(h);
  std::size_t b = 0;
  while (b < h.size() && h[b] == '[') ++b;
  h.erase(0, b);
  while (!h.empty() && h.back() == ']') h.pop_back();
  return h;
}

bool authorization_server_allowed(const net::Url& server, const net::Url& candidate) {
  return allowed(server, candidate, false);
}

bool on_loopback(const net::Url& url) {
  if (!url.has_host()) return false;
  std::string h = normalised_host(url);
  if (is_localhost_name(h)) return true;
  auto place = place_of_literal(h);
  return place && *place == Place::loopback;
}

// Returns nullopt when the fetch may go ahead and otherwise the reason. The checks run from
// absolute refusals to ones that depend on the server, so a blocked address is refused even if the
// server itself uses it.
std::optional<std::string> fetch_refusal(const net::Url& server, const net::Url& target) {
  if (target.scheme != "https" && target.scheme != "http")
    return fmt::format("`{}:` is not an http or https address", target.scheme);
  std::string c = target.has_host() ? normalised_host(target) : std::string();
  if (c.empty()) return std::string("an address without a host");
  if (is_metadata_name(c)) return fmt::format("`{}` is a cloud metadata address", c);
  auto place = place_of_literal(c);
  // place_of_literal knows only IP literals, so localhost names are classified here. Other names
  // have no place and are accepted on the next line.
  if (!place && is_localhost_name(c)) place = Place::loopback;
  if (!place || *place == Place::public_address) return std::nullopt;
  if (*place == Place::blocked) return fmt::format("`{}` is a link-local, metadata or reserved address", c);
  // A server on this machine may refer to loopback and private addresses alike.
  if (on_loopback(server)) return std::nullopt;
  if (c == normalised_host(server)) return std::nullopt;
  // Limited to private addresses because authorization_server_allowed also accepts 127.x; without
  // this condition a remote server could direct a fetch to this machine.
  if (*place == Place::private_network && authorization_server_allowed(server, target)) return std::nullopt;
  return fmt::format("`{}` is a {} address and the server is not", c,
                     *place == Place::loopback ? "loopback" : "private-network");
}

std::optional<std::string> sign_in_link_refusal(const net::Url& link) {
  if (link.scheme == "https") return std::nullopt;
#if defined(WENDRAL_LOOPBACK_CLOUD)
  // Plain http is accepted only in builds that define WENDRAL_LOOPBACK_CLOUD, and then just for
  // loopback hosts.
  if (link.scheme == "http" && on_loopback(link)) return std::nullopt;
#endif
  return std::string("the server's sign-in page is not on https — refusing to open it");
}

}  // namespace wendral::local_mcp
