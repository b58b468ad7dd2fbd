// The desktop indicator over libayatana-appindicator3, loaded at run time so
// the client starts (without a tray) where the library is missing.
#include <dlfcn.h>
#include <unistd.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "core/log.hpp"
#include "shell/tray/tray.hpp"

namespace wendral::shell {
namespace {

using IndicatorNew = void* (*)(const char* id, const char* icon_name, int category);
using IndicatorSetStatus = void (*)(void* indicator, int status);
using IndicatorSetMenu = void (*)(void* indicator, GtkMenu* menu);

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct MenuHandler {
  std::string id;
  std::function<void(std::string_view)> on_menu;
};

class IndicatorTray : public TrayBackend {
 public:
  IndicatorTray(void* lib, std::string cache_dir) : lib_(lib), cache_dir_(std::move(cache_dir)) {}
  // The icon goes with the backend (when a status notifier watcher takes over).
  ~IndicatorTray() override {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) gtk_widget_destroy(menu_);
  }

  std::optional<std::string> create(TraySpec spec) override {
    auto make = reinterpret_cast<IndicatorNew>(dlsym(lib_, "app_indicator_new"));
    auto set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(lib_, "app_indicator_set_status"));
    auto set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(lib_, "app_indicator_set_menu"));
    if (!make || !set_status || !set_menu) return "the indicator library lacks its functions";

    // The indicator takes its icon from a file: write the compiled-in one.
    std::string icon_path;
    if (!cache_dir_.empty() && spec.icon.width > 0 && spec.icon.rgba.size() == std::size_t(spec.icon.width * spec.icon.height * 4)) {
      std::error_code ec;
      auto dir = std::filesystem::path(cache_dir_) / "tray";
      std::filesystem::create_directories(dir, ec);
      icon_path = (dir / "wendral-tray.png").string();
      icon_rgba_ = spec.icon.rgba;
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon_rgba_.data(), GDK_COLORSPACE_RGB, TRUE, 8, spec.icon.width,
                                               spec.icon.height, spec.icon.width * 4, nullptr, nullptr);
      GError* err = nullptr;
      if (!pb || !gdk_pixbuf_save(pb, icon_path.c_str(), "png", &err, nullptr)) {
        if (err) g_error_free(err);
        icon_path.clear();
      }
      if (pb) g_object_unref(pb);
    }

    // A process-unique identifier: the indicator protocol keys items by it.
    std::string id = "wendral-" + std::to_string(getpid());
    indicator_ = make(id.c_str(), icon_path.empty() ? "application-x-executable" : icon_path.c_str(),
                      kCategoryApplicationStatus);
    if (!indicator_) return "the indicator could not be created";
    GtkWidget* menu = gtk_menu_new();
    menu_ = menu;
    for (const auto& item : spec.items) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      auto* h = new MenuHandler{item.id, spec.on_menu};
      g_signal_connect_data(
          mi, "activate",
          G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* handler = static_cast<MenuHandler*>(data);
            if (handler->on_menu) handler->on_menu(handler->id);
          }),
          h, +[](gpointer data, GClosure*) { delete static_cast<MenuHandler*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    set_menu(indicator_, GTK_MENU(menu));
    set_status(indicator_, kStatusActive);
    // The indicator protocol delivers no clicks on the icon itself: every
    // click opens the menu, so the icon handler is not reached here.
    return std::nullopt;
  }

 private:
  void* lib_;
  std::string cache_dir_;
  void* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::uint8_t> icon_rgba_;
};

}  // namespace

std::unique_ptr<TrayBackend> make_indicator_tray(std::string cache_dir) {
  void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  return std::make_unique<IndicatorTray>(lib, std::move(cache_dir));
}

}  // namespace wendral::shell
