// Window operations of the GTK layer (each runs on the main thread, posted
// there from other threads), the window list, and the application handle.
#include "platform/gtk/window.hpp"

#include <algorithm>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/gtk/main_thread.hpp"

namespace wendral::platform {

// Carries out window requests with GTK calls on the main thread. Operations that return nothing go
// through on_main(), and queries go through get() or query_main() with a fallback value; the
// posted closure holds a shared reference to the window and tests win_ when it runs, because the
// native window may have been destroyed since the call. Events for the page take another path:
// emit() runs on the calling thread and reaches the page sink under sink_mu_, which new_page() and
// gone() also take to replace or drop it. The window list has its own mutex, and the application
// handle reaches it through a weak reference, so calls made after the state is gone do nothing or
// return empty results.
MonitorInfo GtkAppWindow::monitor_info(GdkMonitor* m) {
  WENDRAL_ASSERT_MAIN_THREAD();
  MonitorInfo info;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  double s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  info.name = model ? model : "";
  // GDK gives monitor geometry in application pixels, so origin and size are multiplied by the
  // scale: a 1280x720 monitor at (1920, 0) with scale 2 is reported as 2560x1440 at (3840, 0).
  info.position = {r.x * s, r.y * s};
  info.size = {r.width * s, r.height * s};
  info.scale = s;
  return info;
}
void GtkAppWindow::on_main(void (*op)(GtkAppWindow&)) {
  run_main([self = shared_from_this(), op] {
    if (self->win_) op(*self);
  });
}
// The closure is moved into the posted work and may run after the caller has returned, so it must
// own what it uses; the callers here capture by value. If win_ is null by then, the operation is
// dropped without a report.
template <class F>
void GtkAppWindow::on_main(F op) {
  run_main([self = shared_from_this(), op = std::move(op)] {
    if (self->win_) op(*self);
  });
}
// `fallback` serves twice: the closure returns it when the native window is already gone, and
// query_main() receives it as its own fallback. `fn` therefore runs only on the main thread with a
// non-null win_.
template <class T, class F>
T GtkAppWindow::get(F fn, T fallback) const {
  auto self = const_cast<GtkAppWindow*>(this)->shared_from_this();
  return query_main<T>([self, fn, fallback]() -> T { return self->win_ ? fn(*self) : fallback; }, fallback);
}


void GtkAppWindow::show() {
  on_main([](GtkAppWindow& w) {
    // Does something only while the first navigation is still waiting: a window created hidden
    // with load_on_request gets its page here, before it appears.
    w.start_load();
    gtk_widget_show_all(GTK_WIDGET(w.win_));
  });
}
void GtkAppWindow::hide() {
  on_main([](GtkAppWindow& w) { gtk_widget_hide(GTK_WIDGET(w.win_)); });
}
void GtkAppWindow::unminimize() {
  on_main([](GtkAppWindow& w) { gtk_window_deiconify(w.win_); });
}
namespace {
// The instant a focus request carries. GTK turns "now" into the time of the
// last input event this process saw, and X ignores a focus request older than
// the last focus change: a window shown from a tray click that arrived over
// D-Bus would not get the keyboard once another window took it meanwhile.
// The server's own current time is never older.
guint32 focus_time(GtkWindow* win) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win));
  // A widget has no GdkWindow until it is realized, so a window that was never shown takes the
  // GDK_CURRENT_TIME path below, as does any display that is not X11.
  if (g && GDK_IS_X11_WINDOW(g)) {
    // The server time comes back as a property change on the window.
    gdk_window_set_events(g, GdkEventMask(gdk_window_get_events(g) | GDK_PROPERTY_CHANGE_MASK));
    // Blocks until the property change arrives; without the mask added above it would wait
    // forever. The mask is OR-ed with the present one so that events already selected stay
    // selected.
    return gdk_x11_get_server_time(g);
  }
#endif
  (void)win;
  return GDK_CURRENT_TIME;
}
}  // namespace

