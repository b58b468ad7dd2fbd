// The two windows' behaviour over the GTK-free window interface: presenting
// "main", hiding it instead of closing, the tray menu, and the menubar
// window's toggle with its placement next to the pointer.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"

namespace wendral::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kMenubarLabel = "menubar";
inline constexpr std::string_view kEventWindowShown = "wendral://window-shown";
inline constexpr std::string_view kEventWindowHidden = "wendral://window-hidden";
inline constexpr std::string_view kEventCheckUpdates = "tray:check-updates";

using SteadyClock = std::chrono::steady_clock;
// Where "now" comes from; tests pass their own.
using ClockFn = std::function<SteadyClock::time_point()>;

// When the menubar window was last hidden by losing the focus or by
// `hide_menubar_window`; empty until the first such hiding.
class MenubarLastHidden {
 public:
  void record(SteadyClock::time_point t) {
    std::lock_guard lock(mu_);
    at_ = t;
  }
  std::optional<SteadyClock::time_point> get() const {
    std::lock_guard lock(mu_);
    return at_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<SteadyClock::time_point> at_;
};

struct PresentTuning {
  std::chrono::milliseconds refocus_delay{120};
};

// Restores, shows and focuses "main", tells the pages, and asks for the focus
// once more after the refocus delay (window managers often ignore the first)
// unless "main" has been hidden by then.
void bring_main_to_front(const std::shared_ptr<AppHandle>& app, PresentTuning tuning = {});

// A close request of a window. Returns true when the close must be prevented
// ("main" is hidden instead and the pages hear "wendral://window-hidden").
bool on_close_requested(AppHandle& app, Window& window);

// Tray menu item chosen: "open", "update" or "quit"; other ids do nothing.
void on_tray_menu_event(const std::shared_ptr<AppHandle>& app, std::string_view id);

// Placement of the 360 x 500 menubar window next to the pointer.
struct Area {
  double left = 0, top = 0, width = 1920, height = 1080;  // logical pixels
};
struct PlacementInput {
  Position pointer;                        // physical pixels
  double scale = 1.0;                      // the window's scale factor
  std::optional<MonitorInfo> current;      // the window's current monitor
  std::vector<MonitorInfo> monitors;       // in the display's order
};
Position menubar_position(const PlacementInput& in);

// A tray icon event as the tray backend reports it.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { down, up };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
};

struct MenubarTuning {
  std::chrono::milliseconds reopen_guard{150};
  ClockFn now = [] { return SteadyClock::now(); };
};

// The tray icon's event handler: a released click opens the menubar window
// next to the pointer or closes it.
void toggle_menubar_window(AppHandle& app, const TrayIconEvent& ev, const MenubarTuning& tuning = {});
// The menubar window lost the focus: record the instant and hide it.
void on_menubar_focus_lost(AppHandle& app, Window& menubar, const MenubarTuning& tuning = {});
// Body of `hide_menubar_window`.
void hide_menubar_window(AppHandle& app, const MenubarTuning& tuning = {});

}  // namespace wendral::shell
