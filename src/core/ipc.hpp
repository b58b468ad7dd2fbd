// What a command call is on the native side: the Invocation the IPC layer
// builds, its one-shot Responder, and channels back to the calling page.
// Both the web-view layer and the window-less test driver build these, so
// nothing here depends on GTK.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/window_config.hpp"

namespace wendral {

class StateManager;
class Window;

using Bytes = std::vector<std::uint8_t>;

// Request headers, names lower-cased, in arrival order.
struct Headers {
  std::vector<std::pair<std::string, std::string>> items;
  std::optional<std::string> get(std::string_view lower_name) const {
    for (const auto& [k, v] : items)
      if (k == lower_name) return v;
    return std::nullopt;
  }
};

// Either a JSON value or raw bytes.
struct Payload {
  std::variant<Json, Bytes> value = Json();
  // Names the reader met twice in an argument's object (it kept the last
  // value); a record argument holding one is refused.
  std::vector<json::RepeatedName> repeated = {};
  bool is_raw() const { return std::holds_alternative<Bytes>(value); }
  const Json* json() const { return std::get_if<Json>(&value); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
};

// One answer to one call.
struct Answer {
  enum class Kind { ok_json, ok_bytes, error };
  Kind kind = Kind::ok_json;
  std::string json_text;  // ok_json and error: compact JSON text
  Bytes bytes;            // ok_bytes
};

// One-shot answer slot. Copies share the slot; the first answer wins and
// later ones are dropped.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

  bool ok(const Json& value) { return deliver({Answer::Kind::ok_json, dump(value), {}}); }
  bool ok_bytes(Bytes bytes) { return deliver({Answer::Kind::ok_bytes, {}, std::move(bytes)}); }
  bool error(const Json& value) { return deliver({Answer::Kind::error, dump(value), {}}); }
  bool answered() const { return !slot_ || slot_->used.load(); }

  static std::string dump(const Json& value) {
    try {
      return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
      // An error value that cannot be written answers with the writer's message.
      return Json(std::string(e.what())).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }

 private:
  struct Slot {
    explicit Slot(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> used{false};
  };
  bool deliver(Answer a) {
    if (!slot_ || slot_->used.exchange(true)) return false;
    if (slot_->sink) slot_->sink(std::move(a));
    return true;
  }
  std::shared_ptr<Slot> slot_;
};

// Where channel messages of one web view go. send answers false once the
// page or its window is gone.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual bool send(std::uint32_t id, std::string json_text) = 0;
  // The core is done with the channel; the page runs its clean-up after the
  // last frame has been handed over.
  virtual void close(std::uint32_t id) = 0;
};

class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<ChannelSink> sink, std::uint32_t id) : sink_(std::move(sink)), id_(id) {}
  std::uint32_t id() const { return id_; }
  bool send(const Json& frame) const { return send_text(Responder::dump(frame)); }
  bool send_text(std::string json_text) const {
    return sink_ && sink_->send(id_, std::move(json_text));
  }
  void close() const {
    if (sink_) sink_->close(id_);
  }

  // The page's channel id in a channel argument: "__CHANNEL__:" and an
  // unsigned 32-bit decimal number, optionally after "+".
  static std::optional<std::uint32_t> parse_id(std::string_view text) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    text.remove_prefix(prefix.size());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + std::uint64_t(c - '0');
      if (v > 0xffffffffull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
  }

 private:
  std::shared_ptr<ChannelSink> sink_;
  std::uint32_t id_ = 0;
};

// The calling web view, as the dispatcher and the window commands see it.
class WebviewRef {
 public:
  virtual ~WebviewRef() = default;
  virtual std::string label() const = 0;  // its window's label
  // False when the web view is not the one web view of a window.
  virtual bool is_window_webview() const = 0;
  virtual std::shared_ptr<ChannelSink> channels() = 0;
  virtual std::shared_ptr<Window> window() = 0;  // null when not a window's
};

