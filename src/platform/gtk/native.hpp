// Native handles of the GTK layer, for code that must talk to GTK or WebKit
// itself (printing a view, tests). Main thread only.
#pragma once
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/ipc.hpp"

namespace wendral::platform {

// Null when the window is not one of the layer's or has been destroyed.
GtkWindow* native_window(Window& window);
WebKitWebView* native_webview(Window& window);

// A web view on the application's web context with every plugin's scripts
// and the application's settings, but no page API: for windows the caller
// builds and owns itself (print windows). Floating; null before the
// application runs.
WebKitWebView* new_content_view(AppHandle& app);

// Runs a script in the window's main frame; done gets the JSON text of the
// result, or an error text with ok false.
void evaluate_script(Window& window, const std::string& script,
                     std::function<void(bool ok, std::string result)> done);

// Starts the first navigation of a window made with load_on_request (no-op
// otherwise, or once it started).
void load_window(Window& window);

// Starts the first navigation of `later` (made with load_on_request) once
// `first` has finished loading its page and the promise returned by `ready`
// (the body of an async function run in that page) has settled, whatever
// its outcome; showing `later` starts it sooner. Call before `first`'s
// load finishes.
void load_after(Window& later, Window& first, std::string ready);

// The GL renderer a new surfaceless EGL context gets; empty when none.
// Any thread.
std::string gl_renderer();

}  // namespace wendral::platform
