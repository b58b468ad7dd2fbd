// What the page's first paint needs before its script runs: whether a session
// is stored. With none, the document draws its sign-in screen at once; a
// stored one may still turn out unusable, which the page's boot finds out
// (and then shows the sign-in screen the usual way).
#pragma once
#include <filesystem>
#include <string>

namespace wendral::shell {

// Whether the data folder holds a sealed session; an unknown folder counts as
// holding one (the page then waits for its boot, as without the hint).
bool session_stored(const std::filesystem::path& data_dir);

// The document-start script giving the application's own top-level page
// `window.__WENDRAL_START__` = { storedSession }, frozen and read-only.
std::string start_hint_script(bool session_stored);

}  // namespace wendral::shell
