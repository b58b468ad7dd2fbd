// The GTK/WebKitGTK side of the application layer: the main loop, windows,
// the page scheme, the IPC scheme and its JSON-only fallback, channels and
// events. Everything that touches GTK or WebKit runs on the main thread;
// calls from other threads are posted there.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_impl.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/gtk/native.hpp"
#include "platform/ipc_wire.hpp"

namespace wendral::platform {

namespace {
// Runs an application's windows on one GTK main loop and carries calls, answers and events between
// pages and native code. App::run builds one NativeState with the web context and schemes, creates
// the configured windows, then runs setup and the loop. A page's call enters through
// on_ipc_request or on_fallback_message, becomes an Invocation for route_call, and its answer
// comes back to the main thread. Events and channel data leave through the PageSink of the current
// document. Mutexes guard the window list and the sinks; GTK pointers have none, so window methods
// reach them through run_main or query_main.
constexpr const char* kLog = "wendral::platform";
constexpr const char* kMessageHandler = "wendral";

// Set at the start of App::run. Until then it holds the id of no thread, so on_main_thread is
// false everywhere and run_main posts instead of calling.
std::thread::id g_main_thread;
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Runs work on the main loop (thread-safe).
void post_main_fn(std::function<void()> work) {
  // GLib carries a single pointer, so the callable moves to the heap. The destroy callback frees
  // it when the source goes away, also if the work never got to run.
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// On the main thread the work is done before this returns; from elsewhere it is done later.
// Callers must not hold a lock the work needs, nor count on it being finished afterwards.
void run_main(std::function<void()> work) {
  if (on_main_thread())
    work();
  else
    post_main_fn(std::move(work));
}

// Runs fn on the main thread and waits for its value; the fallback when the
// loop does not answer in time (it is not running).
template <class T>
T query_main(std::function<T()> fn, T fallback) {
  // Waiting here on the main thread would block the very loop that has to run the work, and end at
  // the timeout.
  if (on_main_thread()) return fn();
  // Shared with the posted work, which may run after the wait has given up; a promise on this
  // stack would be gone by then.
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  post_main_fn([p, fn = std::move(fn)] { p->set_value(fn()); });
  // Giving up does not cancel the posted work: it still takes effect if the loop gets to it later.
  if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fallback;
  return f.get();
}

// A name must be free of control characters, spaces, colons and bytes from 0x7f up, so `X-Id`
// passes while `X Id`, `X:Id` and an empty name fail. A value may be empty.
bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name)
    if (c <= ' ' || c == ':' || static_cast<unsigned char>(c) >= 0x7f) return false;
  // A line break in a value would end the field and let the rest be read as another header; a NUL
  // would cut the C string handed to libsoup.
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Stores names in lower case, because header names ignore case and the lookups here ask for
// `origin` or `content-type`. Repeated fields stay separate items; a null list gives an empty
// result.
Headers request_headers(SoupMessageHeaders* h) {
  Headers out;
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    std::string n(name);
    // std::tolower is undefined for negative values, which a plain char may hold for bytes above
    // 0x7f, hence the cast.
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.items.emplace_back(std::move(n), value);
  }
  return out;
}

// Reads on the calling thread, up to 64 KiB at a time, until the stream ends. A request without a
// body gives empty Bytes.
Bytes read_body(WebKitURISchemeRequest* req) {
  Bytes out;
  GInputStream* s = webkit_uri_scheme_request_get_http_body(req);
  if (!s) return out;
  std::uint8_t buf[65536];
  for (;;) {
    GError* err = nullptr;
    gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, &err);
    if (n < 0) {
      log::warn(kLog, "ipc: request body could not be read: {}", err ? err->message : "?");
      if (err) g_error_free(err);
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  // The stream came with a reference of its own, which is given back here.
  g_object_unref(s);
  return out;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes a scheme request with a complete body. Main thread.
void finish(WebKitURISchemeRequest* req, int status, const std::string& type,
            const HeaderList& headers, Bytes body) {
  // Checked before anything is allocated. The 500 answer passes an empty header list, so the
  // nested call cannot land in this branch again.
  for (const auto& [k, v] : headers)
    if (!valid_header(k, v)) {
      log::warn(kLog, "scheme: response header `{}` is not a valid field; answering 500", k);
      finish(req, 500, "text/plain", {}, {});
      return;
    }
  // GBytes points at this heap copy without duplicating it. The free function deletes it with the
  // last reference, which may be after this function returns, since WebKit reads the stream later.
  auto* owned = new Bytes(std::move(body));
  GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                         [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(b)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!type.empty()) soup_message_headers_replace(hs, "Content-Type", type.c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(hs, k.c_str(), v.c_str());
  // The response takes over the header object, so it is not released here, unlike the objects
  // below.
  webkit_uri_scheme_response_set_http_headers(resp, hs);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(s);
  g_bytes_unref(b);
}

// Cuts off query and fragment: `/a/b?x=1#y` becomes `/a/b`. The result has at least one character,
// which on_ipc_request relies on when it drops the first.
std::string uri_path(WebKitURISchemeRequest* req) {
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::string path = p && *p ? p : "/";
  auto q = path.find_first_of("?#");
  if (q != std::string::npos) path.resize(q);
  return path.empty() ? "/" : path;
}

// Accepts exactly `1` or `true`; `TRUE`, `yes` and an unset variable count as false.
bool env_truthy(const char* name) {
  const char* v = std::getenv(name);
  return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

// The GL renderer the system gives a new context ("llvmpipe (LLVM 15.0.6,
// 256 bits)", ...); empty when there is none. Uses a surfaceless EGL display,
// so it needs no window and may run beside gtk_init.
}  // namespace

// Loads libEGL at run time, so a system without it yields an empty name, as does a missing entry
// point, display or context.
std::string gl_renderer() {
  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!egl) return {};
  using Proc = void* (*)(const char*);
  auto get_proc = reinterpret_cast<Proc>(dlsym(egl, "eglGetProcAddress"));
  if (!get_proc) return {};
  using GetDisplay = void* (*)(unsigned, void*, const intptr_t*);
  using Init = unsigned (*)(void*, int*, int*);
  using Bind = unsigned (*)(unsigned);
  using Create = void* (*)(void*, void*, void*, const int*);
  using MakeCurrent = unsigned (*)(void*, void*, void*, void*);
  using Destroy = unsigned (*)(void*, void*);
  using Terminate = unsigned (*)(void*);
  using GetString = const unsigned char* (*)(unsigned);
  auto get_display = reinterpret_cast<GetDisplay>(get_proc("eglGetPlatformDisplayEXT"));
  auto init = reinterpret_cast<Init>(get_proc("eglInitialize"));
  auto bind = reinterpret_cast<Bind>(get_proc("eglBindAPI"));
  auto create = reinterpret_cast<Create>(get_proc("eglCreateContext"));
  auto make_current = reinterpret_cast<MakeCurrent>(get_proc("eglMakeCurrent"));
  auto destroy = reinterpret_cast<Destroy>(get_proc("eglDestroyContext"));
  auto terminate = reinterpret_cast<Terminate>(get_proc("eglTerminate"));
  auto get_string = reinterpret_cast<GetString>(get_proc("glGetString"));
  // The pointers are called without further tests below, so one missing is enough to give up.
  if (!get_display || !init || !bind || !create || !make_current || !destroy || !terminate || !get_string) return {};
  constexpr unsigned kSurfaceless = 0x31DD, kGles = 0x30A0, kRenderer = 0x1F01;
  constexpr int kClientVersion = 0x3098, kNone = 0x3038;
  void* dpy = get_display(kSurfaceless, nullptr, nullptr);
  int major = 0, minor = 0;
  if (!dpy || !init(dpy, &major, &minor)) return {};
  std::string name;
  // Attributes are name and value pairs closed by kNone; this asks for a version 2 context.
  const int attrs[] = {kClientVersion, 2, kNone};
  if (bind(kGles)) {
    if (void* ctx = create(dpy, nullptr, nullptr, attrs)) {
      // Draw and read surfaces are null: the renderer string needs a current context, not
      // something to draw on.
      if (make_current(dpy, nullptr, nullptr, ctx)) {
        // Copied at once, because the string belongs to the GL implementation and must not be read
        // after the context is gone.
        if (const unsigned char* r = get_string(kRenderer)) name = reinterpret_cast<const char*>(r);
        // A context that is still current would only be marked for deletion by destroy, so this
        // thread lets go of it first.
        make_current(dpy, nullptr, nullptr, nullptr);
      }
      destroy(dpy, ctx);
    }
  }
  terminate(dpy);
  return name;  // libEGL stays loaded: unloading Mesa's drivers is not safe
}

namespace {

// Software GL makes WebKit's compositing slower than none at all (measured:
// ~1.4 s vs ~1.0 s to first paint under Xvfb), so accelerate only when a
// GPU renders. Without a DRM render node every renderer is a software one.
bool software_gl() {
  // The tests go from cheap to costly: an environment variable, a directory listing, and only then
  // a real GL context.
  if (env_truthy("LIBGL_ALWAYS_SOFTWARE")) return true;
  std::error_code ec;
  bool render_node = false;
  // With the error code a missing /dev/dri gives an empty range instead of an exception, and so
  // counts as no render node. `renderD128` matches, `card0` does not.
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) render_node = true;
  if (!render_node) return true;
  std::string name = gl_renderer();
  // No name from EGL counts as software too, which leads to the policy that does without a GPU.
  return name.empty() || is_software_renderer(name);
}

}  // namespace

class GtkAppWindow;
class PageSink;

// State the callbacks of one running application share. App::Impl holds this object, so the link
// back is weak; two strong links would keep both alive forever. Its methods are defined after
// GtkAppWindow because they need the full class.
struct NativeState {
  std::weak_ptr<App::Impl> app;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // App::run replaces this before the first window is made, and create copies it into the settings
  // of each view.
  WebKitHardwareAccelerationPolicy acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  int exit_code = 0;
  bool restart = false;
  bool running = false;
  mutable std::mutex mu;  // windows
  std::vector<std::shared_ptr<GtkAppWindow>> windows;

  std::shared_ptr<GtkAppWindow> find(std::string_view label) const;
  std::shared_ptr<GtkAppWindow> find(WebKitWebView* view) const;
  void remove(GtkAppWindow* w);
  std::shared_ptr<GtkAppWindow> create(const WindowConfig& config);
  // The code is stored for run to return. g_main_loop_quit does not stop on the spot: the current
  // callback finishes first, then run goes on to its cleanup.
  void quit(int code) {
    exit_code = code;
    if (loop) g_main_loop_quit(loop);
  }
};

// Channel frames and events of one page (one document of one web view).
// Queued from any thread, handed over in one script per main-loop turn.
class PageSink : public ChannelSink, public std::enable_shared_from_this<PageSink> {
 public:
  // Takes no reference on the view, so mark_gone has to be called before the view goes away.
  explicit PageSink(WebKitWebView* view) : view_(view) {}

  // Numbers the frame within its channel: two sends on id 7 carry 0 and 1, while other ids count
  // on their own. False tells the sender that the page is gone.
  bool send(std::uint32_t id, std::string json_text) override {
    std::lock_guard lock(mu_);
    if (gone_) return false;
    separate();
    wire::append_frame_entry(pending_, id, seq_[id]++, json_text);
    schedule();
    return true;
  }
  // The end entry carries the count of frames sent: after frames 0 and 1 it holds 2, and for a
  // channel that sent nothing 0. The counter is dropped, so a later send on the same id starts at
  // 0.
  void close(std::uint32_t id) override {
    std::lock_guard lock(mu_);
    if (gone_) return;
    auto it = seq_.find(id);
    std::uint64_t seq = it == seq_.end() ? 0 : it->second;
    if (it != seq_.end()) seq_.erase(it);
    separate();
    wire::append_end_entry(pending_, id, seq);
    schedule();
  }
  // Shares the queue with the frames, so events and channel data are handed over in the order they
  // were queued.
  bool event(std::string_view name, const std::string& json_text) {
    std::lock_guard lock(mu_);
    if (gone_) return false;
    separate();
    wire::append_event_entry(pending_, name, json_text);
    schedule();
    return true;
  }
  // Final, as nothing sets gone_ back. Waiting entries were meant for a document that no longer
  // exists, and a flush already posted finds the flag and does nothing.
  void mark_gone() {
    std::lock_guard lock(mu_);
    gone_ = true;
    pending_.clear();
    seq_.clear();
  }

 private:
  // Entries of a batch are joined by commas, so this must run before an entry is appended; the
  // first one gets none. Needs mu_ held, like schedule.
  void separate() {
    if (!pending_.empty()) pending_ += ',';
  }
  // Three sends before the loop turns make one flush with three entries, as the later two find
  // scheduled_ set. The posted work holds a shared pointer, so the sink still exists when it runs.
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    post_main_fn([self = shared_from_this()] { self->flush(); });
  }
  void flush() {
    std::string batch;
    {
      // Clearing the flag and taking the queue under one lock loses nothing: an entry added
      // afterwards finds the flag clear and posts another flush.
      std::lock_guard lock(mu_);
      scheduled_ = false;
      if (gone_) return;
      batch.swap(pending_);
    }
    if (batch.empty()) return;
    std::string script = wire::delivery_script(batch);
    // The lock is released by now, so other threads can queue while WebKit takes the script. The
    // view cannot vanish meanwhile, since the callers of mark_gone run on the main thread like
    // this.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  WebKitWebView* view_;  // used on the main thread while not gone
  std::mutex mu_;
  bool gone_ = false;
  bool scheduled_ = false;
  std::string pending_;
  // The next frame number of each channel that has sent something and is not closed.
  std::unordered_map<std::uint32_t, std::uint64_t> seq_;
};

// A window and its web view, callable from other threads. Setters go through on_main and are
// dropped once win_ is null; getters go through get and then answer a fallback. NativeState holds
// a shared pointer until the destroy signal; whoever holds one longer keeps an inert object.
class GtkAppWindow : public Window, public std::enable_shared_from_this<GtkAppWindow> {
 public:
  GtkAppWindow(std::weak_ptr<NativeState> ns, std::string label) : ns_(std::move(ns)), label_(std::move(label)) {}

  std::string label() const override { return label_; }

  void show() override {
    on_main([](GtkAppWindow& w) { gtk_widget_show_all(GTK_WIDGET(w.win_)); });
  }
  void hide() override {
    on_main([](GtkAppWindow& w) { gtk_widget_hide(GTK_WIDGET(w.win_)); });
  }
  void unminimize() override {
    on_main([](GtkAppWindow& w) { gtk_window_deiconify(w.win_); });
  }
  // Raising the window does not decide which widget gets the keys, so the web view takes the focus
  // inside it as well.
  void set_focus() override {
    on_main([](GtkAppWindow& w) {
      gtk_window_present_with_time(w.win_, GDK_CURRENT_TIME);
      gtk_widget_grab_focus(GTK_WIDGET(w.view_));
    });
  }
  bool is_visible() const override {
    return get<bool>([](const GtkAppWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.win_)) != 0; },
                     false);
  }
  void set_decorations(bool on) override {
    on_main([on](GtkAppWindow& w) { gtk_window_set_decorated(w.win_, on); });
  }
  bool is_decorated() const override {
    return get<bool>([](const GtkAppWindow& w) { return gtk_window_get_decorated(w.win_) != 0; }, true);
  }
  void set_position(Position p) override {
    on_main([p](GtkAppWindow& w) { gtk_window_move(w.win_, static_cast<int>(p.x), static_cast<int>(p.y)); });
  }
  void set_size(Size s) override {
    on_main([s](GtkAppWindow& w) {
      gtk_window_resize(w.win_, static_cast<int>(s.width), static_cast<int>(s.height));
    });
  }
  double scale_factor() const override {
    return get<double>([](const GtkAppWindow& w) { return double(gtk_widget_get_scale_factor(GTK_WIDGET(w.win_))); },
                       1.0);
  }
  // GTK answers in logical pixels, and the scale factor turns them into physical ones: 800 by 600
  // at scale 2 gives 1600 by 1200.
  Size inner_size() const override {
    return get<Size>(
        [](const GtkAppWindow& w) {
          int x = 0, y = 0;
          gtk_window_get_size(w.win_, &x, &y);
          double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.win_));
          return Size{x * s, y * s};
        },
        Size{});
  }
  Position outer_position() const override {
    return get<Position>(
        [](const GtkAppWindow& w) {
          int x = 0, y = 0;
          gtk_window_get_position(w.win_, &x, &y);
          double s = gtk_widget_get_scale_factor(GTK_WIDGET(w.win_));
          return Position{x * s, y * s};
        },
        Position{});
  }
  std::vector<MonitorInfo> monitors() const override {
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
  std::optional<MonitorInfo> current_monitor() const override {
    // As a list of at most one: g++ 12 misreads a copied optional<MonitorInfo>.
    auto found = get<std::vector<MonitorInfo>>(
        [](const GtkAppWindow& w) {
          std::vector<MonitorInfo> out;
          GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.win_));
          // The GDK window exists once the GTK window is realized; before that there is no monitor
          // to name and the list stays empty.
          GdkMonitor* m = g ? gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w.win_)), g) : nullptr;
          if (m) out.push_back(monitor_info(m));
          return out;
        },
        {});
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  // Scales by the monitor under the pointer: (100, 50) on a monitor of scale 2 gives (200, 100). A
  // seat without a pointer gives no value.
  std::optional<Position> cursor_position() const override {
    return get<std::optional<Position>>(
        [](const GtkAppWindow& w) -> std::optional<Position> {
          GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.win_));
          GdkSeat* seat = gdk_display_get_default_seat(d);
          GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
          if (!ptr) return std::nullopt;
          int x = 0, y = 0;
          gdk_device_get_position(ptr, nullptr, &x, &y);
          GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
          double s = m ? gdk_monitor_get_scale_factor(m) : 1;
          return Position{x * s, y * s};
        },
        std::nullopt);
  }
  // Goes through the delete-event handler, where the application may refuse; destroy below does
  // not ask.
  void close() override {
    on_main([](GtkAppWindow& w) { gtk_window_close(w.win_); });
  }
  void destroy() override {
    on_main([](GtkAppWindow& w) { gtk_widget_destroy(GTK_WIDGET(w.win_)); });
  }
  void minimize() override {
    on_main([](GtkAppWindow& w) { gtk_window_iconify(w.win_); });
  }
  void maximize() override {
    on_main([](GtkAppWindow& w) { gtk_window_maximize(w.win_); });
  }
  void unmaximize() override {
    on_main([](GtkAppWindow& w) { gtk_window_unmaximize(w.win_); });
  }
  // The state is read inside the posted work, so the choice fits the window when it is changed,
  // not when the call was made.
  void toggle_maximize() override {
    on_main([](GtkAppWindow& w) {
      if (gtk_window_is_maximized(w.win_))
        gtk_window_unmaximize(w.win_);
      else
        gtk_window_maximize(w.win_);
    });
  }
  bool is_maximized() const override {
    return get<bool>([](const GtkAppWindow& w) { return gtk_window_is_maximized(w.win_) != 0; }, false);
  }
  // GTK 3 has no getter for this, so the GDK window is asked. It is null until the window is
  // realized, and such a window counts as not minimized.
  bool is_minimized() const override {
    return get<bool>(
        [](const GtkAppWindow& w) {
          GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.win_));
          return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
        },
        false);
  }
  bool is_focused() const override {
    return get<bool>([](const GtkAppWindow& w) { return gtk_window_is_active(w.win_) != 0; }, false);
  }
  void set_title(std::string title) override {
    on_main([title](GtkAppWindow& w) { gtk_window_set_title(w.win_, title.c_str()); });
  }
  void set_always_on_top(bool on) override {
    on_main([on](GtkAppWindow& w) { gtk_window_set_keep_above(w.win_, on); });
  }
  void set_skip_taskbar(bool on) override {
    on_main([on](GtkAppWindow& w) {
      gtk_window_set_skip_taskbar_hint(w.win_, on);
      gtk_window_set_skip_pager_hint(w.win_, on);
    });
  }
  // Hands the move to the window system as a drag with button 1 from the pointer's present
  // position. Without a pointer nothing happens.
  void start_dragging() override {
    on_main([](GtkAppWindow& w) {
      GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.win_));
      GdkSeat* seat = gdk_display_get_default_seat(d);
      GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!ptr) return;
      int x = 0, y = 0;
      gdk_device_get_position(ptr, nullptr, &x, &y);
      gtk_window_begin_move_drag(w.win_, 1, x, y, GDK_CURRENT_TIME);
    });
  }
  // Serialises before taking the lock, so a large payload does not hold up other threads. With no
  // page the event is dropped, not kept for the next one.
  void emit(std::string_view event, const Json& payload) override {
    std::string name(event), text = Responder::dump(payload);
    std::lock_guard lock(sink_mu_);
    if (sink_) sink_->event(name, text);
  }

  // A call that keeps this pointer goes on talking to the page that made it: after a reload its
  // sends return false instead of reaching the new page.
  std::shared_ptr<PageSink> sink() const {
    std::lock_guard lock(sink_mu_);
    return sink_;
  }
  // A new document replaced the page: its channels end with it.
  void new_page() {
    std::lock_guard lock(sink_mu_);
    if (sink_) sink_->mark_gone();
    sink_ = std::make_shared<PageSink>(view_);
  }

  GtkWindow* win_ = nullptr;       // main thread; null once destroyed
  WebKitWebView* view_ = nullptr;  // owned by win_
  WebKitUserContentManager* ucm_ = nullptr;  // held to disconnect our handler
  std::weak_ptr<NativeState> ns_;
  std::string label_;
  std::string home_;  // the configured URL on the application origin
  // The last size and position reported, in scaled pixels, kept to drop repeated signals. The two
  // flags let a first report through even if it equals the initial values.
  Size last_size_;
  Position last_position_;
  bool has_geometry_ = false;
  bool has_position_ = false;

  // Called from the destroy signal. The content manager can outlive this object and its signal
  // holds a raw pointer to it, so the handler is disconnected before the last reference goes.
  void gone() {
    if (ucm_) {
      g_signal_handlers_disconnect_by_data(ucm_, this);
      g_object_unref(ucm_);
      ucm_ = nullptr;
    }
    win_ = nullptr;
    view_ = nullptr;
    std::lock_guard lock(sink_mu_);
    if (sink_) sink_->mark_gone();
    sink_.reset();
  }

 private:
  // Geometry comes in logical pixels: a monitor at (1920, 0) of 1920 by 1080 with scale 2 is
  // reported at (3840, 0) with 3840 by 2160. A monitor without a model gets an empty name.
  static MonitorInfo monitor_info(GdkMonitor* m) {
    MonitorInfo info;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    double s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    info.position = {r.x * s, r.y * s};
    info.size = {r.width * s, r.height * s};
    info.scale = s;
    return info;
  }
  void on_main(void (*op)(GtkAppWindow&)) {
    run_main([self = shared_from_this(), op] {
      if (self->win_) op(*self);
    });
  }
  template <class F>
  void on_main(F op) {
    // The shared pointer keeps the object alive until the work runs. win_ is tested then, not now,
    // because the window may be destroyed in between.
    run_main([self = shared_from_this(), op = std::move(op)] {
      if (self->win_) op(*self);
    });
  }
  template <class T, class F>
  T get(F fn, T fallback) const {
    // From a const object shared_from_this gives a pointer to const, hence the cast. The hold
    // matters when the caller stops waiting before the loop answers.
    auto self = const_cast<GtkAppWindow*>(this)->shared_from_this();
    return query_main<T>([self, fn, fallback]() -> T { return self->win_ ? fn(*self) : fallback; }, fallback);
  }

  mutable std::mutex sink_mu_;
  std::shared_ptr<PageSink> sink_;
};

