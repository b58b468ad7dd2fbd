// Building a window: its web view, user scripts and message handler, the
// configured geometry, and the window signals that become window events.
#include <cstring>

#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "platform/gtk/handlers.hpp"
#include "platform/gtk/log_channel.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/native.hpp"
#include "platform/gtk/window.hpp"
#include "platform/ipc_wire.hpp"

namespace wendral::platform {

namespace {
// Creates native windows with their web views and turns GTK signals into window events. create()
// builds the view with its scripts and message handler, lists the window, connects the signals
// with the GtkAppWindow as raw data, and then starts or defers the first navigation. Events go to
// the application's callback first, and focus, resize and move events are then also emitted to the
// page. The first navigation runs at most once, guarded by load_pending_, whichever of the several
// callers of start_load() comes first. Destruction runs the other way: the handlers and native
// pointers are dropped, the window leaves the list, and the last one ends a running main loop.
constexpr const char* kMessageHandler = "wendral";

// The event is passed by reference because the callback can answer through it: on_delete() reads
// close_prevented() afterwards. Without an application or a callback the event goes nowhere and
// the default applies.
void dispatch_window_event(GtkAppWindow& w, WindowEvent& e) {
  auto ns = w.ns_.lock();
  auto app = ns ? ns->app.lock() : nullptr;
  if (app && app->reg.window_event) {
    try {
      app->reg.window_event(w, e);
    } catch (const std::exception& ex) {
      // Logged and swallowed here because the callers are GTK signal handlers, and an exception
      // must not unwind through GTK's C frames.
      log::error(kLog, "window: event handler failed: {}", ex.what());
    }
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  WindowEvent e;
  e.kind = WindowEvent::Kind::close_requested;
  dispatch_window_event(*w, e);
  // TRUE stops GTK's default handling and the window stays; FALSE lets GTK destroy it, which leads
  // to on_destroy().
  return e.close_prevented() ? TRUE : FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  WindowEvent e;
  e.kind = WindowEvent::Kind::focus_changed;
  // The same handler is connected to focus-in and focus-out, and this field tells them apart.
  // Returning FALSE lets GTK's own focus handling go on.
  e.focused = ev->in != 0;
  dispatch_window_event(*w, e);
  w->emit("window:focus-changed", e.focused);
  return FALSE;
}

// Size from the allocation (reliable with or without a window manager),
// position from configure events.
void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  double s = gtk_widget_get_scale_factor(widget);
  Size size{width * s, height * s};
  // Allocation also runs when nothing changed, so repeats are dropped. The flag lets the first one
  // through whatever its size. 800x600 at scale 1 is reported once; the same window at scale 2
  // becomes 1600x1200 and is reported again.
  if (w->has_geometry_ && size.width == w->last_size_.width && size.height == w->last_size_.height) return;
  w->has_geometry_ = true;
  w->last_size_ = size;
  WindowEvent e;
  e.kind = WindowEvent::Kind::resized;
  e.size = size;
  dispatch_window_event(*w, e);
  w->emit("window:resized", Json{{"width", size.width}, {"height", size.height}});
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  double s = gtk_widget_get_scale_factor(widget);
  Position pos{ev->x * s, ev->y * s};
  // Configure events also arrive for pure size changes, so an unmoved window is filtered out here.
  // The flag makes the first position count even if it is (0, 0), the value last_position_ might
  // already hold.
  if (w->has_position_ && pos.x == w->last_position_.x && pos.y == w->last_position_.y) return FALSE;
  w->has_position_ = true;
  w->last_position_ = pos;
  WindowEvent e;
  e.kind = WindowEvent::Kind::moved;
  e.position = pos;
  dispatch_window_event(*w, e);
  w->emit("window:moved", Json{{"x", pos.x}, {"y", pos.y}});
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  // remove() drops the list's reference, which may be the last. Holding one here keeps the object
  // from being destroyed during this handler or while remove() holds the list mutex.
  auto keep = w->shared_from_this();
  WindowEvent e;
  e.kind = WindowEvent::Kind::destroyed;
  // Sent before gone(), while the window is still in the list and its pointers are set.
  dispatch_window_event(*w, e);
  w->gone();
  if (auto ns = w->ns_.lock()) {
    ns->remove(w);
    // Taken only after remove() has returned, since remove() locks the same non-recursive mutex.
    std::lock_guard lock(ns->mu);
    // `running` keeps a window that is destroyed before the loop has started from quitting it.
    if (ns->windows.empty() && ns->running && ns->loop) g_main_loop_quit(ns->loop);
  }
}

void apply_config(GtkWindow* win, const WindowConfig& c) {
  if (!c.title.empty()) gtk_window_set_title(win, c.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(c.width), static_cast<int>(c.height));
  GdkGeometry g{};
  int mask = 0;
  if (c.min_width || c.min_height) {
    // Giving one bound is enough to set the hint, and the other falls back to no limit: a
    // min_width of 400 alone gives 400x0. For the maximum the open side is G_MAXSHORT.
    g.min_width = static_cast<int>(c.min_width.value_or(0));
    g.min_height = static_cast<int>(c.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    g.max_width = static_cast<int>(c.max_width.value_or(G_MAXSHORT));
    g.max_height = static_cast<int>(c.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(win, nullptr, &g, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(win, c.resizable);
  gtk_window_set_deletable(win, c.closable);
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_keep_above(win, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, c.skip_taskbar);
  gtk_window_set_accept_focus(win, c.focus);
  if (c.visible_on_all_workspaces) gtk_window_stick(win);
  // A position needs both coordinates and wins over centering; with only x or only y given,
  // `center` decides.
  if (c.x && c.y)
    gtk_window_move(win, static_cast<int>(*c.x), static_cast<int>(*c.y));
  else if (c.center)
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (c.maximized) gtk_window_maximize(win);
  if (c.fullscreen) gtk_window_fullscreen(win);
  // The pixbuf is told the dimensions and reads four bytes per pixel, so the data must match
  // exactly: a 32x32 icon needs 4096 bytes. An icon of another length is skipped. The factors are
  // widened before multiplying to keep the product out of int range.
  if (c.icon && c.icon->width > 0 && c.icon->height > 0 &&
      c.icon->rgba.size() == std::size_t(c.icon->width) * std::size_t(c.icon->height) * 4) {
    // Copies the pixels, so the icon does not depend on the configuration staying alive. The
    // window takes its own reference to the pixbuf, and both local ones are dropped below.
    GBytes* b = g_bytes_new(c.icon->rgba.data(), c.icon->rgba.size());
    GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, c.icon->width, c.icon->height,
                                               c.icon->width * 4);
    gtk_window_set_icon(win, pix);
    g_object_unref(pix);
    g_bytes_unref(b);
  }
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win));
    // The visual has to be chosen before the window is realized, which is why this happens during
    // setup. Without an RGBA visual the screen's default stays.
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(win), v);
    gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
  }
}

std::string window_uri(const std::string& url) {
  // Anything not on the application origin is treated as a path below it: "index.html",
  // "/index.html" and "//index.html" give the same address, an empty string gives the root, and an
  // address on another origin also ends up as a path here.
  if (wire::on_origin(url, kAppOrigin)) return url;
  std::string_view u = url;
  while (!u.empty() && u.front() == '/') u.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(u);
}

// Every plugin's scripts, into every frame at document start, in plugin order.
void add_plugin_scripts(WebKitUserContentManager* ucm, const Registrations& reg) {
  for (const auto& p : reg.plugins)
    for (const auto& s : p.scripts) {
      WebKitUserScript* ps = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, ps);
      webkit_user_script_unref(ps);
    }
}

}  // namespace

