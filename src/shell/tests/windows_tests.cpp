// Presentation of "main", the tray menu and the menubar window's toggle and
// placement, over recording fakes of the window interface.
#include <gtest/gtest.h>

#include <thread>

#include "shell/tests/fakes.hpp"
#include "shell/windows.hpp"

namespace wendral::shell {
namespace {

using test::FakeApp;
using test::FakeWindow;
using Strings = std::vector<std::string>;

MonitorInfo monitor(double x, double y, double w, double h, double scale = 1.0) {
  return {"m", {x, y}, {w, h}, scale};
}

TEST(MenubarPlacement, WorkedExamplesAndSmallAreas) {
  struct Case {
    Position pointer;
    std::vector<MonitorInfo> monitors;
    double scale;
    Position want;
  };
  const std::vector<Case> cases = {
      {{1000, 1000}, {monitor(0, 0, 1920, 1080)}, 1.0, {820, 492}},
      {{1900, 10}, {monitor(0, 0, 1920, 1080)}, 1.0, {1552, 18}},
      {{100, 540}, {monitor(0, 0, 1920, 1080)}, 1.0, {8, 548}},
      // no monitor holds the pointer: the 1920 x 1080 fallback area
      {{1000, 1000}, {}, 1.0, {820, 492}},
      // on the shared edge the first monitor in display order wins
      {{1920, 0}, {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440, 2.0)}, 1.0, {1552, 8}},
      // the second monitor holds the pointer, scale 2
      {{1921, 0}, {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440, 2.0)}, 1.0, {968, 8}},
      {{3000, 1400}, {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440, 2.0)}, 1.0, {1320, 192}},
      // an area smaller than window and margins: bounds cross, nothing fails
      {{100, 100}, {monitor(0, 0, 300, 400)}, 1.0, {8, 8}},
  };
  for (const auto& c : cases) {
    PlacementInput in;
    in.pointer = c.pointer;
    in.scale = c.scale;
    in.monitors = c.monitors;
    Position p = menubar_position(in);
    EXPECT_DOUBLE_EQ(p.x, c.want.x) << c.pointer.x << "," << c.pointer.y;
    EXPECT_DOUBLE_EQ(p.y, c.want.y) << c.pointer.x << "," << c.pointer.y;
  }
}

struct MenubarFixture : ::testing::Test {
  void SetUp() override {
    app = std::make_shared<FakeApp>();
    menubar = std::make_shared<FakeWindow>("menubar");
    main = std::make_shared<FakeWindow>("main");
    app->windows["menubar"] = menubar;
    app->windows["main"] = main;
    app->states().manage(std::make_shared<MenubarLastHidden>());
    menubar->cursor = Position{1000, 1000};
    menubar->monitor_list = {monitor(0, 0, 1920, 1080)};
    tuning.now = [this] { return now; };
  }
  void advance(int ms) { now += std::chrono::milliseconds(ms); }
  TrayIconEvent released(TrayIconEvent::Button b = TrayIconEvent::Button::left) {
    return {TrayIconEvent::Kind::click, b, TrayIconEvent::State::up};
  }
  std::shared_ptr<FakeApp> app;
  std::shared_ptr<FakeWindow> menubar, main;
  SteadyClock::time_point now = SteadyClock::time_point(std::chrono::hours(1));
  MenubarTuning tuning;
};

TEST_F(MenubarFixture, ToggleStateMachine) {
  // hidden, never hidden before: placed, shown, placed again, focused
  toggle_menubar_window(*app, released(), tuning);
  EXPECT_EQ(menubar->taken(), (Strings{"position:820,492", "show", "position:820,492", "focus"}));
  // shown, click released: hidden, instant not recorded
  toggle_menubar_window(*app, released(TrayIconEvent::Button::right), tuning);
  EXPECT_EQ(menubar->taken(), Strings{"hide"});
  EXPECT_FALSE(app->states().try_get<MenubarLastHidden>()->get());
  // press, double click, enter, move, leave do nothing
  for (auto ev : {TrayIconEvent{TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::down},
                  TrayIconEvent{TrayIconEvent::Kind::double_click}, TrayIconEvent{TrayIconEvent::Kind::enter},
                  TrayIconEvent{TrayIconEvent::Kind::move}, TrayIconEvent{TrayIconEvent::Kind::leave}})
    toggle_menubar_window(*app, ev, tuning);
  EXPECT_TRUE(menubar->taken().empty());
  // shown, loses the focus (the user clicks the icon): hidden, instant recorded
  toggle_menubar_window(*app, released(), tuning);
  menubar->taken();
  on_menubar_focus_lost(*app, *menubar, tuning);
  EXPECT_EQ(menubar->taken(), Strings{"hide"});
  EXPECT_EQ(app->states().try_get<MenubarLastHidden>()->get(), now);
  // the click that caused it, released within 150 ms, does nothing
  advance(149);
  toggle_menubar_window(*app, released(), tuning);
  EXPECT_TRUE(menubar->taken().empty());
  advance(1);
  toggle_menubar_window(*app, released(), tuning);
  EXPECT_EQ(menubar->taken().size(), 4u);
  // hide_menubar_window records the instant too
  advance(1000);
  hide_menubar_window(*app, tuning);
  EXPECT_EQ(menubar->taken(), Strings{"hide"});
  EXPECT_EQ(app->states().try_get<MenubarLastHidden>()->get(), now);
  // no pointer position: shown where it was, not placed
  advance(500);
  menubar->cursor.reset();
  toggle_menubar_window(*app, released(), tuning);
  EXPECT_EQ(menubar->taken(), (Strings{"show", "focus"}));
}

