// The permission data, kept in one table (acl_table.cpp); acl.cpp derives the
// manifests and grants from it.
#pragma once
#include <span>
#include <string_view>

namespace wendral::context::acl_data {

// A framework manifest: the commands its default set allows, the commands
// it offers outside the default set, the members of a default set made of
// other sets, and the scope-only permissions of the default set.
struct ScopePermission {
  std::string_view identifier;
  std::span<const std::string_view> allow_urls;  // {"url": ...} entries
};
struct FrameworkManifest {
  std::string_view key;
  std::span<const std::string_view> default_commands;
  std::span<const std::string_view> extra_commands;
  std::span<const std::string_view> default_set_members;
  std::span<const ScopePermission> default_scopes;
};

// Permission references of a capability: "<manifest key>:<identifier>".
struct CapabilityData {
  std::string_view identifier;
  std::string_view window;
  std::span<const std::string_view> app_commands;  // each becomes "allow-<k>"
  std::span<const std::string_view> permissions;
};

std::span<const std::string_view> app_commands();
std::span<const FrameworkManifest> framework_manifests();
std::span<const CapabilityData> capabilities();

}  // namespace wendral::context::acl_data
