// Navigation of the application's windows: which loads stay in the window,
// which go to the system opener, and what a new document or a lost web
// process means for the page's channels.
#include <cstring>

#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "platform/gtk/handlers.hpp"
#include "platform/gtk/log_channel.hpp"
#include "platform/gtk/window.hpp"
#include "platform/ipc_wire.hpp"

namespace wendral::platform {

namespace {
bool allowed_in_app(const std::string& uri, const Registrations& reg) {
  std::vector<std::string> schemes;
  schemes.reserve(reg.schemes.size());
  for (const auto& s : reg.schemes) schemes.push_back(s.name);
  return wire::may_navigate(uri, kAppOrigin, schemes);
}

}  // namespace

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* u = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  std::string uri = u ? u : "";
  auto ns = w->ns_.lock();
  auto app = ns ? ns->app.lock() : nullptr;
  if (!app || allowed_in_app(uri, app->reg)) return FALSE;
  webkit_policy_decision_ignore(decision);
  // Only what the user clicked goes to the system opener; loads a page or a
  // frame starts on its own are just stopped.
  auto kind = webkit_navigation_action_get_navigation_type(nav);
  if ((kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) &&
      app->reg.opener) {
    app->reg.opener(uri);
  } else {
    log::warn(kLog, "navigation: blocked a load away from the application in window `{}`", w->label_);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  start_mark(event == WEBKIT_LOAD_STARTED     ? "load started"
             : event == WEBKIT_LOAD_REDIRECTED ? "load redirected"
             : event == WEBKIT_LOAD_COMMITTED  ? "load committed"
                                               : "load finished",
             w->label_);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  w->new_page();
  // The policy check cannot tell the top frame from others, so a top frame
  // that arrived somewhere else anyway (a frame scheme, data:) goes home.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && !wire::on_origin(uri, kAppOrigin) && std::strcmp(uri, "about:blank") != 0) {
    log::warn(kLog, "navigation: window `{}` left the application; loading it again", w->label_);
    webkit_web_view_load_uri(view, w->home_.c_str());
  }
}

gboolean on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  log::error(kLog, "window: the web process of `{}` ended ({})", w->label_, int(reason));
  if (auto s = w->sink()) s->mark_gone();
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace wendral::platform
