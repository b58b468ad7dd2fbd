// The command-line option that turns the program into the extraction child.
#pragma once
#include <string_view>

namespace wendral::extract {

inline constexpr std::string_view kExtractOption = "--wendral-extract-pdf";

}  // namespace wendral::extract