void GtkAppWindow::set_focus() {
  on_main([](GtkAppWindow& w) {
    w.start_load();
    // The time is worked out before the present call, as an argument to it, so it reflects the
    // window as it was before being raised or shown.
    gtk_window_present_with_time(w.win_, focus_time(w.win_));
    // Presenting activates the toplevel; this then puts the keyboard focus inside it on the page.
    // view_ is set and cleared together with win_, so the test of win_ in on_main() covers both.
    gtk_widget_grab_focus(GTK_WIDGET(w.view_));
  });
}
bool GtkAppWindow::is_visible() const {
  // Reads the widget's visible flag, not what is on the screen: a minimized or fully covered
  // window still counts as visible.
  return get<bool>([](const GtkAppWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.win_)) != 0; },
                   false);
}
void GtkAppWindow::set_decorations(bool on) {
  on_main([on](GtkAppWindow& w) { gtk_window_set_decorated(w.win_, on); });
}
bool GtkAppWindow::is_decorated() const {
  return get<bool>([](const GtkAppWindow& w) { return gtk_window_get_decorated(w.win_) != 0; }, true);
}
void GtkAppWindow::set_position(Position p) {
  // The values go to GTK without the scale factor, and the cast cuts the fraction toward zero:
  // 10.9 becomes 10. Positions read back through outer_position() are multiplied by the scale.
  on_main([p](GtkAppWindow& w) { gtk_window_move(w.win_, static_cast<int>(p.x), static_cast<int>(p.y)); });
}
void GtkAppWindow::set_size(Size s) {
  on_main([s](GtkAppWindow& w) {
    gtk_window_resize(w.win_, static_cast<int>(s.width), static_cast<int>(s.height));
  });
}
double GtkAppWindow::scale_factor() const {
  return get<double>([](const GtkAppWindow& w) { return double(gtk_widget_get_scale_factor(GTK_WIDGET(w.win_))); },
                     1.0);
}
Size GtkAppWindow::inner_size() const {
  return get<Size>(
      [](const GtkAppWindow& w) {
        int x = 0, y = 0;
        // The client size, without a frame drawn by the window manager; outer_size() includes that
        // frame. A client area of 800x600 at scale 2 is returned as 1600x1200.
        gtk_window_get_size(w.win_, &x, &y);
        double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.win_));
        return Size{x * s, y * s};
      },
      Size{});
}
Position GtkAppWindow::outer_position() const {
  return get<Position>(
      [](const GtkAppWindow& w) {
        int x = 0, y = 0;
        gtk_window_get_position(w.win_, &x, &y);
        double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.win_));
        return Position{x * s, y * s};
      },
      Position{});
}
std::vector<MonitorInfo> GtkAppWindow::monitors() const {
  return get<std::vector<MonitorInfo>>(
      [](const GtkAppWindow& w) {
        std::vector<MonitorInfo> out;
        GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.win_));
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; i++)
          out.push_back(monitor_info(gdk_display_get_monitor(d, i)));
        return out;
      },
      {});
}
std::optional<MonitorInfo> GtkAppWindow::current_monitor() const {
  // As a list of at most one: g++ 12 misreads a copied optional<MonitorInfo>.
  auto found = get<std::vector<MonitorInfo>>(
      [](const GtkAppWindow& w) {
        std::vector<MonitorInfo> out;
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.win_));
        // An unrealized window is on no monitor yet, so the list stays empty and the caller gets
        // nullopt, the same result as when the native window is gone.
        GdkMonitor* m = g ? gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w.win_)), g) : nullptr;
        if (m) out.push_back(monitor_info(m));
        return out;
      },
      {});
  if (found.empty()) return std::nullopt;
  return found.front();
}
std::optional<Position> GtkAppWindow::cursor_position() const {
  return get<std::optional<Position>>(
      [](const GtkAppWindow& w) -> std::optional<Position> {
        GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.win_));
        GdkSeat* seat = gdk_display_get_default_seat(d);
        GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!ptr) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(ptr, nullptr, &x, &y);
        // The scale comes from the monitor under the pointer, not from this window's: a pointer at
        // (500, 300) on a scale 2 monitor gives (1000, 600) even if the window sits on a scale 1
        // monitor.
        GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
        double s = m ? gdk_monitor_get_scale_factor(m) : 1;
        return Position{x * s, y * s};
      },
      std::nullopt);
}
// Asks as the title bar's close button does: GTK sends a delete-event, and on_delete() lets the
// application's handler refuse it.
void GtkAppWindow::close() {
  on_main([](GtkAppWindow& w) { gtk_window_close(w.win_); });
}
// Skips the delete-event, so nothing can refuse. The "destroy" signal then leads through
// on_destroy() to gone(), which nulls win_.
void GtkAppWindow::destroy() {
  on_main([](GtkAppWindow& w) { gtk_widget_destroy(GTK_WIDGET(w.win_)); });
}
void GtkAppWindow::minimize() {
  on_main([](GtkAppWindow& w) { gtk_window_iconify(w.win_); });
}
void GtkAppWindow::maximize() {
  on_main([](GtkAppWindow& w) { gtk_window_maximize(w.win_); });
}
void GtkAppWindow::unmaximize() {
  on_main([](GtkAppWindow& w) { gtk_window_unmaximize(w.win_); });
}
void GtkAppWindow::toggle_maximize() {
  on_main([](GtkAppWindow& w) {
    // The state is read inside the posted closure, so two quick calls from another thread are each
    // decided on the main thread when they run, not on a value read earlier by the caller.
    if (gtk_window_is_maximized(w.win_))
      gtk_window_unmaximize(w.win_);
    else
      gtk_window_maximize(w.win_);
  });
}
bool GtkAppWindow::is_maximized() const {
  return get<bool>([](const GtkAppWindow& w) { return gtk_window_is_maximized(w.win_) != 0; }, false);
}
bool GtkAppWindow::is_minimized() const {
  return get<bool>(
      [](const GtkAppWindow& w) {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.win_));
        // The iconified bit belongs to the GdkWindow, so a window that has none yet reports false.
        return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
      },
      false);
}
bool GtkAppWindow::is_focused() const {
  return get<bool>([](const GtkAppWindow& w) { return gtk_window_is_active(w.win_) != 0; }, false);
}
void GtkAppWindow::set_title(std::string title) {
  on_main([title](GtkAppWindow& w) { gtk_window_set_title(w.win_, title.c_str()); });
}
void GtkAppWindow::set_always_on_top(bool on) {
  on_main([on](GtkAppWindow& w) { gtk_window_set_keep_above(w.win_, on); });
}
void GtkAppWindow::set_skip_taskbar(bool on) {
  on_main([on](GtkAppWindow& w) {
    gtk_window_set_skip_taskbar_hint(w.win_, on);
    gtk_window_set_skip_pager_hint(w.win_, on);
  });
}
void GtkAppWindow::start_dragging() {
  on_main([](GtkAppWindow& w) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.win_));
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!ptr) return;
    int x = 0, y = 0;
    // These are root window coordinates in GDK's own units, which is what begin_move_drag expects;
    // the scaling done in cursor_position() must not be added here.
    gdk_device_get_position(ptr, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.win_, 1, x, y, GDK_CURRENT_TIME);
  });
}
void GtkAppWindow::emit(std::string_view event, const Json& payload) {
  // The payload becomes text before the lock is taken, so sink_mu_ is held only for the hand-over.
  // After gone() there is no sink and the event is dropped.
  std::string name(event), text = Responder::dump(payload);
  std::lock_guard lock(sink_mu_);
  if (sink_) sink_->event(name, text);
}

