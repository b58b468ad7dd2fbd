// The WebKit callbacks one file of the GTK layer defines and another wires
// up: scheme handlers, the fallback message handler, navigation signals.
#pragma once
#include <webkit2/webkit2.h>

#include "platform/app_impl.hpp"

namespace wendral::platform {

struct NativeState;

// IPC transport (data: the NativeState; for the fallback, the GtkAppWindow).
void on_ipc_request(WebKitURISchemeRequest* req, gpointer data);
gboolean on_fallback_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);

// Page scheme (data: the NativeState) and the application's custom schemes.
void on_page_request(WebKitURISchemeRequest* req, gpointer data);
struct CustomSchemeData {
  NativeState* ns;
  const CustomScheme* scheme;
};
void on_custom_request(WebKitURISchemeRequest* req, gpointer data);

// Navigation signals of a window's web view (data: the GtkAppWindow).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
gboolean on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

}  // namespace wendral::platform