namespace {

// Ties a call to its window and to the sink taken when the call arrived. channels gives that sink,
// not the window's present one, which may belong to a newer page.
class WebviewRefImpl : public WebviewRef {
 public:
  WebviewRefImpl(std::shared_ptr<GtkAppWindow> w, std::shared_ptr<PageSink> sink)
      : window_(std::move(w)), sink_(std::move(sink)) {}
  std::string label() const override { return window_->label(); }
  bool is_window_webview() const override { return true; }
  std::shared_ptr<ChannelSink> channels() override { return sink_; }
  std::shared_ptr<Window> window() override { return window_; }

 private:
  std::shared_ptr<GtkAppWindow> window_;
  std::shared_ptr<PageSink> sink_;
};

// Lets code on other threads reach the application. Its links to the application and the native
// state are weak, so holding a handle keeps neither alive; once the state is gone, calls that need
// it do nothing or give null or an empty list.
class GtkAppHandle : public AppHandle {
 public:
  GtkAppHandle(std::weak_ptr<App::Impl> app, std::weak_ptr<NativeState> ns)
      : app_(std::move(app)), ns_(std::move(ns)) {}

  void emit(std::string_view event, const Json& payload) override {
    auto ns = ns_.lock();
    if (!ns) return;
    // The list is copied and ns->mu released before emitting, so no sink lock is taken inside it
    // and windows may come and go meanwhile.
    std::vector<std::shared_ptr<GtkAppWindow>> all;
    {
      std::lock_guard lock(ns->mu);
      all = ns->windows;
    }
    for (auto& w : all) w->emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    if (auto ns = ns_.lock())
      if (auto w = ns->find(label)) w->emit(event, payload);
  }
  void post_main(std::function<void()> work) override { post_main_fn(std::move(work)); }
  std::shared_ptr<Window> window(std::string_view label) override {
    auto ns = ns_.lock();
    return ns ? ns->find(label) : nullptr;
  }
  // Dereferences states_, so run fills it in before it publishes the handle.
  StateManager& states() override { return *states_; }
  // Posts even from the main thread. A call made during setup thus takes effect once the loop
  // runs, which does not exist until setup is over.
  void exit(int code) override {
    auto ns = ns_;
    post_main_fn([ns, code] {
      if (auto s = ns.lock()) s->quit(code);
    });
  }
  void restart() override {
    auto ns = ns_;
    post_main_fn([ns] {
      if (auto s = ns.lock()) {
        // Set before quit, as run looks at it after the loop has ended.
        s->restart = true;
        s->quit(0);
      }
    });
  }
  std::shared_ptr<Window> create_window(const WindowConfig& config) override {
    auto ns = ns_.lock();
    if (!ns) return nullptr;
    // GTK objects are made on the main thread, so other threads wait for the result. Null stands
    // for a label in use, an application that is gone or no answer in time.
    return query_main<std::shared_ptr<Window>>([ns, config]() -> std::shared_ptr<Window> { return ns->create(config); },
                                               nullptr);
  }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    if (auto ns = ns_.lock()) {
      std::lock_guard lock(ns->mu);
      for (auto& w : ns->windows) out.push_back(w->label());
    }
    return out;
  }

