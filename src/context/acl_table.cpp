// Which window may call what. Edit here, and only here, to change a grant.
#include "context/acl_table.hpp"

#include <array>

namespace wendral::context::acl_data {

using sv = std::string_view;

namespace {

// Every app command of the dispatcher, in key order.
constexpr std::array<sv, 78> kAppCommands{
    "agent_upload_avatar", "apps_for_file", "artifact_download_file", "artifact_print",
    "artifact_save_file", "artifact_save_pdf", "artifact_save_to_files", "artifact_strip_hint_links",
    "artifact_view_register", "artifact_view_release", "auth_refresh_token_get", "auth_status",
    "auth_token_clear", "auth_token_persist", "auth_token_restore", "cache_file_for_open",
    "chat_download_artifact", "chat_download_attachment", "chat_download_file", "chat_put_docx_reviewed",
    "chat_run_replay", "chat_save_artifact", "chat_save_attachment", "chat_save_file", "chat_stream",
    "chat_stream_unsubscribe", "chat_thread_subscribe", "chat_upload_attachment", "claude_auth_begin",
    "claude_auth_complete", "deep_link_scheme", "device_id_elect", "email_view_register",
    "email_view_release", "extract_document", "fetch_image", "gate_decision", "gateway_get_base_urls",
    "gateway_init", "gateway_request", "gateway_set_auth", "hide_menubar_window", "host_os",
    "inbox_subscribe", "inbox_unsubscribe", "ipc_raw_body_probe", "local_mcp_add", "local_mcp_authorize",
    "local_mcp_connect", "local_mcp_list", "local_mcp_relay_status", "local_mcp_remove",
    "mask_extracted_document", "mask_lease_release", "mask_text", "mask_vault_close", "mask_vault_status",
    "mcp_app_register", "mcp_app_release", "members_upload_avatar", "open_external", "open_file_with",
    "org_upload_logo", "present_main_window", "reveal_in_finder", "save_bytes_file", "save_text_file",
    "set_pick_folder", "set_upload_file", "set_upload_path", "space_stream_subscribe",
    "space_stream_unsubscribe", "space_thread_download_attachment", "thread_stream_subscribe",
    "thread_stream_unsubscribe", "unmask_text", "updater_is_enabled", "window_maximize_button_rect",
};

// What the tray window's page needs: the session, the inbox, and showing the
// main window.
constexpr std::array<sv, 13> kMenubarAppCommands{
    "auth_refresh_token_get", "auth_status", "auth_token_clear", "auth_token_persist", "auth_token_restore",
    "device_id_elect", "gateway_init", "gateway_request", "gateway_set_auth", "hide_menubar_window",
    "inbox_subscribe", "inbox_unsubscribe", "present_main_window",
};

// The size of each array here has to match its list. One too large leaves empty names at the end,
// which would turn into permissions called "allow-" for an empty command; one too small does not
// compile.
constexpr std::array<sv, 8> kApp{"bundle_type", "identifier", "name", "platform_version", "register_listener",
                                 "remove_listener", "supports_multiple_windows", "version"};
constexpr std::array<sv, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
// Names may repeat between lists, because the grant key carries the plugin: "new" becomes
// "plugin:image|new" here and "plugin:menu|new" for the menu.
constexpr std::array<sv, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<sv, 22> kMenu{
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text", "text"};
constexpr std::array<sv, 8> kPath{"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                                  "resolve", "resolve_directory"};
// This "close" is in a default set and so reaches both windows as "plugin:resources|close". The
// window's own "close" is a separate key that has to be granted by name.
constexpr std::array<sv, 1> kResources{"close"};
// Both windows receive these, since both capabilities hold "core:default" and that set includes
// "core:tray:default".
constexpr std::array<sv, 12> kTray{"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                   "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                   "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::array<sv, 4> kWebview{"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                     "webview_size"};
// The window queries both windows use; the setters stay ungranted except the
// four the main window's own title bar needs.
constexpr std::array<sv, 28> kWindow{
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
// Registered without being in the default set. The first four are named in kMainPermissions; the
// rest have identifiers but no grant, so calling them is refused. To open one up, for example
// set_title, add "core:window:allow-set-title" to a capability.
constexpr std::array<sv, 20> kWindowExtra{
    "close", "minimize", "start_dragging", "toggle_maximize", "set_title", "show", "hide", "set_focus",
    "set_size", "set_position", "set_decorations", "set_always_on_top", "set_skip_taskbar", "create",
    "destroy", "maximize", "unmaximize", "unminimize", "set_fullscreen", "set_resizable"};
// These are references to other manifests' default sets, not commands. A new "core:" manifest is
// reached by "core:default" only once it is added here, and each one named must have a non-empty
// default set or the build throws.
constexpr std::array<sv, 9> kCoreDefaultMembers{"core:path:default",  "core:event:default",
                                                "core:window:default", "core:webview:default",
                                                "core:app:default",    "core:image:default",
                                                "core:resources:default", "core:menu:default",
                                                "core:tray:default"};

constexpr std::array<sv, 1> kDeepLink{"get_current"};
// Neither capability names these two, so "plugin:deep-link|register" and its counterpart are
// refused in both windows.
constexpr std::array<sv, 2> kDeepLinkExtra{"register", "unregister"};
// Main window only: the menubar capability does not list "dialog:default".
constexpr std::array<sv, 3> kDialog{"message", "open", "save"};
constexpr std::array<sv, 1> kLog{"log"};
// Granted to both windows. The "show" here is "plugin:notification|show" and has no bearing on the
// ungranted "plugin:window|show".
constexpr std::array<sv, 16> kNotification{
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "request_permission", "show"};
constexpr std::array<sv, 2> kOpener{"open_url", "reveal_item_in_dir"};
// Known to the manifest but granted nowhere, so opening a path through this plugin is refused.
constexpr std::array<sv, 1> kOpenerExtra{"open_path"};
// Each pattern is wrapped as an entry like {"url": "tel:*"} and collected under "opener". The
// command check itself does not compare URLs with them; they are read through
// CommandAcl::global_scope.
constexpr std::array<sv, 4> kOpenerUrls{"mailto:*", "tel:*", "http://*", "https://*"};
// The identifier is used exactly as written, with no "allow-" put in front as happens for
// commands.
constexpr std::array<ScopePermission, 1> kOpenerScopes{{{"allow-default-urls", kOpenerUrls}}};
// Both reach the main window through "process:default"; the menubar capability leaves them out.
constexpr std::array<sv, 2> kProcess{"exit", "restart"};
constexpr std::array<sv, 14> kStore{"clear", "delete", "entries", "get", "get_store", "has", "keys",
                                    "length", "load", "reload", "reset", "save", "set", "values"};
constexpr std::array<sv, 4> kUpdater{"check", "download", "download_and_install", "install"};

constexpr std::span<const sv> none{};

// Columns are key, default commands, extra commands, default set members and default scopes. The
// middle three share one type, so swapping two still compiles but changes what the default set
// grants. Keys must be unique, because a second entry with the same key would be ignored when the
// manifests are built.
constexpr std::array<FrameworkManifest, 18> kManifests{{
    {"core", none, none, kCoreDefaultMembers, {}},
    {"core:app", kApp, none, none, {}},
    {"core:event", kEvent, none, none, {}},
    {"core:image", kImage, none, none, {}},
    {"core:menu", kMenu, none, none, {}},
    {"core:path", kPath, none, none, {}},
    {"core:resources", kResources, none, none, {}},
    {"core:tray", kTray, none, none, {}},
    {"core:webview", kWebview, none, none, {}},
    {"core:window", kWindow, kWindowExtra, none, {}},
    {"deep-link", kDeepLink, kDeepLinkExtra, none, {}},
    {"dialog", kDialog, none, none, {}},
    {"log", kLog, none, none, {}},
    {"notification", kNotification, none, none, {}},
    {"opener", kOpener, kOpenerExtra, none, kOpenerScopes},
    {"process", kProcess, none, none, {}},
    {"store", kStore, none, none, {}},
    {"updater", kUpdater, none, none, {}},
}};

// Each entry needs its manifest key in front. "core:default" brings only the window queries, so
// the title bar's four actions are listed separately.
constexpr std::array<sv, 13> kMainPermissions{
    "core:default", "core:window:allow-close", "core:window:allow-minimize", "core:window:allow-start-dragging",
    "core:window:allow-toggle-maximize", "deep-link:default", "dialog:default", "log:default",
    "notification:default", "opener:default", "process:default", "store:default", "updater:default"};
// Without "opener:default", a call to "plugin:opener|open_url" from this window is refused, even
// though the opener's URL scope is stored without a window.
constexpr std::array<sv, 4> kMenubarPermissions{"core:default", "log:default", "notification:default",
                                                "store:default"};

// The main window takes the whole of kAppCommands, so a command added there is granted to it at
// once. The menubar has its own list, whose names must also be in kAppCommands or the build
// throws. The second column is a label pattern; without a wildcard it matches that exact label.
constexpr std::array<CapabilityData, 2> kCapabilities{{
    {"main-capability", "main", kAppCommands, kMainPermissions},
    {"menubar-capability", "menubar", kMenubarAppCommands, kMenubarPermissions},
}};

}  // namespace

// The spans view constexpr arrays of static storage, so they stay valid for the whole run.
std::span<const sv> app_commands() { return kAppCommands; }
std::span<const FrameworkManifest> framework_manifests() { return kManifests; }
std::span<const CapabilityData> capabilities() { return kCapabilities; }

}  // namespace wendral::context::acl_data
