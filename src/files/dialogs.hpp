// The save and folder dialogs of the file commands, behind one seam: the
// client installs the desktop's native choosers, the window-less test driver
// a script. With nothing installed no dialog can be shown, which reads as a
// cancel.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/ipc.hpp"
#include "core/runtime.hpp"

namespace wendral::files {

struct DialogRequest {
  enum class Kind { save, pick_folder };
  Kind kind = Kind::save;
  std::string suggested_name;  // save: the name field's preset
};

// The chosen path, or nothing when the user cancelled or no dialog could be
// shown. Must not block the calling task while the dialog is open.
using DialogProvider =
    std::function<rt::awaitable<std::optional<std::string>>(AppHandle& app, DialogRequest request)>;

class DialogHost {
 public:
  void set(DialogProvider provider) {
    std::lock_guard lock(mu_);
    provider_ = std::make_shared<DialogProvider>(std::move(provider));
  }
  rt::awaitable<std::optional<std::string>> choose(AppHandle& app, DialogRequest request) const {
    std::shared_ptr<DialogProvider> provider;
    {
      std::lock_guard lock(mu_);
      provider = provider_;
    }
    if (!provider || !*provider) co_return std::nullopt;
    // The copy keeps the provider alive for the whole dialog.
    auto answer = co_await (*provider)(app, std::move(request));
    co_return answer;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<DialogProvider> provider_;
};

}  // namespace wendral::files
