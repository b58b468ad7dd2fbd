// How a window is created: the fields of the application configuration that
// the GTK layer reads. Sizes and positions are logical pixels.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendral {

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct WindowConfig {
  std::string label = "main";
  // A path on the application's page origin ("index.html", "/?window=menubar").
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = false;  // the window taking file drops itself: not built, drops reach the page
  std::optional<std::string> background_color;  // "#rrggbb" or "#rrggbbaa"
  std::optional<WindowIcon> icon;
  // The label of an existing window whose web process this window's view
  // shares (no process of its own); unset: a process of its own.
  std::optional<std::string> related_to;
  // The first navigation waits until it is asked for or the window is first
  // shown, so a hidden window's page does not compete with another's boot.
  bool load_on_request = false;
};

}  // namespace wendral
