// The two windows' behaviour: presenting and hiding "main", the tray menu, the menubar window.
#include "shell/windows.hpp"

#include <system_error>
#include <thread>

#include "core/state.hpp"
#include "shell/fatal.hpp"

namespace wendral::shell {

void bring_main_to_front(const std::shared_ptr<AppHandle>& app, PresentTuning tuning) {
  auto main = app->window(kMainLabel);
  if (!main) return;
  main->unminimize();
  main->show();
  main->set_focus();
  app->emit(kEventWindowShown, nullptr);
  try {
    std::thread([app, delay = tuning.refocus_delay] {
      std::this_thread::sleep_for(delay);
      // Only a window still on screen: taking the focus shows a hidden one,
      // which would undo a close made in the meantime behind the page's back.
      app->post_main([app] {
        if (auto w = app->window(kMainLabel); w && w->is_visible()) w->set_focus();
      });
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

bool on_close_requested(AppHandle& app, Window& window) {
  if (window.label() != kMainLabel) return false;
  window.hide();
  app.emit(kEventWindowHidden, nullptr);
  return true;
}

void on_tray_menu_event(const std::shared_ptr<AppHandle>& app, std::string_view id) {
  if (id == "open") {
    bring_main_to_front(app);
  } else if (id == "update") {
    if (app->window(kMainLabel)) app->emit(kEventCheckUpdates, nullptr);
    bring_main_to_front(app);
  } else if (id == "quit") {
    app->exit(0);
  }
}

namespace {
bool contains(const MonitorInfo& m, Position p) {
  return m.position.x <= p.x && p.x <= m.position.x + m.size.width && m.position.y <= p.y &&
         p.y <= m.position.y + m.size.height;
}
Area area_of(const MonitorInfo& m) {
  double s = m.scale > 0 ? m.scale : 1.0;
  return {m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s};
}
// lo when v < lo, hi when v > hi, else v. On an area smaller than the window
// the bounds cross; the window then keeps to the top-left margin, so its
// start stays on screen.
double limit(double v, double lo, double hi) {
  if (hi < lo) return lo;
  return v < lo ? lo : (v > hi ? hi : v);
}
}  // namespace

Position menubar_position(const PlacementInput& in) {
  constexpr double kWidth = 360, kHeight = 500, kMargin = 8, kHalf = 180;
  double s = in.scale > 0 ? in.scale : 1.0;
  Area a;  // 1920 x 1080 at the origin unless a monitor is known
  if (in.current) {
    a = area_of(*in.current);
    if (in.current->scale > 0) s = in.current->scale;
  }
  for (const auto& m : in.monitors) {
    if (contains(m, in.pointer)) {
      a = area_of(m);
      if (m.scale > 0) s = m.scale;
      break;
    }
  }
  double x = limit(in.pointer.x / s - kHalf, a.left + kMargin, a.left + a.width - (kWidth + kMargin));
  double cy = in.pointer.y / s;
  double y = cy > a.top + a.height / 2 ? cy - (kHeight + kMargin) : cy + kMargin;
  y = limit(y, a.top + kMargin, a.top + a.height - (kHeight + kMargin));
  return {x, y};
}

void toggle_menubar_window(AppHandle& app, const TrayIconEvent& ev, const MenubarTuning& tuning) {
  if (ev.kind != TrayIconEvent::Kind::click || ev.state != TrayIconEvent::State::up) return;
  auto w = app.window(kMenubarLabel);
  if (!w) return;
  if (w->is_visible()) {
    w->hide();
    return;
  }
  if (auto last = app.states().try_get<MenubarLastHidden>()) {
    if (auto at = last->get()) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(tuning.now() - *at);
      if (elapsed < tuning.reopen_guard) return;
    }
  }
  auto pointer = w->cursor_position();
  if (!pointer) {
    w->show();
    w->set_focus();
    return;
  }
  PlacementInput in;
  in.pointer = *pointer;
  in.scale = w->scale_factor();
  in.current = w->current_monitor();
  in.monitors = w->monitors();
  Position p = menubar_position(in);
  w->set_position(p);
  w->show();
  w->set_position(p);
  w->set_focus();
}

void on_menubar_focus_lost(AppHandle& app, Window& menubar, const MenubarTuning& tuning) {
  if (auto last = app.states().try_get<MenubarLastHidden>()) last->record(tuning.now());
  menubar.hide();
}

void hide_menubar_window(AppHandle& app, const MenubarTuning& tuning) {
  auto now = tuning.now();
  if (auto last = app.states().try_get<MenubarLastHidden>()) last->record(now);
  if (auto w = app.window(kMenubarLabel)) w->hide();
}

}  // namespace wendral::shell
