// Access to the texts cmake/embed_files.cmake placed in read-only data.
#include "views/texts.hpp"

#include <cstddef>

extern "C" {
// Wraps each embedded text, delimited by a start and an end symbol, in a string_view. The symbols
// have C linkage so that their names match the embedded data unmangled. The views point into data
// of the executable itself, so they stay valid throughout and nothing has to be freed.
extern const char wendral_views_shell_page_start[], wendral_views_shell_page_end[];
extern const char wendral_views_shell_js_start[], wendral_views_shell_js_end[];
extern const char wendral_views_guard_start[], wendral_views_guard_end[];
extern const char wendral_views_prelude_start[], wendral_views_prelude_end[];
}

namespace wendral::views {

namespace {
// The end symbol lies one past the last byte, so the difference is the length and no terminating
// NUL is needed.
std::string_view text(const char* start, const char* end) {
  return {start, static_cast<std::size_t>(end - start)};
}
}  // namespace

std::string_view shell_page_template() { return text(wendral_views_shell_page_start, wendral_views_shell_page_end); }
std::string_view shell_script() { return text(wendral_views_shell_js_start, wendral_views_shell_js_end); }
std::string_view guard_script_template() { return text(wendral_views_guard_start, wendral_views_guard_end); }
std::string_view prelude_script() { return text(wendral_views_prelude_start, wendral_views_prelude_end); }

}  // namespace wendral::views