  std::shared_ptr<StateManager> states_;

 private:
  std::weak_ptr<App::Impl> app_;
  std::weak_ptr<NativeState> ns_;
};

// ---- IPC ------------------------------------------------------------------

// Keeps a scheme request until its answer; a responder dropped unanswered
// still settles the page's call.
struct PendingRequest {
  // Takes a reference of its own, because the answer may come long after on_ipc_request has
  // returned.
  explicit PendingRequest(WebKitURISchemeRequest* r) : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() {
    // The exchange lets one side win, answer or this destructor. Winning here means that the last
    // copy of the responder went away unused.
    if (!answered.exchange(true)) {
      Answer a{Answer::Kind::error, Responder::dump("ipc: the command ended without an answer"), {}};
      deliver(req, std::move(a));
    } else if (req) {
      auto* r = req;
      run_main([r] { g_object_unref(r); });
    }
  }
  // Takes over the caller's reference on r and gives it back on the main thread once the request
  // is finished.
  static void deliver(WebKitURISchemeRequest* r, Answer a) {
    run_main([r, a = std::move(a)]() mutable {
      // Page and IPC scheme are different origins, so without the first header the page could not
      // read the answer. no-store keeps an answer from being reused for a later call.
      HeaderList h{{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Cache-Control", "no-store"}};
      switch (a.kind) {
        case Answer::Kind::ok_json:
          finish(r, 200, "application/json", h, Bytes(a.json_text.begin(), a.json_text.end()));
          break;
        case Answer::Kind::ok_bytes:
          finish(r, 200, "application/octet-stream", h, std::move(a.bytes));
          break;
        case Answer::Kind::error:
          finish(r, 400, "application/json", h, Bytes(a.json_text.begin(), a.json_text.end()));
          break;
      }
      g_object_unref(r);
    });
  }
  void answer(Answer a) {
    // A second answer is ignored, since a request can be finished once.
    if (answered.exchange(true)) return;
    auto* r = req;
    // The reference now belongs to deliver; the destructor finds null and releases nothing.
    req = nullptr;
    deliver(r, std::move(a));
  }
  WebKitURISchemeRequest* req;
  std::atomic<bool> answered{false};
};

// With cors set the page's script may read the reason; without it the script sees just a failed
// request.
void ipc_refuse(WebKitURISchemeRequest* req, int status, const std::string& why, bool cors) {
  HeaderList h{{"Cache-Control", "no-store"}};
  if (cors) h.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  std::string body = Responder::dump("ipc: " + why);
  finish(req, status, "application/json", h, Bytes(body.begin(), body.end()));
}

// Checks run in a fixed order: method, window, caller, command name, body. The body is not read
// before the caller is accepted, and nothing reaches route_call until these checks have passed.
void on_ipc_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* ns = static_cast<NativeState*>(data);
  auto app = ns->app.lock();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  // The window is found by the web view that sent the request, not by anything the page says about
  // itself.
  auto win = view ? ns->find(view) : nullptr;
  Headers headers = request_headers(webkit_uri_scheme_request_get_http_headers(req));
  auto origin = headers.get("origin");
  const bool app_origin = origin && *origin == kAppOrigin;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  std::string_view m = method ? method : "GET";

  if (m == "OPTIONS") {
    // CORS preflight: only the application origin is told it may post.
    HeaderList h{{"Cache-Control", "no-store"}};
    if (app_origin) {
      h.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
      h.emplace_back("Access-Control-Allow-Methods", "POST");
      // Repeats the headers the page announced, as a preflight fails if one of them is not
      // allowed; the default serves a request that announces none.
      h.emplace_back("Access-Control-Allow-Headers",
                     headers.get("access-control-request-headers").value_or("content-type"));
      // In seconds: the page may reuse this permission for ten minutes before asking again.
      h.emplace_back("Access-Control-Max-Age", "600");
    }
    finish(req, app_origin ? 204 : 403, "text/plain", h, {});
    return;
  }
  if (win && app) {
    const auto& only = app->reg.tuning.fallback_only_labels;
    if (std::find(only.begin(), only.end(), win->label()) != only.end()) {
      // An error, unlike a status, makes the request fail as if the scheme did not work. Windows
      // with these labels are left with the message handler.
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "ipc scheme disabled");
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
  }
  if (!app || !win || m != "POST") {
    // A POST that gets here lacks an application or a known window and gets 403; another method
    // gets 405.
    ipc_refuse(req, m == "POST" ? 403 : 405, "calls are POST requests from an application window", false);
    return;
  }
  const char* page = webkit_web_view_get_uri(view);
  auto referer = headers.get("referer");
  auto key = headers.get(kInvokeKeyHeader);
  wire::Caller caller{page ? page : "", origin, referer, key};
  if (auto why = wire::refuse_caller(caller, kAppOrigin, app->reg.invoke_key)) {
    // The exact reason stays in the log; the page is told no more than that it was refused.
    log::warn(kLog, "ipc: refused a call in window `{}`: {}", win->label(), *why);
    ipc_refuse(req, 403, "caller refused", app_origin);
    return;
  }
  std::string path = uri_path(req);
  // uri_path gives at least `/`, so substr(1) stays in range. A bare `/` leaves an empty command,
  // which is refused below.
  auto command = decode_command(std::string_view(path).substr(1));
  if (!command || command->empty()) {
    ipc_refuse(req, 400, "bad command name in the request path", true);
    return;
  }
  Bytes body = read_body(req);
  Invocation inv;
  inv.command = std::move(*command);
  auto type = headers.get("content-type").value_or("");
  // Only the start is compared, so parameters after the type do not matter. Octet streams go on as
  // raw bytes; other types are parsed as JSON, with an empty body standing for null.
  if (type.rfind("application/octet-stream", 0) == 0) {
    inv.payload.value = std::move(body);
  } else {
    try {
      inv.payload.value = body.empty() ? Json() : Json::parse(body.begin(), body.end());
    } catch (const std::exception&) {
      ipc_refuse(req, 400, "the body is not valid JSON", true);
      return;
    }
  }
  // Moved after the last lookup, because the checks above still read from headers.
  inv.headers = std::move(headers);
  inv.webview = std::make_shared<WebviewRefImpl>(win, win->sink());
  auto pending = std::make_shared<PendingRequest>(req);
  inv.responder = Responder([pending](Answer a) { pending->answer(std::move(a)); });
  route_call(*app, win->label(), std::move(inv));
}

// The JSON-only fallback through the reply-capable message handler. WebKit
// tells nothing about the sending frame here, so besides the key the call
// must come from a web view that shows the application.
struct PendingReply {
  // Both objects are lent by the callback, so each gets a reference that lasts until the answer.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (!answered.exchange(true)) send(false, Responder::dump("ipc: the command ended without an answer"));
    // send takes references of its own, so these can be given back even if its reply is still
    // waiting on the main loop.
    auto* r = reply;
    auto* c = ctx;
    run_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void answer(Answer a) {
    if (answered.exchange(true)) return;
    if (a.kind == Answer::Kind::ok_bytes) {
      // JSON has no byte type, so bytes travel as numbers: 1 and 255 become `[1,255]`, and an
      // empty result becomes `[]`.
      std::string arr = "[";
      for (std::size_t i = 0; i < a.bytes.size(); i++) {
        if (i) arr += ',';
        arr += std::to_string(a.bytes[i]);
      }
      arr += ']';
      send(true, arr);
    } else {
      send(a.kind == Answer::Kind::ok_json, a.json_text);
    }
  }
  void send(bool ok, const std::string& value) {
    // value must already be JSON text, as it is pasted in unescaped. The text `5` with ok true
    // gives `{"ok":true,"value":5}`, which reaches the page as a string.
    std::string text = std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":") + value + "}";
    auto* r = webkit_script_message_reply_ref(reply);
    auto* c = JSC_CONTEXT(g_object_ref(ctx));
    run_main([r, c, text] {
      JSCValue* v = jsc_value_new_string(c, text.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  std::atomic<bool> answered{false};
};

gboolean on_fallback_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  auto ns = w->ns_.lock();
  auto app = ns ? ns->app.lock() : nullptr;
  auto self = ns ? ns->find(w->label_) : nullptr;
  // Replies at once on the borrowed objects. TRUE tells WebKit that the message has been handled.
  auto refuse = [&](const char* why) {
    std::string text = "{\"ok\":false,\"value\":" + Responder::dump(std::string("ipc: ") + why) + "}";
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
  };
  // The label must still lead to this same object; a window already taken off the list gets no
  // calls.
  if (!app || !self || self.get() != w || !w->view_) return refuse("no application window");
  const char* page = webkit_web_view_get_uri(w->view_);
  if (!page || !wire::on_origin(page, kAppOrigin)) return refuse("caller refused");
  if (!jsc_value_is_string(value)) return refuse("caller refused");
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  Json msg;
  try {
    msg = Json::parse(text);
  } catch (const std::exception&) {
    return refuse("caller refused");
  }
  // Gives no value when the message is not an object, the member is missing or it is not a string,
  // so callers need a single test.
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = msg.is_object() ? msg.find(k) : msg.end();
    if (!msg.is_object() || it == msg.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto key = str("key");
  // The key comes before the command, and before the nested payload is parsed, so a call without
  // it goes no further.
  if (!key || !wire::same_key(*key, app->reg.invoke_key)) {
    log::warn(kLog, "ipc: refused a fallback call in window `{}`: wrong invoke key", w->label_);
    return refuse("caller refused");
  }
  auto cmd = str("cmd");
  auto payload = str("payload");
  if (!cmd || cmd->empty() || !payload) return refuse("malformed call");
  Invocation inv;
  inv.command = *cmd;
  try {
    // The payload is JSON text inside a string of the outer message, hence this second parse.
    inv.payload.value = Json::parse(*payload);
  } catch (const std::exception&) {
    return refuse("the payload is not valid JSON");
  }
  // msg is an object here, since `key` was found in it. Headers come as pairs of name and value;
  // items of another shape are skipped, and names are lowered as in request_headers.
  if (auto it = msg.find("headers"); it != msg.end() && it->is_array())
    for (const auto& pair : *it)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        std::string n = pair[0].get<std::string>();
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        inv.headers.items.emplace_back(std::move(n), pair[1].get<std::string>());
      }
  inv.webview = std::make_shared<WebviewRefImpl>(self, self->sink());
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  inv.responder = Responder([pending](Answer a) { pending->answer(std::move(a)); });
  // From here a fallback call takes the same route as one from the IPC scheme; only its responder
  // differs.
  route_call(*app, self->label(), std::move(inv));
  return TRUE;
}

// ---- page scheme and custom schemes -----------------------------------------

void on_page_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* ns = static_cast<NativeState*>(data);
  auto app = ns->app.lock();
  if (!app) {
    finish(req, 503, "text/plain", {}, {});
    return;
  }
  const auto& assets = *app->reg.assets;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  std::string_view m = method ? method : "GET";
  // `/a%20b` looks up `/a b`. A path that cannot be decoded is looked up as it came.
  std::string path = wire::percent_decode(uri_path(req)).value_or(uri_path(req));
  // Gives an empty policy when the assets have no csp function, and callers then send no header.
  auto policy = [&](const std::string& p) { return assets.csp ? assets.csp(p) : std::string(); };
  if (m != "GET" && m != "HEAD") {
    HeaderList h;
    if (auto p = policy("/index.html"); !p.empty()) h.emplace_back("Content-Security-Policy", p);
    finish(req, 405, "text/plain; charset=utf-8", h, {});
    return;
  }
  auto asset = assets.get(path);
  if (!asset) {
    // Client-side routes: reloading "/settings/profile" must show the app.
    path = "/index.html";
    asset = assets.get(path);
  }
  if (!asset) {
    finish(req, 404, "text/plain; charset=utf-8", {}, {});
    return;
  }
  HeaderList h;
  if (auto p = policy(path); !p.empty()) h.emplace_back("Content-Security-Policy", p);
  // HEAD gets the status, type and policy a GET would get, but no body.
  finish(req, 200, asset->mime_type, h, m == "HEAD" ? Bytes{} : std::move(asset->bytes));
}

// Feeds a streamed body: bytes written to this end of a socket pair are read by WebKit from the
// other. The mutex keeps close from taking the descriptor away in the middle of a write. After
// closing, fd_ is -1 and write returns false.
class SocketBodyWriter : public BodyWriter {
 public:
  explicit SocketBodyWriter(int fd) : fd_(fd) {}
  ~SocketBodyWriter() override { close(); }
  bool write(const std::uint8_t* data, std::size_t size) override {
    std::lock_guard lock(mu_);
    while (size > 0 && fd_ >= 0) {
      // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a reader that has
      // gone into an error instead of a SIGPIPE, which would end the process.
      ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0) {
        // An interrupted call has sent nothing and is repeated; another error closes this end for
        // good.
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
  }
  // May be called again, as the destructor does. Closing is what the reader sees as the end of the
  // body.
  void close() override {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex mu_;
  int fd_;
};

void finish_custom(WebKitURISchemeRequest* req, SchemeResponse r) {
  if (!r.stream) {
    finish(req, r.status, r.content_type, r.headers, std::move(r.body));
    return;
  }
  // The streamed path does not pass through finish, so its header check is needed here as well.
  for (const auto& [k, v] : r.headers)
    if (!valid_header(k, v)) {
      finish(req, 500, "text/plain", {}, {});
      return;
    }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    finish(req, 500, "text/plain", {}, {});
    return;
  }
  // TRUE makes the stream own fds[0] and close it; fds[1] goes to the writer below.
  GInputStream* s = g_unix_input_stream_new(fds[0], TRUE);
  // -1 says that the length is not known in advance.
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, -1);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(hs, "Content-Type", r.content_type.c_str());
  for (const auto& [k, v] : r.headers) soup_message_headers_append(hs, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, hs);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(s);
  // Once the producer and any copies it kept have let go of the writer, its destructor closes the
  // socket and the page sees the end of the body.
  auto writer = std::make_shared<SocketBodyWriter>(fds[1]);
  // A write blocks while the socket buffer is full, so the producer runs on the blocking pool; on
  // the main thread it would stall the loop.
  boost::asio::post(rt::blocking_pool(), [fn = std::move(r.stream), writer]() {
    try {
      fn(writer);
    } catch (...) {
      rt::report_uncaught(std::current_exception());
    }
  });
}

// User data of one scheme registration. Both pointers are borrowed, so run must keep their targets
// in place while the web context can call back.
struct CustomSchemeData {
  NativeState* ns;
  const CustomScheme* scheme;
};

void on_custom_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* d = static_cast<CustomSchemeData*>(data);
  SchemeRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  r.uri = webkit_uri_scheme_request_get_uri(req);
  const char* p = webkit_uri_scheme_request_get_path(req);
  r.path = p && *p ? p : "/";
  // The query goes without its `?` and without the fragment: a URI ending in `/a?b=1#c` gives
  // `b=1`.
  if (auto q = r.uri.find('?'); q != std::string::npos) {
    r.query = r.uri.substr(q + 1);
    if (auto f = r.query.find('#'); f != std::string::npos) r.query.resize(f);
  }
  r.headers = request_headers(webkit_uri_scheme_request_get_http_headers(req));
  r.body = read_body(req);
  if (WebKitWebView* v = webkit_uri_scheme_request_get_web_view(req))
    if (auto w = d->ns->find(v)) r.window_label = w->label();
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  // The handler may keep the responder and drop it on another thread; this deleter brings the
  // release of the request back to the main thread.
  auto guard = std::shared_ptr<WebKitURISchemeRequest>(held, [](WebKitURISchemeRequest* q) {
    run_main([q] { g_object_unref(q); });
  });
  SchemeResponder responder([guard](SchemeResponse resp) {
    run_main([guard, resp = std::move(resp)]() mutable { finish_custom(guard.get(), std::move(resp)); });
  });
  try {
    d->scheme->handler(std::move(r), responder);
  } catch (const std::exception& e) {
    log::error(kLog, "scheme: handler of `{}` failed: {}", d->scheme->name, e.what());
    // The page gets a bare 500 instead of waiting for an answer; the reason goes to the log.
    responder.respond(SchemeResponse::text(500, ""));
  }
}

// ---- navigation ---------------------------------------------------------------

bool allowed_in_app(const std::string& uri, const Registrations& reg) {
  if (wire::on_origin(uri, kAppOrigin)) return true;
  if (uri.rfind("about:", 0) == 0 || uri.rfind("data:", 0) == 0 || uri.rfind("blob:", 0) == 0) return true;
  // Compares the name up to the colon: with a scheme `demo`, `demo:x` passes and `demos:x` does
  // not. The size test keeps the index in range.
  for (const auto& s : reg.schemes)
    if (uri.size() > s.name.size() && uri.compare(0, s.name.size(), s.name) == 0 && uri[s.name.size()] == ':')
      return true;
  return false;
}

// TRUE means that the decision was made here; FALSE leaves it to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links and scripts that ask for a new window get none.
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

// The event goes by reference, so the handler can change it and on_delete can read the outcome.
// Exceptions are caught because they must not pass through GTK's C frames.
void dispatch_window_event(GtkAppWindow& w, WindowEvent& e) {
  auto ns = w.ns_.lock();
  auto app = ns ? ns->app.lock() : nullptr;
  if (app && app->reg.window_event) {
    try {
      app->reg.window_event(w, e);
    } catch (const std::exception& ex) {
      log::error(kLog, "window: event handler failed: {}", ex.what());
    }
  }
}

// TRUE keeps the window open. FALSE lets GTK go on to destroy it, which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  WindowEvent e;
  e.kind = WindowEvent::Kind::close_requested;
  dispatch_window_event(*w, e);
  return e.close_prevented() ? TRUE : FALSE;
}

