// Dialog plugin ("dialog"): GTK file choosers for saving and for picking a
// folder (or a file), and a message box. Each runs on the main thread; the
// answer comes back once through the given callback or the awaitable.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>

#include "core/ipc.hpp"
#include "platform/plugin.hpp"

namespace wendral::plugins {

struct FileFilter {
  std::string name;                     // "PDF"
  std::vector<std::string> extensions;  // {"pdf"}
};

struct FileDialogOptions {
  enum class Mode { save, open_file, pick_folder };
  Mode mode = Mode::save;
  std::optional<std::string> title;           // none: "Save File" / "Open File" / "Select Folder"
  std::optional<std::string> suggested_name;  // save: the name field
  std::optional<std::string> folder;          // starting folder
  std::vector<FileFilter> filters;
  bool confirm_overwrite = true;
};

// The chosen path, or nothing when the dialog was cancelled or could not run.
using PathAnswer = std::function<void(std::optional<std::string>)>;

// Posts the dialog to the main thread through `app`; `done` runs once, on
// the main thread.
void show_file_dialog(AppHandle& app, FileDialogOptions options, PathAnswer done);

// For command tasks: co_await async_file_dialog(app, options, use_awaitable).
template <class Token>
auto async_file_dialog(AppHandle& app, FileDialogOptions options, Token&& token) {
  return boost::asio::async_initiate<Token, void(std::optional<std::string>)>(
      [&app](auto handler, FileDialogOptions opts) {
        using H = decltype(handler);
        auto h = std::make_shared<H>(std::move(handler));
        show_file_dialog(app, std::move(opts), [h](std::optional<std::string> path) {
          auto ex = boost::asio::get_associated_executor(*h);
          boost::asio::dispatch(ex, [h, path]() mutable { std::move (*h)(std::move(path)); });
        });
      },
      token, std::move(options));
}

// "save" {title?, defaultPath?, filters?: [{name, extensions}]} -> path|null;
// "open" {title?, defaultPath?, directory?, filters?} -> path|null;
// "message" {message, title?, kind?} -> true.
class DialogPlugin {
 public:
  static constexpr std::string_view name = "dialog";
  explicit DialogPlugin(AppHandle* app = nullptr) : app_(app) {}
  void set_app(AppHandle* app) { app_ = app; }
  bool handle(std::string_view command, Invocation inv);

 private:
  AppHandle* app_;
};

// "dialog", bound to the application by its setup.
platform::Plugin dialog_plugin();

}  // namespace wendral::plugins
