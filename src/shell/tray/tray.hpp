// The tray icon with its menu, behind an interface: a StatusNotifierItem on
// the session bus, the desktop indicator (libayatana-appindicator3, loaded at
// run time) where no StatusNotifierWatcher answers, or a fake for tests.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/window_config.hpp"
#include "shell/windows.hpp"

namespace wendral::shell {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  WindowIcon icon;
  std::vector<TrayMenuItem> items;  // in menu order
  bool menu_on_left_click = false;
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Shows the icon; an error text when it cannot. Main thread.
  virtual std::optional<std::string> create(TraySpec spec) = 0;
};

// The three items of the tray menu, in order.
std::vector<TrayMenuItem> tray_menu_items();

// The desktop indicator; null when its library cannot be loaded.
std::unique_ptr<TrayBackend> make_indicator_tray(std::string cache_dir);

// The tray desktops host today: when create() finds a StatusNotifierWatcher
// on the session bus, the icon is a StatusNotifierItem there (Activate and
// the other clicks reach `on_icon` as released clicks, the menu is exported
// as com.canonical.dbusmenu at "/MenuBar") and it registers again whenever
// the watcher restarts; otherwise `fallback` (null: none) shows the icon
// until a watcher appears, when the icon moves to the item; with no fallback
// the client runs without an icon until then.
std::unique_ptr<TrayBackend> make_desktop_tray(std::function<std::unique_ptr<TrayBackend>()> fallback);

// Records the TraySpec and lets a test drive it: `menu(id)` and `icon(event)`
// call the handlers as the desktop would.
class FakeTray : public TrayBackend {
 public:
  std::optional<std::string> create(TraySpec spec) override {
    spec_ = std::move(spec);
    created_ = true;
    return std::nullopt;
  }
  bool created() const { return created_; }
  const TraySpec& spec() const { return spec_; }
  void menu(std::string_view id) {
    if (spec_.on_menu) spec_.on_menu(id);
  }
  void icon(const TrayIconEvent& ev) {
    if (spec_.on_icon) spec_.on_icon(ev);
  }

 private:
  TraySpec spec_;
  bool created_ = false;
};

}  // namespace wendral::shell
