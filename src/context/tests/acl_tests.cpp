// Tests of the command permissions: grants per window, refusal texts, label and glob matching.
#include <gtest/gtest.h>

#include <set>

#include "context/acl.hpp"

using namespace wendral::context;

namespace {

// Checks which commands each window may call by asking one built command ACL about many keys,
// labels and origins. The ACL is built on the first use and then shared; the tests only read it,
// so they can run in any order. Most checks reduce a decision to yes or no, while others read the
// refusal text, the grants, the manifests and the scopes directly. The expected lists are exact,
// so a change to the granted commands has to be made here too.
const CommandAcl& acl() {
  static const CommandAcl a = build_command_acl();
  return a;
}

// Drops the refusal text and the grants of the decision. Leaving out the last argument asks on
// behalf of a local page.
bool allowed(std::string_view key, std::string_view window, bool local = true) {
  return acl().resolve_command_access(key, window, local).allowed;
}

// Compared as a whole set, so a command newly granted to the menubar fails the test until it is
// listed here, and so does one that loses its grant.
const std::set<std::string_view> kMenubarApp{
    "auth_refresh_token_get", "auth_status", "auth_token_clear", "auth_token_persist", "auth_token_restore",
    "device_id_elect", "gateway_init", "gateway_request", "gateway_set_auth", "hide_menubar_window",
    "inbox_subscribe", "inbox_unsubscribe", "present_main_window"};

}  // namespace

TEST(CommandAcl, MainReachesEveryAppCommandMenubarExactlyItsThirteen) {
  const auto names = app_command_names();
  ASSERT_EQ(names.size(), 78u);
  // The order matters beyond tidiness: the last test runs a binary search over these names.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // A set drops repeats, so equal sizes mean that no name occurs twice.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  std::set<std::string_view> menubar;
  for (auto name : names) {
    EXPECT_TRUE(allowed(name, "main")) << name;
    if (allowed(name, "menubar")) menubar.insert(name);
    EXPECT_FALSE(allowed(name, "artifact-print-0123456789abcdef0123456789abcdef")) << name;
    // The label alone is not enough: main is refused the same commands when the page is not local.
    EXPECT_FALSE(allowed(name, "main", /*local=*/false)) << name;
  }
  EXPECT_EQ(menubar, kMenubarApp);
  // Every app command has its allow and deny permission in the app manifest.
  const auto& app = acl().manifests.at(std::string(kAppManifest));
  // One allow and one deny permission per command, so 78 names give 156. The identifiers use
  // hyphens where the command has underscores.
  EXPECT_EQ(app.permissions.size(), 2 * names.size());
  EXPECT_EQ(app.permissions.at("allow-gateway-request").allow, std::vector<std::string>{"gateway_request"});
  EXPECT_EQ(app.permissions.at("deny-mask-vault-status").deny, std::vector<std::string>{"mask_vault_status"});
  EXPECT_FALSE(app.default_set);
}

TEST(CommandAcl, KeysResolvedPerWindow) {
  struct Case {
    std::string_view key;
    bool main, menubar;
  };
  // Close pairs are deliberate: toggle_maximize is for main alone, but internal_toggle_maximize is
  // for both windows. The last rows show that a key must match exactly, with no trimming, case
  // folding or swapping of hyphen and underscore.
  const Case cases[] = {
      {"chat_stream", true, false},
      {"gateway_request", true, true},
      {"inbox_subscribe", true, true},
      {"present_main_window", true, true},
      {"gate_decision", true, false},
      {"unmask_text", true, false},
      {"mask_vault_close", true, false},
      {"mask_vault_status", true, false},
      {"plugin:window|close", true, false},
      {"plugin:window|minimize", true, false},
      {"plugin:window|start_dragging", true, false},
      {"plugin:window|toggle_maximize", true, false},
      {"plugin:window|is_maximized", true, true},
      {"plugin:window|internal_toggle_maximize", true, true},
      {"plugin:window|set_title", false, false},
      {"plugin:window|hide", false, false},
      {"plugin:window|show", false, false},
      {"plugin:event|emit", true, true},
      {"plugin:store|set", true, true},
      {"plugin:log|log", true, true},
      {"plugin:notification|notify", true, true},
      {"plugin:app|version", true, true},
      {"plugin:dialog|open", true, false},
      {"plugin:opener|open_url", true, false},
      {"plugin:updater|check", true, false},
      {"plugin:process|restart", true, false},
      {"plugin:deep-link|get_current", true, false},
      {"plugin:core:window|close", false, false},  // manifest keys are not command keys
      {"plugin:window|Close", false, false},
      {"foo", false, false},
      {"Chat_stream", false, false},
      {"chat_stream ", false, false},
      {" chat_stream", false, false},
      {"chat-stream", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(c.key, "main"), c.main) << c.key;
    EXPECT_EQ(allowed(c.key, "menubar"), c.menubar) << c.key;
  }
}