namespace {
bool has_state(GtkWindow* win, GdkWindowState bit) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win));
  return g && (gdk_window_get_state(g) & bit);
}
}  // namespace

Window::Flags GtkAppWindow::flags() const {
  return get<Flags>(
      [](const GtkAppWindow& w) {
        Flags f;
        // GTK has setters but no getter for this one, so it is read from the state bits of the
        // GdkWindow. It follows the state reported for the window, not the last value passed to
        // set_always_on_top(), and is false before the window is realized.
        f.always_on_top = has_state(w.win_, GDK_WINDOW_STATE_ABOVE);
        f.fullscreen = has_state(w.win_, GDK_WINDOW_STATE_FULLSCREEN);
        f.closable = gtk_window_get_deletable(w.win_);
        f.enabled = gtk_widget_get_sensitive(GTK_WIDGET(w.win_));
        f.resizable = gtk_window_get_resizable(w.win_);
        // GTK offers no per-button switch: a fixed-size window cannot be
        // maximized, and every normal window can be minimized.
        f.maximizable = f.resizable;
        f.minimizable = gtk_window_get_type_hint(w.win_) == GDK_WINDOW_TYPE_HINT_NORMAL;
        return f;
      },
      Flags{});
}
std::string GtkAppWindow::title() const {
  return get<std::string>(
      [](const GtkAppWindow& w) {
        const char* t = gtk_window_get_title(w.win_);
        return std::string(t ? t : "");
      },
      std::string());
}
Size GtkAppWindow::outer_size() const {
  return get<Size>(
      [](const GtkAppWindow& w) {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.win_));
        double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.win_));
        // Frame extents exist only for a realized window. Before that the client size stands in,
        // so the result can grow by the frame once the window is shown.
        if (!g) {
          int x = 0, y = 0;
          gtk_window_get_size(w.win_, &x, &y);
          return Size{x * s, y * s};
        }
        GdkRectangle r;
        gdk_window_get_frame_extents(g, &r);
        return Size{r.width * s, r.height * s};
      },
      Size{});
}
Position GtkAppWindow::inner_position() const {
  return get<Position>(
      [](const GtkAppWindow& w) {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.win_));
        double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.win_));
        int x = 0, y = 0;
        // The origin of the GdkWindow is where the client area starts on the screen, inside a
        // window manager's frame. Without a GdkWindow the window position is the nearest answer.
        if (g) gdk_window_get_origin(g, &x, &y);
        else gtk_window_get_position(w.win_, &x, &y);
        return Position{x * s, y * s};
      },
      Position{});
}
std::optional<MonitorInfo> GtkAppWindow::primary_monitor() const {
  // A list of at most one, as in current_monitor().
  auto found = get<std::vector<MonitorInfo>>(
      [](const GtkAppWindow& w) {
        std::vector<MonitorInfo> out;
        GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.win_));
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        // X servers without RandR primary (Xvfb) name none: the first one is.
        if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        if (m) out.push_back(monitor_info(m));
        return out;
      },
      {});
  if (found.empty()) return std::nullopt;
  return found.front();
}
std::string GtkAppWindow::theme() const {
  return get<std::string>(
      [](const GtkAppWindow& w) {
        GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.win_));
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        // g_object_get returns a newly allocated copy of the string property, which is why `name`
        // is freed after it has been copied. It may be null when no theme name is set.
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        std::string theme = name ? name : "";
        g_free(name);
        // Either sign is enough: the application's dark preference, or a theme name such as
        // "Adwaita-dark" or "Adwaita:dark". The suffix test is case-sensitive.
        bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
        return std::string(dark ? "dark" : "light");
      },
      std::string("light"));
}
Position GtkAppWindow::webview_position() const {
  return get<Position>(
      [](const GtkAppWindow& w) {
        if (!w.view_) return Position{};
        GtkAllocation a;
        // The allocation is measured inside the window, so this is the page's offset within it and
        // not a place on the screen.
        gtk_widget_get_allocation(GTK_WIDGET(w.view_), &a);
        double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.win_));
        return Position{a.x * s, a.y * s};
      },
      Position{});
}
Size GtkAppWindow::webview_size() const {
  return get<Size>(
      [](const GtkAppWindow& w) {
        if (!w.view_) return Size{};
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w.view_), &a);
        double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.win_));
        return Size{a.width * s, a.height * s};
      },
      Size{});
}
bool GtkAppWindow::toggle_devtools() {
  return get<bool>(
      [](const GtkAppWindow& w) {
        // False means that nothing was toggled, because the view is gone or developer extras are
        // off in its settings. True covers both opening and closing.
        if (!w.view_ || !webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w.view_)))
          return false;
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view_);
        // WebKit reports a view for the inspector only while it is loaded, which makes this the
        // test for whether it is open.
        if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
        else webkit_web_inspector_show(inspector);
        return true;
      },
      false);
}