// With the pointer on no monitor the window's own monitor gives the area and
// the scale; a monitor holding the pointer still comes first.
TEST_F(MenubarFixture, PlacementFallsBackToTheWindowsCurrentMonitor) {
  struct Case {
    std::optional<MonitorInfo> current;
    std::vector<MonitorInfo> monitors;
    Strings want;
  };
  const std::vector<Case> cases = {
      // pointer (1000, 1000) on none of the monitors; the window sits on a
      // 2x monitor at (2000, 0): area (1000, 0, 1280 x 720), S = 2, so the
      // centre x 1000 / 2 - 180 is held at the left bound 1008
      {monitor(2000, 0, 2560, 1440, 2.0), {monitor(4000, 0, 800, 600)}, {"position:1008,8"}},
      // the same current monitor, but the pointer's monitor wins
      {monitor(2000, 0, 2560, 1440, 2.0), {monitor(0, 0, 1920, 1080)}, {"position:820,492"}},
      // neither: the 1920 x 1080 area at the origin
      {std::nullopt, {monitor(4000, 0, 800, 600)}, {"position:820,492"}},
  };
  for (const auto& c : cases) {
    menubar->current = c.current;
    menubar->monitor_list = c.monitors;
    menubar->visible = false;
    toggle_menubar_window(*app, released(), tuning);
    auto ops = menubar->taken();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(Strings{ops.front()}, c.want) << (c.current ? c.current->position.x : -1);
  }
}

TEST_F(MenubarFixture, WithoutMenubarWindowOnlyTheInstantIsRecorded) {
  app->windows.erase("menubar");
  toggle_menubar_window(*app, released(), tuning);
  hide_menubar_window(*app, tuning);
  EXPECT_EQ(app->states().try_get<MenubarLastHidden>()->get(), now);
  EXPECT_TRUE(menubar->taken().empty());
}

TEST_F(MenubarFixture, TrayMenuAndPresentation) {
  on_tray_menu_event(app, "open");
  EXPECT_EQ(main->taken(), (Strings{"unminimize", "show", "focus"}));
  EXPECT_EQ(app->take_events(), (std::vector<std::pair<std::string, Json>>{{"wendral://window-shown", nullptr}}));
  // the refocus thread posts one more focus request to the main thread
  for (int i = 0; i < 200 && app->run_posted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(main->taken(), Strings{"focus"});

  on_tray_menu_event(app, "update");
  auto events = app->take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "tray:check-updates");
  EXPECT_EQ(events[0].second, nullptr);
  EXPECT_EQ(events[1].first, "wendral://window-shown");
  // its refocus request too: left in the fake's queue it would hold the
  // application it captured past the test's end
  for (int i = 0; i < 200 && app->run_posted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(main->taken(), (Strings{"unminimize", "show", "focus", "focus"}));

  on_tray_menu_event(app, "Quit");
  on_tray_menu_event(app, "");
  EXPECT_FALSE(app->exit_code);
  on_tray_menu_event(app, "quit");
  EXPECT_EQ(app->exit_code, 0);

  // without "main": no update event, nothing shown
  app->windows.erase("main");
  main->taken();
  on_tray_menu_event(app, "update");
  EXPECT_TRUE(app->take_events().empty());
}

// A close in the refocus delay keeps "main" hidden: the late focus request,
// which would show it again without telling the page, is not made.
TEST_F(MenubarFixture, CloseWithinTheRefocusDelayStaysClosed) {
  for (bool close_first : {false, true}) {
    SCOPED_TRACE(close_first);
    bring_main_to_front(app, PresentTuning{std::chrono::milliseconds(1)});
    EXPECT_EQ(main->taken(), (Strings{"unminimize", "show", "focus"}));
    if (close_first) {
      EXPECT_TRUE(on_close_requested(*app, *main));
    }
    for (int i = 0; i < 200 && app->run_posted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(main->taken(), close_first ? Strings{"hide"} : Strings{"focus"});
    EXPECT_EQ(main->visible, !close_first);
  }
}

TEST_F(MenubarFixture, CloseOfMainHidesItOthersPass) {
  EXPECT_TRUE(on_close_requested(*app, *main));
  EXPECT_EQ(main->taken(), Strings{"hide"});
  EXPECT_EQ(app->take_events(), (std::vector<std::pair<std::string, Json>>{{"wendral://window-hidden", nullptr}}));
  EXPECT_FALSE(on_close_requested(*app, *menubar));
  EXPECT_TRUE(menubar->taken().empty());
  EXPECT_TRUE(app->take_events().empty());
}

}  // namespace
}  // namespace wendral::shell