TEST(CommandAcl, RefusalQuotesTheKeyExactlyAsSent) {
  // Known, unknown and odd keys get the same wording, and the quote in the last one must come back
  // unescaped.
  for (std::string_view key : {"chat_stream", "plugin:window|set_title", "foo", "Chat Stream", "x|y\"z"}) {
    const auto d = acl().resolve_command_access(key, "menubar", true);
    EXPECT_FALSE(d.allowed);
    EXPECT_EQ(d.refusal, "Command " + std::string(key) + " not allowed by ACL");
  }
  const auto ok = acl().resolve_command_access("chat_stream", "main", true);
  EXPECT_TRUE(ok.allowed);
  EXPECT_TRUE(ok.refusal.empty());
  // Stops the test here if the list is empty, since the next line reads its first element.
  ASSERT_EQ(ok.grants.size(), 1u);
  EXPECT_TRUE(ok.grants[0]->context.local);
  // Both windows' grants are on a shared command; the main window's comes first.
  const auto& shared = acl().allowed.at("gateway_request");
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].windows[0].pattern(), "main");
  EXPECT_EQ(shared[1].windows[0].pattern(), "menubar");
}

TEST(CommandAcl, LabelsMatchExactlyAndWebviewLabelsCount) {
  // The label is plain text to be matched, so a label of "*" does not act as a pattern.
  for (std::string_view label : {"Main", "main ", "mainx", "menubar2", "", "*"}) EXPECT_FALSE(allowed("host_os", label));
  // A webview labelled like a granted window does not make another window's
  // call pass: grants carry no webview patterns here.
  EXPECT_FALSE(acl().resolve_command_access("host_os", Caller{"artifact-print-1", "main", true}).allowed);
  // The mirror case: the window label comes first in Caller, and it decides even when the webview
  // label is unknown.
  EXPECT_TRUE(acl().resolve_command_access("host_os", Caller{"main", "whatever", true}).allowed);
  // The channel-data fetch is exempt from the check.
  EXPECT_TRUE(acl().resolve_command_access(kChannelDataFetchCommand, "artifact-print-1", false).allowed);
  // With no resolved deny entries, the refusals in these tests come from a missing grant and not
  // from an explicit denial.
  EXPECT_TRUE(acl().denied.empty());
  EXPECT_TRUE(acl().command_scopes.empty());
}

TEST(CommandAcl, GlobMatching) {
  // A pattern must cover the whole text: "*x" fails on "xyz" because "yz" is left over. "?" takes
  // exactly one character, while "*" may take none or run across hyphens, as with "1-2" in the
  // artifact row.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"main", "main", true},         {"main", "mai", false},        {"main*", "main-2", true},
      {"*", "", true},                {"a?c", "abc", true},          {"a?c", "ac", false},
      {"artifact-*-x", "artifact-1-2-x", true}, {"*x", "xyz", false},
  };
  for (auto [p, s, want] : cases) EXPECT_EQ(Glob(std::string(p)).matches(s), want) << p << " ~ " << s;
}

TEST(CommandAcl, OpenerGlobalScopeAndManifests) {
  const ScopeEntries* opener = acl().global_scope("opener");
  ASSERT_NE(opener, nullptr);
  std::vector<std::string> urls;
  for (const auto& e : opener->allow) urls.push_back(e.at("url").get<std::string>());
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener->deny.empty());
  EXPECT_EQ(acl().global_scopes.size(), 1u);
  // A manifest without a global scope answers null, so callers must test the pointer before they
  // use it.
  EXPECT_EQ(acl().global_scope("window"), nullptr);
  // Listed in byte order, which is why the underscore name comes before "core"; the loop below
  // must meet the manifests in this order.
  const std::vector<std::string> keys{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                      "deep-link", "dialog", "log", "notification", "opener", "process", "store",
                                      "updater"};
  std::vector<std::string> got;
  for (const auto& [k, m] : acl().manifests) got.push_back(k);
  EXPECT_EQ(got, keys);
  // Every plugin command granted to the menubar is granted to main as well.
  for (const auto& [key, grants] : acl().allowed) {
    if (allowed(key, "menubar")) {
      EXPECT_TRUE(allowed(key, "main")) << key;
    }
    // Begin and end come from separate calls, so app_command_names must give the same underlying
    // range each time.
    EXPECT_TRUE(key.starts_with("plugin:") || std::binary_search(app_command_names().begin(), app_command_names().end(),
                                                                 std::string_view(key)))
        << key;
  }
}
