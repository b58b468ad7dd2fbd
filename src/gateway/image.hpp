// fetch_image: images of the cloud's own image hosts, fetched natively and
// answered as a data URL, with a size cap and the host rule on every hop.
#pragma once
#include <string>

#include "gateway/state.hpp"

namespace wendral::gateway {

inline constexpr std::size_t kImageCap = 8'388'608;

// https and an allow-listed host (in loopback-cloud builds also loopback
// hosts over http).
bool is_allowed_image_url(const GatewayConfig& config, const net::Url& url);
// At most 3 followed redirects (a 4th fails "too many redirects"); a target
// off the allow-list stops, handing the redirect answer to the caller.
net::RedirectPolicy image_redirect_policy(const GatewayConfig& config);

rt::awaitable<Result<Json>> fetch_image(const GatewayState& state, std::string url);

}  // namespace wendral::gateway
