// The three items of the tray menu, in their order.
#include "shell/tray/tray.hpp"

namespace wendral::shell {

std::vector<TrayMenuItem> tray_menu_items() {
  return {{"open", "Open Wendral"}, {"update", "Check for Updates"}, {"quit", "Quit"}};
}

}  // namespace wendral::shell
