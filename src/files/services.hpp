// The file commands' own managed state: the dialogs seam, the application
// cache folder (the open-in copies live below it) and how opener programs
// are waited for.
#pragma once
#include <filesystem>

#include "files/dialogs.hpp"
#include "plugins/opener.hpp"

namespace wendral::files {

struct FileServices {
  explicit FileServices(std::filesystem::path cache) : cache_dir(std::move(cache)) {}
  DialogHost dialogs;
  std::filesystem::path cache_dir;  // empty: unknown
  plugins::OpenerTuning opener;
};

}  // namespace wendral::files
