// Texts compiled into the executable for the view scheme: the view shell's
// page template and script, the IPC guard and the Connection-neuter prelude.
#pragma once
#include <string_view>

namespace wendral::views {

// The view shell page, its script tag unversioned (`src="./shell.js"`).
std::string_view shell_page_template();
// The view shell script, served on "/shell.js".
std::string_view shell_script();
// The IPC guard with its "__WENDRAL_APP_ORIGINS__" placeholder.
std::string_view guard_script_template();
// The Connection-neuter prelude of MCP app documents.
std::string_view prelude_script();

}  // namespace wendral::views
