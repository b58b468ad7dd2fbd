// Command permissions: the permission manifests, the two window capabilities
// and the grant table derived from them. Every page call is checked here
// before a plugin or the dispatcher sees it.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace wendral::context {

// The key of the app's own manifest.
inline constexpr std::string_view kAppManifest = "__app-acl__";

// The framework's channel-data fetch (a page pulling a channel message's
// payload) is the one key that is never checked.
inline constexpr std::string_view kChannelDataFetchCommand = "plugin:__wendral__|fetch_channel_data";

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow;  // unqualified command names
  std::vector<std::string> deny;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Own-manifest identifiers ("allow-close") or "<manifest key>:<identifier>".
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

// A label pattern: '*' any run, '?' any one character; everything else literal.
class Glob {
 public:
  explicit Glob(std::string pattern) : pattern_(std::move(pattern)) {}
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

struct GrantContext {
  bool local = true;        // the application's own pages
  std::string remote_url;  // pattern for remote grants (none in this table)
};

struct CommandGrant {
  GrantContext context;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeEntries {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// Who is calling: the window and webview labels and whether the calling page
// is one of the application's own (served from its local origin).
struct Caller {
  std::string_view window;
  std::string_view webview;
  bool local_page = true;
};

struct AccessDecision {
  bool allowed = false;
  std::vector<const CommandGrant*> grants;  // the matching grants when allowed
  std::string refusal;                      // "Command {} not allowed by ACL" when refused
  explicit operator bool() const { return allowed; }
};

class CommandAcl {
 public:
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeEntries> command_scopes;
  std::map<std::string, ScopeEntries> global_scopes;

  AccessDecision resolve_command_access(std::string_view key, const Caller& caller) const;
  // Window-only form: the webview carries the window's label.
  AccessDecision resolve_command_access(std::string_view key, std::string_view window, bool local_page) const {
    return resolve_command_access(key, Caller{window, window, local_page});
  }
  const ScopeEntries* global_scope(std::string_view plugin) const;

  // The shape of the platform's permission hook: the refusal text, or
  // nothing when the call may go on.
  std::optional<std::string> refusal_for(std::string_view window, std::string_view key, bool local_page = true) const {
    auto d = resolve_command_access(key, window, local_page);
    if (d.allowed) return std::nullopt;
    return std::move(d.refusal);
  }
};

// "Command {} not allowed by ACL" with the key exactly as called.
std::string acl_refusal(std::string_view key);

// The app commands the page may call, in key order.
std::span<const std::string_view> app_command_names();

// Builds the manifests and the grant table of the two capabilities.
CommandAcl build_command_acl();

}  // namespace wendral::context