// The settings every web view of the application gets. WebRTC stays off:
// no page or frame here has a use for peer connections, and a frame could
// otherwise reach the network around its policy.
WebKitSettings* NativeState::view_settings(const Registrations& reg) const {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, reg.tuning.developer_extras);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  return settings;
}

// Makes a view that is not tied to a GtkAppWindow: it gets the plugin scripts and the common
// settings, but not the page script, bridge or message handler that create() adds. Returns null if
// the application or its web context cannot be reached. The new widget has a floating reference,
// which the container it is added to takes over.
WebKitWebView* new_content_view(AppHandle& app) {
  WENDRAL_ASSERT_MAIN_THREAD();
  std::shared_ptr<NativeState> ns;
  if (auto* h = dynamic_cast<GtkAppHandle*>(&app)) ns = h->native();
  // A handle that only forwards to the application's (start-up's stand-in)
  // reaches it through one of its windows.
  for (const auto& label : ns ? std::vector<std::string>{} : app.window_labels()) {
    auto w = app.window(label);
    if (auto* gw = dynamic_cast<GtkAppWindow*>(w.get())) ns = gw->ns_.lock();
    if (ns) break;
  }
  auto app_impl = ns ? ns->app.lock() : nullptr;
  if (!app_impl || !ns->context) return nullptr;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_plugin_scripts(ucm, app_impl->reg);
  WebKitSettings* settings = ns->view_settings(app_impl->reg);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ns->context,
                                            "user-content-manager", ucm, "settings", settings, nullptr));
  // The view holds its own references to both objects, so the ones from their creation are
  // released.
  g_object_unref(ucm);
  g_object_unref(settings);
  return view;
}

