// Where and when the relay connects: the connect URL made from a ticket
// reply (scheme mapping, the plaintext-only-on-loopback rule, the cloud's own
// domains), and the back-off between attempts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace wendral::relay {

// The relay hosts a build accepts: the cloud's own domain and its
// subdomains, and loopback hosts when the build accepts a loopback cloud.
struct RelayHostRule {
  std::string cloud_domain = "wendral.ai";
  bool allow_loopback = false;
};
RelayHostRule default_relay_host_rule();

// "wss://host/relay/connect?org=..&device=..&ticket=.." from the ticket's
// relay URL, or the failure text the relay status shows.
Result<std::string, std::string> relay_connect_url(std::string_view relay_url, std::string_view org_id,
                                                   std::string_view device_id, std::string_view ticket,
                                                   const RelayHostRule& rule = default_relay_host_rule());

// application/x-www-form-urlencoded bytes of one value (space as "+").
std::string form_encode(std::string_view value);

// A connect URL fit for a log line: its query (which holds the ticket) cut.
std::string loggable_connect_url(std::string_view url);

// Milliseconds: 1000 << min(attempt, 6), at most 30000, times the factor
// clamped to [0.5, 1.0].
std::uint64_t relay_backoff_delay(std::uint32_t attempt, double factor);
// Uniform in [0.5, 1.0) from a per-thread generator (52 random bits).
double relay_backoff_factor();

}  // namespace wendral::relay
