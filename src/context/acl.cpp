// Command permissions: the manifests, the window capabilities and the grant table derived from them.
#include "context/acl.hpp"

#include <stdexcept>

#include "context/acl_table.hpp"

namespace wendral::context {

namespace {

// Permission identifiers use hyphens where commands use underscores, so "auth_status" is found as
// "allow-auth-status". The command lists inside a permission keep the underscores, because they
// become the keys a call is looked up by.
std::string kebab(std::string_view command) {
  std::string k(command);
  for (char& c : k)
    if (c == '_') c = '-';
  return k;
}

CommandPermission allow_permission(std::string_view command) {
  return {"allow-" + kebab(command), {std::string(command)}, {}, std::nullopt, std::nullopt};
}

// An allow and a deny permission exist for each app command, but neither takes effect until a
// capability names it. No default set is made, so asking this manifest for "default" throws.
PermissionManifest app_manifest() {
  PermissionManifest m;
  for (auto c : acl_data::app_commands()) {
    auto allow = allow_permission(c);
    m.permissions.emplace(allow.identifier, allow);
    CommandPermission deny{"deny-" + kebab(c), {}, {std::string(c)}, std::nullopt, std::nullopt};
    m.permissions.emplace(deny.identifier, deny);
  }
  return m;
}

// Default commands are registered and also listed in the default set; extra commands are only
// registered, so a capability has to name them one by one.
PermissionManifest framework_manifest(const acl_data::FrameworkManifest& data) {
  PermissionManifest m;
  PermissionSet def{"default", "", {}};
  for (auto c : data.default_commands) {
    auto p = allow_permission(c);
    // The identifier must be copied into the set before the next line moves p away.
    def.permissions.push_back(p.identifier);
    m.permissions.emplace(p.identifier, std::move(p));
  }
  for (auto c : data.extra_commands) {
    auto p = allow_permission(c);
    m.permissions.emplace(p.identifier, std::move(p));
  }
  // These stay unresolved text until GrantBuilder::add follows them, when every manifest exists,
  // so the order of the manifests in the table does not matter.
  for (auto member : data.default_set_members) def.permissions.emplace_back(member);
  for (const auto& scope : data.default_scopes) {
    // Empty command lists together with a scope list are what GrantBuilder::add takes as the sign
    // of a scope-only permission.
    CommandPermission p{std::string(scope.identifier), {}, {}, std::vector<Json>{}, std::nullopt};
    for (auto url : scope.allow_urls) p.scope_allow->push_back(Json{{"url", url}});
    def.permissions.push_back(p.identifier);
    m.permissions.emplace(p.identifier, std::move(p));
  }
  if (!def.permissions.empty()) m.default_set = std::move(def);
  return m;
}

// "core:window:allow-close" -> ("core:window", "allow-close"); an
// unqualified member belongs to the set's own manifest.
std::pair<std::string, std::string> split_ref(std::string_view ref, std::string_view own_manifest) {
  // The last colon separates, because a manifest key can hold one itself: splitting
  // "core:window:allow-close" at the first would look in the manifest "core".
  const auto colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {std::string(own_manifest), std::string(ref)};
  return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

class GrantBuilder {
 public:
  GrantBuilder(CommandAcl& acl, const acl_data::CapabilityData& cap) : acl_(acl), cap_(cap) {}

  // Expands "default" by recursion: "core:default" leads to "core:path:default", then to
  // "allow-join", and ends as a grant under "plugin:path|join". An unknown name throws, so a
  // misspelt table entry stops the whole build. Default sets must not refer back to each other, as
  // only a non-default identifier ends the recursion.
  void add(std::string_view manifest_key, std::string_view identifier) {
    const auto m = acl_.manifests.find(std::string(manifest_key));
    if (m == acl_.manifests.end()) throw std::logic_error("unknown permission manifest " + std::string(manifest_key));
    if (identifier == "default") {
      if (!m->second.default_set) throw std::logic_error(std::string(manifest_key) + " has no default set");
      for (const auto& member : m->second.default_set->permissions) {
        auto [key, id] = split_ref(member, manifest_key);
        add(key, id);
      }
      return;
    }
    const auto p = m->second.permissions.find(std::string(identifier));
    if (p == m->second.permissions.end())
      throw std::logic_error("unknown permission " + std::string(manifest_key) + ":" + std::string(identifier));
    const std::string prefix = manifest_key == kAppManifest ? "" : plugin_prefix(manifest_key);
    // Grants are appended, so a command both capabilities allow, such as "plugin:window|title",
    // holds one grant for each window.
    for (const auto& c : p->second.allow) acl_.allowed[prefix + c].push_back(grant());
    for (const auto& c : p->second.deny) acl_.denied[prefix + c].push_back(grant());
    if (p->second.allow.empty() && p->second.deny.empty() && (p->second.scope_allow || p->second.scope_deny)) {
      // Scopes are stored by plugin alone; the capability's window is not recorded with them.
      auto& scope = acl_.global_scopes[plugin_name(manifest_key)];
      if (p->second.scope_allow)
        scope.allow.insert(scope.allow.end(), p->second.scope_allow->begin(), p->second.scope_allow->end());
      if (p->second.scope_deny)
        scope.deny.insert(scope.deny.end(), p->second.scope_deny->begin(), p->second.scope_deny->end());
    }
  }

 private:
  static std::string plugin_name(std::string_view manifest_key) {
    return std::string(manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key);
  }
  static std::string plugin_prefix(std::string_view manifest_key) {
    return "plugin:" + plugin_name(manifest_key) + "|";
  }
  // With no webview patterns, the match rests on the window label alone.
  CommandGrant grant() const {
    return CommandGrant{GrantContext{true, {}}, {Glob(std::string(cap_.window))}, {}, std::nullopt};
  }

  CommandAcl& acl_;
  const acl_data::CapabilityData& cap_;
};

bool glob_match(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi, ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      // Backtracks to the last star and lets it take one more character. For "a*c" on "abcc", the
      // star first takes nothing, then "b", then "bc", after which the final "c" matches.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool grant_matches(const CommandGrant& g, const Caller& caller) {
  // Every grant of this table is local; a remote grant would need the page
  // URL, which the check is not given, so it never matches.
  if (!g.context.local || !caller.local_page) return false;
  // One match in either list is enough, and an empty list matches nothing.
  for (const auto& w : g.webviews)
    if (w.matches(caller.webview)) return true;
  for (const auto& w : g.windows)
    if (w.matches(caller.window)) return true;
  return false;
}

}  // namespace

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

std::string acl_refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

std::span<const std::string_view> app_command_names() { return acl_data::app_commands(); }

CommandAcl build_command_acl() {
  CommandAcl acl;
  // All manifests must be in place before the first grant, since add looks them up and throws on a
  // missing one.
  acl.manifests.emplace(std::string(kAppManifest), app_manifest());
  for (const auto& m : acl_data::framework_manifests()) acl.manifests.emplace(std::string(m.key), framework_manifest(m));
  for (const auto& cap : acl_data::capabilities()) {
    GrantBuilder b(acl, cap);
    for (auto c : cap.app_commands) b.add(kAppManifest, "allow-" + kebab(c));
    for (auto ref : cap.permissions) {
      // The empty own manifest means a capability's reference has to be qualified; a bare
      // "allow-close" would throw.
      auto [key, id] = split_ref(ref, "");
      b.add(key, id);
    }
  }
  return acl;
}

AccessDecision CommandAcl::resolve_command_access(std::string_view key, const Caller& caller) const {
  AccessDecision d;
  if (key == kChannelDataFetchCommand) {
    // Allowed with an empty grant list, so callers must test allowed and not whether grants is
    // empty.
    d.allowed = true;
    return d;
  }
  const std::string k(key);
  // Denials are checked first, so one matching denial outweighs any number of allowing grants.
  if (auto it = denied.find(k); it != denied.end()) {
    for (const auto& g : it->second)
      if (grant_matches(g, caller)) {
        d.refusal = acl_refusal(key);
        return d;
      }
  }
  if (auto it = allowed.find(k); it != allowed.end()) {
    // The decision points into this table's vectors, so it must not outlive the CommandAcl or a
    // change to its grants.
    for (const auto& g : it->second)
      if (grant_matches(g, caller)) d.grants.push_back(&g);
  }
  d.allowed = !d.grants.empty();
  if (!d.allowed) d.refusal = acl_refusal(key);
  return d;
}

// Takes the name without "core:", and returns null when no granted permission brought a scope for
// that plugin.
const ScopeEntries* CommandAcl::global_scope(std::string_view plugin) const {
  auto it = global_scopes.find(std::string(plugin));
  return it == global_scopes.end() ? nullptr : &it->second;
}

}  // namespace wendral::context