struct Invocation {
  std::string command;
  Payload payload;
  Headers headers;
  std::shared_ptr<WebviewRef> webview;
  Responder responder;
};

// Window operations the shell uses. Implemented by the GTK layer; calls from
// other threads are posted to the main thread.
struct Position { double x = 0, y = 0; };
struct Size { double width = 0, height = 0; };
struct MonitorInfo {
  std::string name;
  Position position;  // physical pixels
  Size size;          // physical pixels
  double scale = 1.0;
};

// One entry of a menu a page built, as the window shows it at the pointer.
struct PopupMenuEntry {
  enum class Kind { item, check, separator, submenu, predefined } kind = Kind::item;
  std::uint32_t rid = 0;  // the page's resource id, reported on activation
  std::string text;       // for predefined entries, the predefined item's name
  bool enabled = true;
  bool checked = false;
  std::vector<PopupMenuEntry> items;  // a submenu's
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_position(Position logical) = 0;
  virtual double scale_factor() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<Position> cursor_position() const = 0;  // physical
  virtual void close() = 0;

  // Further operations of the GTK layer. The defaults let test doubles
  // implement only what they use.
  virtual void minimize() {}
  virtual void maximize() {}
  virtual void unmaximize() {}
  virtual void toggle_maximize() {}
  virtual bool is_maximized() const { return false; }
  virtual bool is_minimized() const { return false; }
  virtual bool is_focused() const { return false; }
  virtual bool is_decorated() const { return true; }
  virtual void set_size(Size /*logical*/) {}
  virtual Size inner_size() const { return {}; }      // physical
  virtual Position outer_position() const { return {}; }  // physical
  virtual void set_title(std::string /*title*/) {}
  virtual void set_always_on_top(bool /*on*/) {}
  virtual void set_skip_taskbar(bool /*on*/) {}
  // Begins a window-manager move with the pointer (drag regions).
  virtual void start_dragging() {}
  virtual std::optional<MonitorInfo> current_monitor() const { return std::nullopt; }
  // Closes without a close-requested event (a close that cannot be refused).
  virtual void destroy() { close(); }
  // Sends one event to this window's page only.
  virtual void emit(std::string_view /*event*/, const Json& /*payload*/) {}

  // What the page's window and web view queries read.
  struct Flags {
    bool always_on_top = false, closable = true, enabled = true, fullscreen = false;
    bool maximizable = true, minimizable = true, resizable = true;
  };
  virtual Flags flags() const { return {}; }
  virtual std::string title() const { return {}; }
  virtual Size outer_size() const { return inner_size(); }              // physical
  virtual Position inner_position() const { return outer_position(); }  // physical
  virtual std::optional<MonitorInfo> primary_monitor() const {
    auto all = monitors();
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  // "light" or "dark", as the desktop theme says.
  virtual std::string theme() const { return "light"; }
  // The web view's place inside the window and its size, physical pixels.
  virtual Position webview_position() const { return {}; }
  virtual Size webview_size() const { return inner_size(); }
  // Opens the web inspector, or closes it when open; false when this build
  // has developer tools off.
  virtual bool toggle_devtools() { return false; }
  // Shows `entries` as a menu at the pointer over this window; `activated`
  // gets the rid of the entry the user chooses (main thread). The error text
  // when the menu cannot be shown.
  virtual std::optional<std::string> popup_menu(std::vector<PopupMenuEntry> /*entries*/,
                                                std::function<void(std::uint32_t rid)> /*activated*/) {
    return "this window cannot show menus";
  }
};

// The running application, usable from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  virtual void post_main(std::function<void()> work) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual StateManager& states() = 0;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Creates a window after start-up (the menubar window, print windows);
  // null when the label is taken or there is no GTK layer. Any thread (from
  // another one it waits for the main loop).
  virtual std::shared_ptr<Window> create_window(const WindowConfig& /*config*/) { return nullptr; }
  // Labels of the open windows, in creation order.
  virtual std::vector<std::string> window_labels() const { return {}; }
};

}  // namespace wendral