// Connected to both focus signals; ev->in tells them apart. FALSE lets GTK's own handling run as
// well.
gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  WindowEvent e;
  e.kind = WindowEvent::Kind::focus_changed;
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
  // Allocation can repeat without a new size, so equal results stop here. The scaled size is
  // compared: 800 by 600 going from scale 1 to 2 becomes 1600 by 1200 and is reported.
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
  // configure-event comes for size changes too; when the position is the same, nothing is
  // reported.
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
  // remove drops the list's reference, which may be the last; this one keeps w valid to the end of
  // the function.
  auto keep = w->shared_from_this();
  WindowEvent e;
  e.kind = WindowEvent::Kind::destroyed;
  // The handler runs while win_ and view_ are still set; gone clears them next.
  dispatch_window_event(*w, e);
  w->gone();
  if (auto ns = w->ns_.lock()) {
    ns->remove(w);
    // Locked after remove has released the same mutex, which is not recursive. The running test
    // keeps run's own cleanup from stopping a loop that has already ended.
    std::lock_guard lock(ns->mu);
    if (ns->windows.empty() && ns->running && ns->loop) g_main_loop_quit(ns->loop);
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // The commit is where the new document replaces the old one; an earlier stage can still fail and
  // leave the old page in place.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<GtkAppWindow*>(data);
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
  // The sink is marked but stays in place until the next commit, so senders learn from a false
  // result that no page is listening.
  if (auto s = w->sink()) s->mark_gone();
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void apply_config(GtkWindow* win, const WindowConfig& c) {
  if (!c.title.empty()) gtk_window_set_title(win, c.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(c.width), static_cast<int>(c.height));
  GdkGeometry g{};
  int mask = 0;
  // One bound is enough to set the hint, so the other needs a value without effect: 0 for a
  // minimum, G_MAXSHORT for a maximum. With min_width 400 alone the minimum is 400 by 0.
  if (c.min_width || c.min_height) {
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
  // A position needs both coordinates; with one alone, center decides.
  if (c.x && c.y)
    gtk_window_move(win, static_cast<int>(*c.x), static_cast<int>(*c.y));
  else if (c.center)
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (c.maximized) gtk_window_maximize(win);
  if (c.fullscreen) gtk_window_fullscreen(win);
  // The pixels must match the stated size exactly at 4 bytes each, so a 32 by 32 icon has 4096.
  // Otherwise GdkPixbuf could read past the end, so such an icon is skipped. The sizes are widened
  // before multiplying, so the product does not overflow an int.
  if (c.icon && c.icon->width > 0 && c.icon->height > 0 &&
      c.icon->rgba.size() == std::size_t(c.icon->width) * std::size_t(c.icon->height) * 4) {
    // g_bytes_new copies the pixels, so the icon does not depend on the configuration staying
    // alive.
    GBytes* b = g_bytes_new(c.icon->rgba.data(), c.icon->rgba.size());
    GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, c.icon->width, c.icon->height,
                                               c.icon->width * 4);
    gtk_window_set_icon(win, pix);
    g_object_unref(pix);
    g_bytes_unref(b);
  }
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win));
    // The visual has to be set before the window is realized, which holds because create applies
    // the configuration before showing anything. Without an RGBA visual the window keeps its
    // default one.
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(win), v);
    gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
  }
}

