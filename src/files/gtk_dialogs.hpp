// The desktop's native save and folder choosers (GTK) as the file commands'
// dialog provider.
#pragma once
#include "files/dialogs.hpp"

namespace wendral::files {

// Opens the chooser on the main thread through the application handle and
// resumes the command's task with the answer; the task never blocks while
// the chooser is open. A main loop that has ended reads as a cancel.
DialogProvider gtk_dialog_provider();

}  // namespace wendral::files
