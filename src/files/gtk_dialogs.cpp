// The GTK save and folder choosers behind the file commands' dialog seam.
#include "files/gtk_dialogs.hpp"

#include "plugins/dialog.hpp"

namespace wendral::files {

namespace {
rt::awaitable<std::optional<std::string>> show_chooser(AppHandle& app, DialogRequest request) {
  plugins::FileDialogOptions options;
  if (request.kind == DialogRequest::Kind::pick_folder) {
    options.mode = plugins::FileDialogOptions::Mode::pick_folder;
  } else {
    // The name alone: no title of its own, no filter, no starting folder.
    options.mode = plugins::FileDialogOptions::Mode::save;
    options.suggested_name = std::move(request.suggested_name);
    options.confirm_overwrite = true;
  }
  auto chosen = co_await plugins::async_file_dialog(app, std::move(options), rt::use_awaitable);
  co_return chosen;
}
}  // namespace

DialogProvider gtk_dialog_provider() { return &show_chooser; }

}  // namespace wendral::files
