// View ids, the register and release commands, and the MCP app document.
#include "views/registry.hpp"

#include <sys/random.h>

#include <stdexcept>

#include "views/csp.hpp"
#include "views/hint_links.hpp"
#include "views/texts.hpp"

namespace wendral::views {

// Makes and checks view ids, and prepares documents before they are stored in the registries. The
// three register functions share one order: check the id against its route prefix, transform the
// document where needed, then put it, so a refused call leaves the registry unchanged. Ids from
// new_view_id pass that check by construction.
bool is_view_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The result points into `path`, so it is valid only as long as those characters are. Anything
// after the id, such as a query, makes the length wrong and gives nothing.
std::optional<std::string_view> parse_view_id(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  auto id = path.substr(prefix.size());
  if (!is_view_id(id)) return std::nullopt;
  return id;
}

std::string new_view_id() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop continues from what it already has.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) throw std::runtime_error("the system random source failed");
    got += static_cast<std::size_t>(n);
  }
  // Keeps the low four bits: 0xFF becomes 0x4F, so the 13th digit of the id is always "4".
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits: 0xFF becomes 0xBF, so the 17th digit is "8", "9", "a" or "b".
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (int i = 0; i < 16; i++) {
    // High half first: 0xA7 is written as "a7".
    id[2 * i] = kHex[b[i] >> 4];
    id[2 * i + 1] = kHex[b[i] & 15];
  }
  return id;
}

namespace {
// The register commands check the id through the route they serve it on.
bool id_fits(std::string_view prefix, std::string_view id) {
  std::string path(prefix);
  path += id;
  return parse_view_id(path, prefix).has_value();
}
}  // namespace

std::optional<std::string> register_artifact_view(ArtifactRegistry& r, std::string_view id, std::string html) {
  if (!id_fits(kArtifactPrefix, id)) return std::string(kBadViewId);
  // An id already in use has its view replaced.
  r.put(std::string(id), ArtifactView{std::move(html)});
  return std::nullopt;
}

void release_artifact_view(ArtifactRegistry& r, std::string_view id) { r.remove(id); }

std::optional<std::string> register_email_view(EmailRegistry& r, std::string_view id, std::string_view html,
                                               bool remote_images) {
  if (!id_fits(kEmailPrefix, id)) return std::string(kBadViewId);
  // The rewrite runs before the lock is taken.
  EmailView view{strip_hint_links(html, true), remote_images};
  r.put(std::string(id), std::move(view));
  return std::nullopt;
}

std::string mcp_app_document(std::string_view rewritten_html) {
  constexpr std::string_view head = "<!DOCTYPE html><html><head><script>";
  constexpr std::string_view middle = "</script></head><body>";
  constexpr std::string_view tail = "</body></html>";
  const auto prelude = prelude_script();
  std::string doc;
  doc.reserve(head.size() + prelude.size() + middle.size() + rewritten_html.size() + tail.size());
  doc += head;
  // The script must go in byte for byte, without added white space, because register_mcp_app
  // hashes the same prelude_script() text for the policy.
  doc += prelude;
  doc += middle;
  doc += rewritten_html;
  doc += tail;
  return doc;
}

std::optional<std::string> register_mcp_app(McpAppRegistry& r, std::string_view id, std::string_view html,
                                            std::string_view csp, const std::vector<std::string>& app_origins) {
  if (!id_fits(kAppPrefix, id)) return std::string(kBadViewId);
  if (trim_unicode_space(csp).empty()) return std::string(kCspRequired);
  // Computed on the first call that gets this far and then reused, which relies on the prelude
  // staying the same while the process runs.
  static const std::string prelude_hash = script_hash_source(prelude_script());
  McpAppView view{mcp_app_document(strip_hint_links(html, false)), mcp_app_csp(csp, app_origins, prelude_hash)};
  r.put(std::string(id), std::move(view));
  return std::nullopt;
}

}  // namespace wendral::views