// Places a configured address on the application origin. `settings`, `/settings` and `//settings`
// all give the origin followed by `/settings`; an empty one gives the origin and `/`.
std::string window_uri(const std::string& url) {
  if (wire::on_origin(url, kAppOrigin)) return url;
  std::string_view u = url;
  while (!u.empty() && u.front() == '/') u.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(u);
}

}  // namespace

// The shared pointer stays valid for the caller even if the window is removed right after the lock
// is released.
std::shared_ptr<GtkAppWindow> NativeState::find(std::string_view label) const {
  std::lock_guard lock(mu);
  for (auto& w : windows)
    if (w->label() == label) return w;
  return nullptr;
}
// For the main thread: the lock covers the list, while view_ is set and cleared there without one.
std::shared_ptr<GtkAppWindow> NativeState::find(WebKitWebView* view) const {
  std::lock_guard lock(mu);
  for (auto& w : windows)
    if (w->view_ == view) return w;
  return nullptr;
}
void NativeState::remove(GtkAppWindow* w) {
  std::lock_guard lock(mu);
  std::erase_if(windows, [w](const auto& x) { return x.get() == w; });
}

// Main thread, after the web context is ready. A label in use gives null, because a window is
// looked up by its label and two could not be told apart.
std::shared_ptr<GtkAppWindow> NativeState::create(const WindowConfig& c) {
  auto app_impl = app.lock();
  if (!app_impl || find(c.label)) return nullptr;
  // A shared pointer to this same object, from which the window keeps a weak one.
  auto self = app_impl->native;
  auto w = std::make_shared<GtkAppWindow>(self, c.label);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // This script is given the invoke key that both IPC paths check, so it goes to the top frame and
  // not to frames embedded in the page.
  std::string script = page_script(c.label, app_impl->reg.invoke_key);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  for (const auto& p : app_impl->reg.plugins)
    for (const auto& s : p.scripts) {
      // Unlike the script above, plugin scripts also run in embedded frames.
      WebKitUserScript* ps = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, ps);
      webkit_user_script_unref(ps);
    }
  std::string bridge(bridge_script());
  // The bridge gets a script world of its own, whose variables the page's scripts cannot see. The
  // message handler is registered for the same world, so the page cannot post to it directly.
  WebKitUserScript* bs = webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                          nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, bs);
  webkit_user_script_unref(bs);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, kBridgeWorld);
  // The detail after `::` must equal kMessageHandler, or messages would not arrive here.
  g_signal_connect(ucm, "script-message-with-reply-received::wendral", G_CALLBACK(on_fallback_message), w.get());
  w->ucm_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, app_impl->reg.tuning.developer_extras);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // Context and content manager can be set only while the view is constructed, so the scripts
  // above are in place before the first load.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            ucm, "settings", settings, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  if (!c.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));
  if (c.background_color || c.transparent) {
    // Fully transparent to start with; a configured colour replaces it unless transparent is set,
    // which wins.
    GdkRGBA rgba{0, 0, 0, 0};
    if (c.background_color && !c.transparent) gdk_rgba_parse(&rgba, c.background_color->c_str());
    webkit_web_view_set_background_color(view, &rgba);
  }

  auto* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  apply_config(win, c);
  // The container takes over the new view's floating reference, so no unref of the view is needed.
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  w->win_ = win;
  w->view_ = view;
  // PageSink copies view_, so this has to follow the assignment.
  w->new_page();
  {
    // Listed before the load starts, because the scheme handlers look the window up by its view.
    std::lock_guard lock(mu);
    windows.push_back(w);
  }
  // The callbacks get a raw pointer, which stays valid because the window list holds w until
  // on_destroy.
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), w.get());
  gtk_widget_add_events(GTK_WIDGET(win), GDK_STRUCTURE_MASK);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(win, "size-allocate", G_CALLBACK(on_size_allocate), w.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), w.get());

  // Stored before the load, as on_load_changed returns to it when the window ends up elsewhere.
  w->home_ = window_uri(c.url);
  webkit_web_view_load_uri(view, w->home_.c_str());
  if (c.visible) {
    gtk_widget_show_all(GTK_WIDGET(win));
    if (c.focus) gtk_window_present(win);
  } else {
    // The top-level stays hidden, but its child is already marked visible for when the window
    // appears.
    gtk_widget_show(GTK_WIDGET(view));
  }
  return w;
}