std::shared_ptr<GtkAppWindow> NativeState::create(const WindowConfig& c) {
  WENDRAL_ASSERT_MAIN_THREAD();
  auto app_impl = app.lock();
  // Labels are unique because find() returns the first match and would hide a second window.
  // find() locks `mu` itself, so the lock is not held here.
  if (!app_impl || find(c.label)) return nullptr;
  auto self = app_impl->native;
  auto w = std::make_shared<GtkAppWindow>(self, c.label);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = page_script(c.label, app_impl->reg.invoke_key);
  // Goes into the top frame only, unlike the plugin scripts: the text is made with this window's
  // label and the invoke key, and subframes do not receive it.
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  add_plugin_scripts(ucm, app_impl->reg);
  std::string bridge(bridge_script());
  // Runs in a script world of its own, which shares the document with the page but not its
  // JavaScript globals.
  WebKitUserScript* bs = webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                          nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, bs);
  webkit_user_script_unref(bs);
  // Registered for the bridge's world only, so the page's own scripts do not see the handler and
  // reach it through the bridge.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, kBridgeWorld);
  // The signal detail after "::" must equal kMessageHandler; if only one of them is changed,
  // messages no longer reach on_fallback_message().
  w->signals_.emplace_back(ucm, "script-message-with-reply-received::wendral", G_CALLBACK(on_fallback_message),
                           w.get());
  w->ucm_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm));

  WebKitSettings* settings = view_settings(app_impl->reg);

  // A related view runs in the other view's web process (and so on its
  // context) with its own scripts and settings.
  std::shared_ptr<GtkAppWindow> related = c.related_to ? find(*c.related_to) : nullptr;
  // If the named window is not found or has no view any more, the new one still opens, on the
  // application's context and without a shared web process.
  auto* view = related && related->view_
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view_,
                                                  "user-content-manager", ucm, "settings", settings, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", ucm, "settings", settings, nullptr));
  if (c.related_to && !related)
    log::warn(kLog, "window `{}`: no window `{}` to share a web process with", c.label, *c.related_to);
  g_object_unref(ucm);
  g_object_unref(settings);
  // Drops stay with WebKit's own drag-and-drop handling, so files dragged
  // onto the window reach the page's drag and drop events.
  if (c.drag_drop_enabled)
    log::warn(kLog, "window `{}`: the window's own file-drop handling is not built; drops go to the page",
              c.label);
  if (c.background_color || c.transparent) {
    GdkRGBA rgba{0, 0, 0, 0};
    // Transparency wins: with both options set the colour is not parsed and the background stays
    // fully transparent.
    if (c.background_color && !c.transparent) gdk_rgba_parse(&rgba, c.background_color->c_str());
    webkit_web_view_set_background_color(view, &rgba);
  }

  auto* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  apply_config(win, c);
  // The container takes over the view's floating reference, so from here the window owns the view
  // and destroys it along with itself.
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  w->win_ = win;
  w->view_ = view;
  // Needs view_ to be set, since the sink is made for that view; without this call emit() would
  // have no sink for the first page.
  w->new_page();
  {
    std::lock_guard lock(mu);
    // Listed before the handlers are connected and the load begins, so that a lookup by label or
    // by view already finds the window during its first navigation.
    windows.push_back(w);
  }
  w->signals_.emplace_back(win, "delete-event", G_CALLBACK(on_delete), w.get());
  w->signals_.emplace_back(win, "destroy", G_CALLBACK(on_destroy), w.get());
  w->signals_.emplace_back(win, "focus-in-event", G_CALLBACK(on_focus), w.get());
  w->signals_.emplace_back(win, "focus-out-event", G_CALLBACK(on_focus), w.get());
  // GDK delivers configure events only to windows that select structure events; on_configure()
  // relies on this mask.
  gtk_widget_add_events(GTK_WIDGET(win), GDK_STRUCTURE_MASK);
  w->signals_.emplace_back(win, "configure-event", G_CALLBACK(on_configure), w.get());
  w->signals_.emplace_back(win, "size-allocate", G_CALLBACK(on_size_allocate), w.get());
  w->signals_.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  w->signals_.emplace_back(view, "create", G_CALLBACK(on_create), w.get());
  w->signals_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  w->signals_.emplace_back(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), w.get());

  w->home_ = window_uri(c.url);
  w->load_pending_ = true;
  // The load waits only if load_on_request is set and the window starts hidden. Then show(),
  // set_focus(), load_window() or load_after() starts it. home_ and load_pending_ must be set
  // before this line.
  if (!c.load_on_request || c.visible) w->start_load();
  if (c.visible) {
    gtk_widget_show_all(GTK_WIDGET(win));
    if (c.focus) gtk_window_present(win);
  } else {
    // Only the view is marked visible; the toplevel stays hidden until show() or set_focus().
    gtk_widget_show(GTK_WIDGET(view));
  }
  return w;
}