namespace {
// What one item of a popup does when chosen. Owned by the item's handler,
// so it lives exactly as long as the item.
struct PopupAction {
  // Weak, because the menu is attached to this window's view: an open popup must not keep the
  // window object alive.
  std::weak_ptr<GtkAppWindow> window;
  // One callback shared by all items, submenus included; it is freed with the last item's handler.
  std::shared_ptr<std::function<void(std::uint32_t)>> activated;
  std::uint32_t rid = 0;
  std::string predefined;  // the predefined item's name; empty for the page's own
};

// Predefined items act on the window or its page themselves.
void run_predefined(GtkAppWindow& w, const std::string& name) {
  static const std::pair<const char*, const char*> editing[] = {
      {"Copy", WEBKIT_EDITING_COMMAND_COPY},   {"Cut", WEBKIT_EDITING_COMMAND_CUT},
      {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
      {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO}};
  // The names differ from one another, so at most one command runs; the window actions further
  // down are tried after the table and need only win_.
  for (const auto& [item, command] : editing)
    if (name == item && w.view_) webkit_web_view_execute_editing_command(w.view_, command);
  if (!w.win_) return;
  if (name == "Minimize") gtk_window_iconify(w.win_);
  else if (name == "Maximize") gtk_window_maximize(w.win_);
  else if (name == "CloseWindow") gtk_window_close(w.win_);
}

// Must list the same names as run_predefined(). A name missing here is greyed out although it
// would work, and a name missing there can be clicked but does nothing.
bool predefined_acts(const std::string& name) {
  for (const char* n : {"Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo", "Minimize", "Maximize", "CloseWindow"})
    if (name == n) return true;
  return false;
}

// Calls itself for submenus, handing the same window and callback down. The returned menu has no
// parent yet: the caller attaches it to a submenu item or to the page's view.
GtkWidget* build_popup(const std::vector<PopupMenuEntry>& entries, const std::shared_ptr<GtkAppWindow>& w,
                       const std::shared_ptr<std::function<void(std::uint32_t)>>& activated) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& e : entries) {
    using K = PopupMenuEntry::Kind;
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case K::separator: item = gtk_separator_menu_item_new(); break;
      case K::check:
        item = gtk_check_menu_item_new_with_label(e.text.c_str());
        // Must come before the handler is connected: changing the check state emits "activate",
        // which would otherwise report the item as chosen while the menu is still being built.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        break;
      default: item = gtk_menu_item_new_with_label(e.text.c_str()); break;
    }
    // A predefined item with a name that run_predefined() does not handle is shown insensitive
    // even if the entry is enabled; other kinds follow `enabled` alone.
    const bool acts = e.kind != K::predefined || predefined_acts(e.text);
    gtk_widget_set_sensitive(item, e.enabled && acts);
    if (e.kind == K::submenu) {
      // The item that opens a submenu gets no handler of its own, so its rid is never reported;
      // only the items inside it are.
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_popup(e.items, w, activated));
    } else if (e.kind != K::separator) {
      // Owned by the signal closure: the destroy notify passed below deletes it when the handler
      // goes away with the item. A non-empty predefined name later selects run_predefined() over
      // the callback.
      auto* action = new PopupAction{w, activated, e.rid, e.kind == K::predefined ? e.text : std::string()};
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* a = static_cast<PopupAction*>(data);
            auto win = a->window.lock();
            // The GtkAppWindow can outlive its native window when a command still holds it, so
            // locking the weak pointer is not enough and win_ is tested as well.
            if (!win || !win->win_) return;
            if (!a->predefined.empty()) run_predefined(*win, a->predefined);
            else (*a->activated)(a->rid);
          }),
          action, +[](gpointer data, GClosure*) { delete static_cast<PopupAction*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

// A button press at the pointer's place over `widget`: a popup needs an
// event to take its device, place and time from, and a call from the page
// arrives with none.
GdkEvent* pointer_press(GtkWidget* widget) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gw || !pointer) return nullptr;
  GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
  // The event owns a reference to its window, and gdk_event_free() gives it back, so the reference
  // must be taken here.
  e->button.window = GDK_WINDOW(g_object_ref(gw));
  e->button.time = GDK_CURRENT_TIME;
  e->button.button = GDK_BUTTON_SECONDARY;
  // The coordinates are relative to the view's own GdkWindow, matching the window stored in the
  // event.
  gdk_window_get_device_position_double(gw, pointer, &e->button.x, &e->button.y, nullptr);
  gdk_event_set_device(e, pointer);
  return e;
}
}  // namespace

