// The driver's headless opener: fetch the sign-in link, follow the redirect
// to the loopback callback only.
#include "shell/invoke/headless_opener.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "local_mcp/oauth_records.hpp"
#include "local_mcp/state.hpp"
#include "net/http.hpp"

namespace wendral::shell {

namespace {
constexpr std::string_view kTarget = "wendral::shell::invoke";
constexpr int kMaxHops = 5;

// The link and the callback carry the state and the code: logs name the
// address without its query.
std::string shown(const net::Url& u) { return local_mcp::log_safe_url(u.href()); }

rt::awaitable<void> follow(net::Client client, net::Url link, std::string callback) {
  net::Url at = std::move(link);
  for (int hop = 0; hop <= kMaxHops; ++hop) {
    net::Request req;
    req.url = at;
    auto r = co_await client.send(std::move(req));
    if (!r) {
      log::warn(kTarget, "headless opener: {} could not be fetched ({})", shown(at), net::error_kind_name(r.error().kind));
      co_return;
    }
    int status = r.value().status;
    auto location = r.value().headers.get("location");
    if (status < 300 || status > 399 || !location) {
      log::info(kTarget, "headless opener: {} answered {}", shown(at), status);
      co_return;
    }
    auto next = net::parse_url(*location, &at);
    if (!next) {
      log::warn(kTarget, "headless opener: {} redirected to an address that does not parse", shown(at));
      co_return;
    }
    net::Url without_query = next.value();
    without_query.query.reset();
    without_query.fragment.reset();
    if (without_query.href() != callback) {
      log::warn(kTarget, "headless opener: not following a redirect to {} (not the sign-in's callback)",
                shown(next.value()));
      co_return;
    }
    at = std::move(next.value());
  }
}
}  // namespace

OpenUrl headless_opener() {
  net::ClientOptions o;
  o.user_agent = "wendral-invoke headless opener";
  o.redirect = net::redirect_none();
  o.connect_timeout = net::Millis(10'000);
  o.overall_timeout = net::Millis(60'000);
  auto built = net::Client::build(std::move(o));
  if (!built) throw std::runtime_error("headless opener: " + built.error().message);
  auto client = std::make_shared<net::Client>(std::move(built.value()));
  return [client](std::string url) -> rt::awaitable<std::optional<std::string>> {
    auto link = net::parse_url(url);
    if (!link) co_return "not a valid URL: " + link.error();
    std::optional<std::string> redirect;
    if (link->query) redirect = local_mcp::callback_param(*link->query, "redirect_uri");
    if (!redirect) co_return std::string("the sign-in link names no redirect_uri");
    rt::spawn(follow(*client, std::move(link.value()), *redirect));
    co_return std::nullopt;
  };
}

}  // namespace wendral::shell
