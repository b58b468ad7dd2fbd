// Which URLs a server sign-in may touch. Authorization-server metadata, the
// registration and token endpoints and the sign-in page all come from what
// the MCP server (or its metadata) says, so a hostile server could point the
// client at the cloud's instance-metadata service or at other machines of the
// user's network. Two rules decide:
//  - `authorization_server_allowed`, the narrow rule of the fallback
//    discovery: the server's own host, loopback, or the server's own private
//    network;
//  - `fetch_refusal`, the rule for every other discovery, registration and
//    token fetch: any public host, but private, loopback, link-local and
//    metadata addresses only for servers that are themselves on loopback (or
//    as the narrow rule allows).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "net/url.hpp"

namespace wendral::local_mcp {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// 0.0.0.0/8, 255.255.255.255, 169.254.0.0/16, 224.0.0.0/4 and the three
// documentation ranges.
bool ipv4_blocked(const Ipv4& a);
// ::, ff00::/8, fe80::/10, fc00::/7, and ::ffff:a.b.c.d with a blocked IPv4 part.
bool ipv6_blocked(const Ipv6& a);

// The host of `url` as the rules compare it: trailing full stops removed,
// lower case, without the brackets of an IPv6 literal.
std::string normalised_host(const net::Url& url);

// True when the candidate authorization server may be used for `server`.
bool authorization_server_allowed(const net::Url& server, const net::Url& candidate);

// True when the server itself runs on this machine (127.0.0.0/8, ::1,
// "localhost" and its subdomains).
bool on_loopback(const net::Url& url);

// Nothing when the sign-in of `server` may fetch `target`; otherwise the
// reason, a phrase naming the target's host ("`169.254.169.254` is a
// link-local or metadata address").
std::optional<std::string> fetch_refusal(const net::Url& server, const net::Url& target);

// Nothing when the sign-in page may be opened in the browser: https, or http
// to this machine in builds for a loopback cloud; otherwise the sentence.
std::optional<std::string> sign_in_link_refusal(const net::Url& link);

}  // namespace wendral::local_mcp