// The result is an error text, and nullopt means that the menu was opened. The choice itself comes
// later through `activated`, called on the main thread with the item's rid; nothing is called if
// the menu is dismissed.
std::optional<std::string> GtkAppWindow::popup_menu(std::vector<PopupMenuEntry> entries,
                                                    std::function<void(std::uint32_t rid)> activated) {
  auto self = shared_from_this();
  // Placed on the heap under shared ownership because the items use the callback after this method
  // has returned.
  auto on_item = std::make_shared<std::function<void(std::uint32_t)>>(std::move(activated));
  return query_main<std::optional<std::string>>(
      [self, entries = std::move(entries), on_item]() -> std::optional<std::string> {
        WENDRAL_ASSERT_MAIN_THREAD();
        if (!self->win_ || !self->view_) return "the window is gone";
        if (!gtk_widget_get_mapped(GTK_WIDGET(self->win_))) return "the window is not shown";
        GtkWidget* menu = build_popup(entries, self, on_item);
        // Attached to the page's view: it belongs to this window and goes
        // with it.
        gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(self->view_), nullptr);
        // Destroyed once closed, after any chosen item has run (the item's
        // activation follows the menu's deactivation in the same turn).
        g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                           // Held: the view may take the menu with it first.
                           g_idle_add(
                               +[](gpointer m) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(m));
                                 // Releases the reference taken when the idle call was queued,
                                 // which kept the pointer valid even if the view had already
                                 // destroyed the menu.
                                 g_object_unref(m);
                                 return G_SOURCE_REMOVE;
                               },
                               g_object_ref(m));
                         }),
                         nullptr);
        gtk_widget_show_all(menu);
        // Non-null only when this runs while GTK is handling an event; that real event is
        // preferred over a made-up button press.
        GdkEvent* trigger = gtk_get_current_event();
        if (!trigger) trigger = pointer_press(GTK_WIDGET(self->view_));
        gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
        // The event is owned here in both cases: gtk_get_current_event() returns a copy and
        // pointer_press() a new event. It is null if the view has no GdkWindow or the seat no
        // pointer.
        if (trigger) gdk_event_free(trigger);
        return std::nullopt;
      },
      std::optional<std::string>("the application's windows are not running"));
}

