// The forwardable-header rule.
#include "local_mcp/headers.hpp"

#include <array>
#include <string>

#include "core/ascii.hpp"

namespace wendral::local_mcp {

namespace {
// Folds the name once, then refuses an exact match in the first table or a prefix from the second,
// so entries must stay lower case. "CF-Ray" is refused through "cf-", while "cf" and an empty name
// pass.
constexpr std::array<std::string_view, 10> kRefused = {
    "te", "host", "upgrade", "trailer", "connection", "keep-alive", "authorization", "content-length",
    "transfer-encoding", "proxy-authorization"};
constexpr std::array<std::string_view, 4> kRefusedPrefixes = {"cf-", "x-internal-", "x-wendral-", "x-forwarded-"};
}  // namespace

bool forwardable_header(std::string_view name) {
  const std::string folded = ascii::to_lower(name);
  for (auto r : kRefused)
    if (folded == r) return false;
  for (auto p : kRefusedPrefixes)
    if (folded.starts_with(p)) return false;
  return true;
}

}  // namespace wendral::local_mcp
