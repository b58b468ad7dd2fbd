// The relay's connect URL and its back-off delays.
#include "relay/connect_url.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "gateway/state.hpp"
#include "net/url.hpp"

namespace wendral::relay {
namespace {

// Both TLS schemes share 443 and every other scheme gets 80; the caller here passes the already
// mapped ws or wss.
std::uint16_t default_port(std::string_view scheme) { return scheme == "wss" || scheme == "https" ? 443 : 80; }

bool is_loopback(const net::Url& u) {
  if (u.host_kind == net::HostKind::domain) return ascii::to_lower(u.host) == "localhost";
  if (u.host_kind == net::HostKind::ipv4) return u.host.rfind("127.", 0) == 0;
  if (u.host_kind == net::HostKind::ipv6) return u.host == "[::1]";
  return false;
}

bool within_domain(const net::Url& u, std::string_view domain) {
  if (u.host_kind != net::HostKind::domain || domain.empty()) return false;
  std::string_view h = u.host;
  if (h == domain) return true;
  // The byte before the suffix must be a dot: with wendral.ai, relay.wendral.ai passes and
  // notwendral.ai fails. The size test keeps that index in range and also refuses a bare leading
  // dot, as in .wendral.ai.
  return h.size() > domain.size() + 1 && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.';
}

}  // namespace

RelayHostRule default_relay_host_rule() {
  RelayHostRule r;
  r.allow_loopback = gateway::kLoopbackCloudBuild;
  return r;
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // The bytes are read unsigned so that c >> 4 stays within 0 to 15 for values from 0x80 up. For
  // example, "a b/c" becomes "a+b%2Fc".
  for (unsigned char c : value) {
    if (c == ' ')
      out += '+';
    else if (ascii::is_alpha(static_cast<char>(c)) || ascii::is_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string, std::string> relay_connect_url(std::string_view relay_url, std::string_view org_id,
                                                   std::string_view device_id, std::string_view ticket,
                                                   const RelayHostRule& rule) {
  auto parsed = net::parse_url(relay_url);
  if (!parsed) return err(fmt::format("bad relayUrl: {}", parsed.error()));
  net::Url u = std::move(parsed.value());
  std::string mapped;
  if (u.scheme == "ws" || u.scheme == "http")
    mapped = "ws";
  else if (u.scheme == "wss" || u.scheme == "https")
    mapped = "wss";
  else
    return err(fmt::format("bad relayUrl scheme {}", u.scheme));
  // All four are special schemes, so the change is always allowed; like the
  // URL Standard's setter it drops a port that is the new scheme's default.
  u.scheme = mapped;
  if (u.port && *u.port == default_port(mapped)) u.port.reset();

  const bool loopback = is_loopback(u);
  // Plaintext is refused even for a cloud host. A loopback host gets past this test but still
  // needs allow_loopback in the next one.
  if (mapped == "ws" && !loopback)
    return err(fmt::format("relayUrl must be https/wss (got a plaintext relay at {})", u.has_host() ? u.host : "?"));
  // The ticket goes wherever the reply points: only the cloud's own hosts
  // (and the loopback stand-in of test builds) get it.
  if (!within_domain(u, rule.cloud_domain) && !(loopback && rule.allow_loopback))
    return err(fmt::format("relayUrl host {} is not a Wendral cloud host", u.has_host() ? u.host : "?"));

  // Whatever path and query the relay URL came with are replaced. Each value is form-encoded, so
  // an & or = inside a ticket cannot start another parameter.
  u.opaque_path.reset();
  u.path = {"relay", "connect"};
  u.query = fmt::format("org={}&device={}&ticket={}", form_encode(org_id), form_encode(device_id), form_encode(ticket));
  return u.href();
}

std::string loggable_connect_url(std::string_view url) {
  auto q = url.find('?');
  // Without a question mark q is npos, and substr then returns the whole URL.
  return std::string(url.substr(0, q));
}

std::uint64_t relay_backoff_delay(std::uint32_t attempt, double factor) {
  // Capping the exponent keeps the shift far below the 64-bit width for large attempt counts.
  // Attempt 3 gives 8000, which a factor of 0.5 turns into 4000; attempt 5 gives 32000, which the
  // next line lowers to 30000.
  std::uint64_t base = std::uint64_t{1000} << std::min<std::uint32_t>(attempt, 6);
  base = std::min<std::uint64_t>(base, 30'000);
  // Written as a negation because a comparison with NaN is false, so NaN lands on 0.5 too.
  if (!(factor >= 0.5)) factor = 0.5;  // also NaN
  if (factor > 1.0) factor = 1.0;
  double d = static_cast<double>(base) * factor;
  if (d <= 0) return 0;
  if (d >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

double relay_backoff_factor() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uint64_t bits = gen() >> 12;  // 52 bits
  // A double holds 52-bit integers exactly, so the quotient stays below 1 and the result below
  // 1.0. Bits equal to half the range give 0.75.
  return 0.5 + 0.5 * (static_cast<double>(bits) / static_cast<double>(std::uint64_t{1} << 52));
}

}  // namespace wendral::relay