// Returns a shared reference, so a holder can keep the sink after the page was replaced. That is
// why new_page() and gone() mark the old sink before letting go of it.
std::shared_ptr<PageSink> GtkAppWindow::sink() const {
  std::lock_guard lock(sink_mu_);
  return sink_;
}
// A new document replaced the page: its channels end with it.
void GtkAppWindow::new_page() {
  WENDRAL_ASSERT_MAIN_THREAD();
  std::lock_guard lock(sink_mu_);
  if (sink_) sink_->mark_gone();
  sink_ = std::make_shared<PageSink>(view_);
}

// Called from on_destroy() while the native window is being torn down. The C++ object may live on
// in the hands of commands, with every native pointer null.
void GtkAppWindow::gone() {
  WENDRAL_ASSERT_MAIN_THREAD();
  // No handler may run with this window as its data from here on.
  signals_.clear();
  // The extra reference from create() kept the content manager alive while a handler was connected
  // to it; it is given up only after signals_ has been cleared.
  if (ucm_) {
    g_object_unref(ucm_);
    ucm_ = nullptr;
  }
  // Only set to null, not released: GTK is already destroying the window, and the view belongs to
  // it. Closures still queued by on_main() and get() see the null and leave GTK alone.
  win_ = nullptr;
  view_ = nullptr;
  std::lock_guard lock(sink_mu_);
  if (sink_) sink_->mark_gone();
  sink_.reset();
}