void GtkAppWindow::start_load() {
  WENDRAL_ASSERT_MAIN_THREAD();
  if (!load_pending_ || !view_) return;
  // Cleared before loading, so later calls return at once and do not send a page that is in use
  // back to home_.
  load_pending_ = false;
  start_mark("load", label_);
  webkit_web_view_load_uri(view_, home_.c_str());
}

void load_window(Window& window) {
  if (auto* w = dynamic_cast<GtkAppWindow*>(&window)) w->start_load();
}

namespace {
// One wait of load_after: held by the signal connection until `first`
// finishes loading, then by the script call.
struct LoadAfter {
  // Weak, so waiting does not keep the window alive; if it is gone when the wait ends,
  // start_later() does nothing.
  std::weak_ptr<GtkAppWindow> later;
  std::string ready;
  gulong handler = 0;
};

void start_later(const std::weak_ptr<GtkAppWindow>& later) {
  if (auto w = later.lock()) w->start_load();
}

void on_first_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // The signal also reports the start and the commit of a load. WebKit sends the finished stage
  // after a failed load too, so a failure does not hold up the other window.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* wait = static_cast<LoadAfter*>(data);
  // Moved out before the disconnection frees the connection's copy.
  auto* call = new LoadAfter{std::move(wait->later), std::move(wait->ready), 0};
  // Makes this a one-time wait: reloads of the first window do not trigger it again. `wait`
  // belongs to the connection and must not be used after this line.
  g_signal_handler_disconnect(view, wait->handler);
  // The text is run as the body of an async function in the bridge's world, so if it returns a
  // promise the callback comes only once that has settled.
  webkit_web_view_call_async_javascript_function(
      view, call->ready.c_str(), static_cast<gssize>(call->ready.size()), nullptr, kBridgeWorld, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        // Takes back ownership of the object passed as user data, so it is freed on every path out
        // of the callback.
        std::unique_ptr<LoadAfter> call(static_cast<LoadAfter*>(data));
        GError* err = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err))
          g_object_unref(v);
        if (err) {
          log::warn(kLog, "window: the wait before a deferred page load failed: {}", err->message);
          g_error_free(err);
        }
        // Reached after an error as well: a failing script is logged, but the deferred page still
        // loads.
        start_later(call->later);
      },
      call);
}
}  // namespace

// Delays the first navigation of `later` until `first` has loaded and the `ready` script has
// completed. If `first` has no usable view there is nothing to wait for, and the load starts at
// once.
void load_after(Window& later, Window& first, std::string ready) {
  WENDRAL_ASSERT_MAIN_THREAD();
  auto* l = dynamic_cast<GtkAppWindow*>(&later);
  auto* f = dynamic_cast<GtkAppWindow*>(&first);
  if (!l) return;
  if (!f || !f->view_) {
    l->start_load();
    return;
  }
  auto* wait = new LoadAfter{l->weak_from_this(), std::move(ready), 0};
  // The destroy notify frees `wait` whenever the connection ends, also when the first view is
  // destroyed before it finishes loading. The id is stored after connecting, which is in time
  // because the signal is handled on this same thread.
  wait->handler = g_signal_connect_data(
      f->view_, "load-changed", G_CALLBACK(on_first_loaded), wait,
      [](gpointer data, GClosure*) { delete static_cast<LoadAfter*>(data); }, GConnectFlags(0));
}

}  // namespace wendral::platform
