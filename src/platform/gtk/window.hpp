// The GTK layer's state: its windows, the web view reference handed to
// commands, and the application handle plugins and commands reach it by.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_impl.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/page_sink.hpp"
#include "platform/gtk/signal.hpp"

namespace wendral::platform {

class GtkAppWindow;

struct NativeState {
  std::weak_ptr<App::Impl> app;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  WebKitHardwareAccelerationPolicy acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  int exit_code = 0;
  bool restart = false;
  bool running = false;
  mutable std::mutex mu;  // windows
  std::vector<std::shared_ptr<GtkAppWindow>> windows;

  std::shared_ptr<GtkAppWindow> find(std::string_view label) const;
  std::shared_ptr<GtkAppWindow> find(WebKitWebView* view) const;
  void remove(GtkAppWindow* w);
  // Builds the window, its web view and their signal wiring, and starts the
  // first navigation. Main thread.
  std::shared_ptr<GtkAppWindow> create(const WindowConfig& config);
  // The settings of every web view the application makes (caller owns them).
  WebKitSettings* view_settings(const Registrations& reg) const;
  void quit(int code) {
    WENDRAL_ASSERT_MAIN_THREAD();
    exit_code = code;
    if (loop) g_main_loop_quit(loop);
  }
};

class GtkAppWindow : public Window, public std::enable_shared_from_this<GtkAppWindow> {
 public:
  GtkAppWindow(std::weak_ptr<NativeState> ns, std::string label) : ns_(std::move(ns)), label_(std::move(label)) {}

  std::string label() const override { return label_; }

  void show() override;
  void hide() override;
  void unminimize() override;
  void set_focus() override;
  bool is_visible() const override;
  void set_decorations(bool on) override;
  bool is_decorated() const override;
  void set_position(Position p) override;
  void set_size(Size s) override;
  double scale_factor() const override;
  Size inner_size() const override;
  Position outer_position() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<Position> cursor_position() const override;
  void close() override;
  void destroy() override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  void set_title(std::string title) override;
  void set_always_on_top(bool on) override;
  void set_skip_taskbar(bool on) override;
  void start_dragging() override;
  void emit(std::string_view event, const Json& payload) override;
  Flags flags() const override;
  std::string title() const override;
  Size outer_size() const override;
  Position inner_position() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::string theme() const override;
  Position webview_position() const override;
  Size webview_size() const override;
  bool toggle_devtools() override;
  std::optional<std::string> popup_menu(std::vector<PopupMenuEntry> entries,
                                        std::function<void(std::uint32_t rid)> activated) override;

  std::shared_ptr<PageSink> sink() const;
  // A new document replaced the page: its channels end with it.
  void new_page();
  // The native window was destroyed: drop its handles and end its page.
  void gone();
  // Starts the first navigation if it is still waiting. Main thread.
  void start_load();

  GtkWindow* win_ = nullptr;       // main thread; null once destroyed
  WebKitWebView* view_ = nullptr;  // owned by win_
  WebKitUserContentManager* ucm_ = nullptr;  // held while our handler is connected
  // The window's, web view's and content manager's handlers with this
  // window as data; cleared when the native window goes.
  std::vector<SignalConnection> signals_;
  std::weak_ptr<NativeState> ns_;
  std::string label_;
  std::string home_;  // the configured URL on the application origin
  Size last_size_;
  Position last_position_;
  bool has_geometry_ = false;
  bool has_position_ = false;
  bool load_pending_ = false;  // the first navigation waits (load_on_request)

 private:
  static MonitorInfo monitor_info(GdkMonitor* m);
  void on_main(void (*op)(GtkAppWindow&));
  template <class F>
  void on_main(F op);
  template <class T, class F>
  T get(F fn, T fallback) const;

  mutable std::mutex sink_mu_;
  std::shared_ptr<PageSink> sink_;
};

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

class GtkAppHandle : public AppHandle {
 public:
  GtkAppHandle(std::weak_ptr<App::Impl> app, std::weak_ptr<NativeState> ns)
      : app_(std::move(app)), ns_(std::move(ns)) {}

  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void post_main(std::function<void()> work) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  StateManager& states() override { return *states_; }
  void exit(int code) override;
  void restart() override;
  std::shared_ptr<Window> create_window(const WindowConfig& config) override;
  std::vector<std::string> window_labels() const override;
  std::shared_ptr<NativeState> native() const { return ns_.lock(); }

  std::shared_ptr<StateManager> states_;

 private:
  std::weak_ptr<App::Impl> app_;
  std::weak_ptr<NativeState> ns_;
};

}  // namespace wendral::platform
