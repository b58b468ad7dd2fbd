// Test builds only: a named pipe through which a desktop test runs scripts in
// the main window's page and reads their answers, and the object the page
// hands modules to that no screen imports (`window.__WENDRAL_TEST_HOOKS__`).
// A release build has neither.
#pragma once
#if defined(WENDRAL_LOOPBACK_CLOUD)
#include <string>

#include "platform/plugin.hpp"

namespace wendral::shell {

// Each line of the pipe is {"id": any, "body": "<async function body>"}; the
// body runs in the main window's top frame and its awaited result is appended
// to "<path>.answers" as one line {"id", "ok": true, "value"} or
// {"id", "ok": false, "error": text}.
platform::Plugin test_page_plugin(std::string pipe_path);

}  // namespace wendral::shell
#endif
