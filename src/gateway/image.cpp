// fetch_image: images of the cloud's image hosts fetched natively and answered as data URLs.
#include "gateway/image.hpp"

#include <fmt/format.h>

#include "gateway/encoding.hpp"
#include "gateway/request.hpp"

namespace wendral::gateway {

// Fetches an image over the network and hands it back as a data URL, letting only permitted hosts
// be contacted. One host rule serves both the URL the caller passes and the redirect targets seen
// by the policy. The answer then has to pass status, declared size, media type and actual size, in
// that order, before its bytes are encoded. Refusals by these rules are invalid_argument, while
// transport failures become network errors.
bool is_allowed_image_url(const GatewayConfig& config, const net::Url& url) {
  if (config.loopback_allowed() && is_loopback_host(url) && (url.scheme == "http" || url.scheme == "https"))
    return true;
  if (url.scheme != "https") return false;
  // Hosts are compared whole, so a subdomain of a listed host needs its own entry.
  for (const auto& h : config.image_hosts)
    if (url.host == h) return true;
  return false;
}

net::RedirectPolicy image_redirect_policy(const GatewayConfig& config) {
  // The policy owns a small config with just the fields copied here, so it does not depend on the
  // lifetime of `config`.
  GatewayConfig hosts;
  hosts.image_hosts = config.image_hosts;
  hosts.allow_loopback = config.allow_loopback;
  return [hosts](const std::vector<net::Url>& chain, const net::Url& next, int) {
    if (chain.size() >= 4) return net::RedirectDecision::fail("too many redirects");
    if (is_allowed_image_url(hosts, next)) return net::RedirectDecision::follow();
    // The redirect answer then reaches fetch_image with its 3xx status and is reported there as an
    // http error.
    return net::RedirectDecision::stop();
  };
}

rt::awaitable<Result<Json>> fetch_image(const GatewayState& state, std::string url) {
  auto parsed = net::parse_url(url);
  if (!parsed) co_return GatewayError::invalid_argument(fmt::format("invalid image url: {}", parsed.error()));
  // The first URL is checked here because the redirect policy judges only later targets.
  if (!is_allowed_image_url(state.config(), *parsed))
    co_return GatewayError::invalid_argument(fmt::format("image host not allowed: {}", url));
  net::Request req;
  req.method = "GET";
  req.url = *parsed;
  req.timeout = state.config().tuning.image_timeout;
  auto opened = co_await state.image_client().open(std::move(req));
  if (!opened) co_return gateway_error_from_http(opened.error());
  net::ResponseStream& stream = *opened;
  int status = stream.status();
  if (status < 200 || status > 299) {
    std::string text = co_await read_text_or_empty(stream);
    co_return GatewayError::http(static_cast<std::uint16_t>(status), std::move(text));
  }
  // Refuses early, before any body is read. The length may be absent, so the loop below counts the
  // bytes as well.
  if (auto declared = stream.content_length(); declared && *declared > kImageCap)
    co_return GatewayError::invalid_argument(fmt::format("image too large: {} bytes", *declared));
  std::string ct = content_type_text(stream.headers());
  // Only a well-formed image media type goes into the data URL, and only
  // its type/subtype: parameters could carry "," or ";" into the URL.
  std::string essence;
  if (ct.rfind("image/", 0) == 0)
    if (auto type = net::parse_media_type(ct)) essence = type->essence();
  // An empty essence, left by a wrong prefix or a type that does not parse, fails here too.
  // "image/png; charset=x" passes as "image/png".
  if (essence.rfind("image/", 0) != 0)
    co_return GatewayError::invalid_argument(fmt::format("proxied response is not an image (content-type: '{}')", ct));
  std::string buf;
  for (;;) {
    auto chunk = co_await stream.next_chunk();
    if (!chunk) co_return gateway_error_from_http(chunk.error());
    if (!*chunk) break;
    // Tested before appending, so `buf` never grows beyond the cap; exactly 8,388,608 bytes are
    // accepted and encode to 11,184,812 characters.
    if (buf.size() + (*chunk)->size() > kImageCap)
      co_return GatewayError::invalid_argument(fmt::format("image too large: exceeds {} bytes", kImageCap));
    buf += **chunk;
  }
  co_return Json("data:" + essence + ";base64," + base64_encode(buf));
}

}  // namespace wendral::gateway
