// The process entry's first decision: the extraction child or the client.
#pragma once
#include <string_view>

namespace wendral::shell {

inline constexpr std::string_view kExtractOption = "--wendral-extract-pdf";

// True when any argument after the program name is exactly the option.
bool wants_extraction_child(int argc, const char* const* argv);

// The extraction child's entry until the extraction subsystem provides it:
// says so on standard error and ends with status 5.
int extract_child_main();

}  // namespace wendral::shell
