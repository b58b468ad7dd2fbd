// Fuzzes the URL parser: a parsed URL's href parses again to the same href,
// with or without the base it was resolved against, and its pieces can be
// read. The first input byte chooses whether the rest splits into a base and
// an input at the first newline.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/url.hpp"

using namespace wendral::net;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

void round_trip(const Url& url) {
  const std::string href = url.href();
  auto again = parse_url(href);
  check(again.ok());
  check(again->href() == href);
  check(again->scheme == url.scheme && again->host == url.host && again->port == url.port);
  // The pieces a request is built from are all readable.
  (void)url.origin();
  (void)url.href_without_fragment();
  (void)url.host_and_port();
  (void)url.pathname();
  (void)url.search();
  (void)url.hash();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) return 0;
    auto base = parse_url(text.substr(0, nl));
    if (!base) return 0;
    round_trip(*base);
    if (auto u = parse_url(text.substr(nl + 1), &*base)) round_trip(*u);
    return 0;
  }
  if (auto u = parse_url(text)) round_trip(*u);
  return 0;
}