// The shared reference keeps the window object alive after the lock is released, though its native
// window may be destroyed at any time. The mutex is not recursive, so callers must not hold `mu`.
std::shared_ptr<GtkAppWindow> NativeState::find(std::string_view label) const {
  std::lock_guard lock(mu);
  for (auto& w : windows)
    if (w->label() == label) return w;
  return nullptr;
}
std::shared_ptr<GtkAppWindow> NativeState::find(WebKitWebView* view) const {
  std::lock_guard lock(mu);
  for (auto& w : windows)
    if (w->view_ == view) return w;
  return nullptr;
}
void NativeState::remove(GtkAppWindow* w) {
  WENDRAL_ASSERT_MAIN_THREAD();
  std::lock_guard lock(mu);
  std::erase_if(windows, [w](const auto& x) { return x.get() == w; });
}

void GtkAppHandle::emit(std::string_view event, const Json& payload) {
  auto ns = ns_.lock();
  if (!ns) return;
  std::vector<std::shared_ptr<GtkAppWindow>> all;
  {
    std::lock_guard lock(ns->mu);
    // The list is copied so that `mu` is free while the windows send. A window added after the
    // copy misses this event, and one destroyed meanwhile has no sink and drops it.
    all = ns->windows;
  }
  for (auto& w : all) w->emit(event, payload);
}

void GtkAppHandle::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  // An unknown label, or a state that is gone, drops the event without a report.
  if (auto ns = ns_.lock())
    if (auto w = ns->find(label)) w->emit(event, payload);
}

void GtkAppHandle::post_main(std::function<void()> work) { post_main_fn(std::move(work)); }

std::shared_ptr<Window> GtkAppHandle::window(std::string_view label) {
  auto ns = ns_.lock();
  return ns ? ns->find(label) : nullptr;
}

void GtkAppHandle::exit(int code) {
  // The posted work captures a copy of the weak pointer and not `this`, so it does not depend on
  // the handle still existing when it runs. It is posted because quit() must run on the main
  // thread.
  auto ns = ns_;
  post_main_fn([ns, code] {
    if (auto s = ns.lock()) s->quit(code);
  });
}

void GtkAppHandle::restart() {
  auto ns = ns_;
  post_main_fn([ns] {
    if (auto s = ns.lock()) {
      // Set in the same main-thread turn as the quit, so the flag is already true when the main
      // loop returns.
      s->restart = true;
      s->quit(0);
    }
  });
}

// Null when the state is gone, when create() refuses (a label already in use, for example), or
// when query_main() returns its fallback. The configuration is copied into the closure.
std::shared_ptr<Window> GtkAppHandle::create_window(const WindowConfig& config) {
  auto ns = ns_.lock();
  if (!ns) return nullptr;
  return query_main<std::shared_ptr<Window>>([ns, config]() -> std::shared_ptr<Window> { return ns->create(config); },
                                             nullptr);
}

std::vector<std::string> GtkAppHandle::window_labels() const {
  std::vector<std::string> out;
  if (auto ns = ns_.lock()) {
    // A snapshot: a label in the result may belong to a window that is gone by the time the caller
    // looks it up.
    std::lock_guard lock(ns->mu);
    for (auto& w : ns->windows) out.push_back(w->label());
  }
  return out;
}

}  // namespace wendral::platform
