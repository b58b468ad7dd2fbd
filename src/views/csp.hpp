// Content-Security-Policy texts of the view scheme: the policies built per
// answer, the rewrite of an MCP app's own policy, and the sources an
// artifact may load images from.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::views {

// The view scheme's own origin.
inline constexpr std::string_view kShellOrigin = "wendral-artifact://localhost";

// Trims Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view s);

// The directives of a policy text one at a time: pieces between ";",
// trimmed, empty ones skipped, and those whose name is in `dropped` (ASCII
// case-insensitive, whole name) left out.
class KeptDirectives {
 public:
  KeptDirectives(std::string_view policy, std::vector<std::string_view> dropped)
      : rest_(policy), dropped_(std::move(dropped)) {}
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  bool done_ = false;
  std::vector<std::string_view> dropped_;
};
// The directive name of a trimmed piece: its first white-space-separated word.
std::string_view directive_name(std::string_view directive);

// The stored policy of an MCP app. Its own frame-src, object-src, base-uri,
// frame-ancestors, report-uri and report-to go; frame-src, object-src and
// base-uri 'none' and frame-ancestors of `app_origins` are appended. When
// the policy's script sources would block an inline script, the hash of
// the Connection-neuter prelude is added to them so that it still runs
// first.
std::string mcp_app_csp(std::string_view csp, const std::vector<std::string>& app_origins,
                        std::string_view prelude_hash_source);

// "'sha256-<base64>'" of a script text.
std::string script_hash_source(std::string_view script);

std::string frame_ancestors_text(const std::vector<std::string>& app_origins);
std::string shell_csp(const std::vector<std::string>& app_origins);
std::string email_view_csp(bool remote_images, const std::vector<std::string>& app_origins);
std::string artifact_csp(const std::vector<std::string>& rendition_sources,
                         const std::vector<std::string>& app_origins);

// An https source of at least 26 bytes ending in "/v2/attachment-renditions/".
bool is_rendition_source(std::string_view source);
// The rendition sources of the application's policy: of the first piece
// that begins with "img-src ", the sources is_rendition_source accepts.
std::vector<std::string> rendition_sources(std::string_view app_policy);

}  // namespace wendral::views