namespace {

// Arguments in /proc/self/cmdline each end in a NUL, so splitting there keeps empty ones and those
// with spaces intact.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string a;
  while (std::getline(f, a, '\0')) args.push_back(a);
  return args;
}

}  // namespace

int App::run() {
  auto& reg = impl_->reg;
  // Comes first, as run_main and query_main choose their path by it.
  g_main_thread = std::this_thread::get_id();
  std::future<bool> software;
  // The GL probe needs no GTK and can take a while, so it runs beside gtk_init_check; the switch
  // below collects the result.
  if (reg.tuning.acceleration == Tuning::Acceleration::automatic)
    software = std::async(std::launch::async, software_gl);
  if (!gtk_init_check(nullptr, nullptr)) fatal(reg, "cannot open a display (is DISPLAY set?)");

  auto ns = std::make_shared<NativeState>();
  ns->app = impl_;
  impl_->native = ns;
  auto handle = std::make_shared<GtkAppHandle>(impl_, ns);
  handle->states_ = reg.states;
  impl_->handle = handle;

  using A = Tuning::Acceleration;
  switch (reg.tuning.acceleration) {
    case A::never: ns->acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER; break;
    case A::always: ns->acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS; break;
    case A::automatic:
      // Waits if the probe is not done yet. The policy has to be settled here, because create
      // reads it for the windows below.
      ns->acceleration = software.get() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  }

  WebKitWebsiteDataManager* data = nullptr;
  // ephemeral wins over a configured directory, and with neither WebKit uses its defaults. An
  // empty cache directory falls back to the data directory.
  if (reg.tuning.ephemeral) {
    data = webkit_website_data_manager_new_ephemeral();
  } else if (!reg.tuning.data_dir.empty()) {
    data = webkit_website_data_manager_new(
        "base-data-directory", reg.tuning.data_dir.c_str(), "base-cache-directory",
        (reg.tuning.cache_dir.empty() ? reg.tuning.data_dir : reg.tuning.cache_dir).c_str(), nullptr);
  }
  ns->context = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  webkit_web_context_set_cache_model(ns->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ns->context);
  std::string page_scheme(kPageScheme), ipc_scheme(kIpcScheme);
  // Schemes are registered before the first window loads from them. The callbacks get a raw
  // pointer, which ns keeps valid until run returns.
  webkit_web_context_register_uri_scheme(ns->context, page_scheme.c_str(), on_page_request, ns.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(sm, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, page_scheme.c_str());
  webkit_web_context_register_uri_scheme(ns->context, ipc_scheme.c_str(), on_ipc_request, ns.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(sm, ipc_scheme.c_str());
  // Lets cross-origin requests from the page get as far as on_ipc_request, which then decides by
  // origin and key.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, ipc_scheme.c_str());
  // Each entry has its own allocation, so the pointers given to WebKit stay valid while the vector
  // grows. The entries point into reg.schemes, which must not change from here on.
  std::vector<std::unique_ptr<CustomSchemeData>> scheme_data;
  for (const auto& s : reg.schemes) {
    scheme_data.push_back(std::make_unique<CustomSchemeData>(CustomSchemeData{ns.get(), &s}));
    webkit_web_context_register_uri_scheme(ns->context, s.name.c_str(), on_custom_request, scheme_data.back().get(),
                                           nullptr);
    if (s.options.secure) webkit_security_manager_register_uri_scheme_as_secure(sm, s.name.c_str());
    if (s.options.cors_enabled) webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s.name.c_str());
  }

  // Windows first: their first navigation should not wait for setup work.
  for (const auto& c : reg.windows) ns->create(c);

  // Plugins are set up before the application's own setup, and both find the configured windows
  // already created. A returned string is the text of an error.
  for (auto& p : reg.plugins)
    if (p.setup)
      if (auto err = p.setup(*handle)) fatal(reg, "Failed to setup app: " + *err);
  if (reg.setup)
    if (auto err = reg.setup(*handle)) fatal(reg, "Failed to setup app: " + *err);

  ns->loop = g_main_loop_new(nullptr, FALSE);
  ns->running = true;
  // Blocks until NativeState::quit is called or on_destroy sees the last window go.
  g_main_loop_run(ns->loop);
  ns->running = false;

  std::vector<std::shared_ptr<GtkAppWindow>> left;
  {
    std::lock_guard lock(ns->mu);
    // Copied because destroying a window runs on_destroy, which locks this mutex and erases from
    // the list.
    left = ns->windows;
  }
  // win_ is tested anew for each window, as a handler run by an earlier destroy may have closed
  // this one too.
  for (auto& w : left)
    if (w->win_) gtk_widget_destroy(GTK_WIDGET(w->win_));
  // Let WebKit finish what the destroyed views started.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(ns->loop);
  ns->loop = nullptr;

  if (ns->restart) {
    auto args = own_arguments();
    std::vector<char*> argv;
    // execv wants a null-terminated array of pointers; args owns the text and has to live until
    // the call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Starts the same program whatever the PATH or working directory. A successful execv does not
    // return, so the lines below it run after a failure, and run then ends with the exit code.
    execv("/proc/self/exe", argv.data());
    log::error(kLog, "app: restart failed: {}", std::strerror(errno));
  }
  return ns->exit_code;
}

// Gives null for another kind of window or one already destroyed. The pointer is borrowed: use it
// on the main thread and do not keep it across turns of the loop.
GtkWindow* native_window(Window& window) {
  auto* w = dynamic_cast<GtkAppWindow*>(&window);
  return w ? w->win_ : nullptr;
}

WebKitWebView* native_webview(Window& window) {
  auto* w = dynamic_cast<GtkAppWindow*>(&window);
  return w ? w->view_ : nullptr;
}

// Main thread. The text runs as the body of an async function, so it hands a value back with
// `return`, and a returned promise is awaited. done gets true with the result as JSON or false
// with a message; without a web view it is called before this returns.
void evaluate_script(Window& window, const std::string& script, std::function<void(bool, std::string)> done) {
  WebKitWebView* view = native_webview(window);
  if (!view) {
    done(false, "no web view");
    return;
  }
  // The C callback carries one pointer, so done moves to the heap; the unique_ptr in the callback
  // deletes it on both the failed and the successful path.
  auto* cb = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> f(
            static_cast<std::function<void(bool, std::string)>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          std::string msg = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*f)(false, msg);
          return;
        }
        // undefined has no JSON form, so it is reported as `null`, as is a value that cannot be
        // converted.
        char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(v);
        (*f)(true, text);
      },
      cb);
}

}  // namespace wendral::platform
