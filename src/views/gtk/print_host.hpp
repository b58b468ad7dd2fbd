// The client's print host: print windows off screen on the application's
// web context (with the same plugin scripts as every window, the IPC guard
// among them), the desktop's print dialog, printing straight to a PDF file,
// and the dialog plugin's save dialog.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/ipc.hpp"
#include "views/print.hpp"

namespace wendral::views {

std::shared_ptr<PrintHost> make_gtk_print_host(std::shared_ptr<AppHandle> app);

// The labels of the print windows open now. Main thread.
std::vector<std::string> open_print_windows();

}  // namespace wendral::views
