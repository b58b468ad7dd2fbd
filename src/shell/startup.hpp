// Start-up of the client: crash reporting, the compiled-in context, the
// application layer's registrations in their fixed order, and the setup step
// that runs once the main window exists.
#pragma once

namespace wendral::shell {

// Runs the client to the end of its event loop and answers the exit status.
int run_client(int argc, char** argv);

}  // namespace wendral::shell
